// Start-up: the application object, then every form once, in the order below, then the event
// loop. The main window comes first and is the only one shown; closing it ends the loop.

#include <QApplication>
#include <QStringList>
#include <memory>

#include "ui/data_module.h"
#include "ui/frm_About.h"
#include "ui/frm_CSVDSet.h"
#include "ui/frm_Ddatabasesetting.h"
#include "ui/frm_defineheader.h"
#include "ui/frm_filter.h"
#include "ui/frm_main.h"
#include "ui/frm_messycodefix.h"
#include "ui/frm_progress.h"
#include "ui/startup.h"

int main(int argc, char* argv[]) {
  using namespace marlow;
  // The forms scale from their designed density to the screen's.
  QApplication::setHighDpiScaleFactorRoundingPolicy(
      Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  QApplication Application(argc, argv);
  SetUpApplication();

  // Destroyed in the reverse order, the main window (and with it the engine) last.
  const auto MainForm = std::make_unique<TfrmMain>();
  frmMain = MainForm.get();
  const auto DataModule = std::make_unique<TDM>();
  DM = DataModule.get();
  const auto About = std::make_unique<TfrmAbout>();
  frmAbout = About.get();
  const auto Filter = std::make_unique<TfrmFilter>();
  frmFilter = Filter.get();
  const auto CsvSet = std::make_unique<TfrmCsvSet>();
  frmCsvSet = CsvSet.get();
  const auto DataBaseSet = std::make_unique<TfrmDataBaseSet>();
  frmDataBaseSet = DataBaseSet.get();
  const auto Progress = std::make_unique<TfrmProgress>();
  frmProgress = Progress.get();
  const auto MessyCodeFix = std::make_unique<TfrmMessyCodeFix>();
  frmMessyCodeFix = MessyCodeFix.get();
  const auto DefineHeader = std::make_unique<TfrmDefineHeader>();
  frmDefineHeader = DefineHeader.get();

  frmMain->show();
  const QStringList Arguments = QApplication::arguments();
  if (Arguments.size() > 1) frmMain->Open(Arguments.at(1));
  const int Result = QApplication::exec();
  frmAbout = nullptr;
  return Result;
}
