#include "ui/exportcommand.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QSpinBox>
#include <QStringList>
#include <QTimer>

#include "csv/exception.h"
#include "engine/csvengine.h"
#include "ui/csvgridmodel.h"
#include "ui/exportjob.h"
#include "ui/frm_progress.h"
#include "ui/scopeexit.h"
#include "ui/uihooks.h"
#include "ui/windowsettings.h"

namespace marlow {

TExportCommand::TExportCommand(TCSVEngine& Engine, TCsvGridModel& Model, QFileDialog& SaveDialog,
                               const TSplitControls& Controls, TWindowSettings& Settings,
                               QWidget& Owner)
    : QObject(&Owner),
      FEngine(Engine),
      FModel(Model),
      FSaveDialog(SaveDialog),
      FControls(Controls),
      FSettings(Settings),
      FOwner(Owner) {}

int64_t TExportCommand::SplitSizeLimit(int Size, const QString& Unit) {
  const int64_t Count = Size;
  if (Unit == QLatin1String("KB")) return Count * 1024;
  if (Unit == QLatin1String("MB")) return Count * 1048576;
  if (Unit == QLatin1String("GB")) return Count * 1073741824;
  return 0;
}

void TExportCommand::Execute() {
  if (!FEngine.FileOpened()) throw Exception(TCSVEngine::NoFileMessage);
  const QString FileName = TUiHooks::ChooseFile(FSaveDialog);
  CloseCompletions(FSaveDialog);
  if (FileName.isEmpty()) return;
  FSettings.RememberExportFolder(FileName);
  const bool Split = FControls.Split.isChecked();
  const int64_t SizeLimit =
      Split ? SplitSizeLimit(FControls.Size.value(), FControls.Unit.currentText()) : 0;
  // Parts of an earlier, longer export would stay beside the new ones, and a later
  // "cat *_Part*.csv" would hold their rows twice: the user decides.
  QStringList Kept;
  if (Split) {
    QStringList Stale;
    for (const std::string& Part : TCSVEngine::StalePartFiles(FileName.toStdString()))
      Stale << QString::fromStdString(Part);
    if (!Stale.isEmpty()) {
      const int Choice = TUiHooks::Choose(
          &FOwner,
          QStringLiteral("Part files of an earlier export exist already:\n") +
              Stale.join(QLatin1Char('\n')) +
              QStringLiteral("\n\nThe export writes over those it needs; the others would stay "
                             "beside the new parts."),
          {QStringLiteral("&Remove the old parts"), QStringLiteral("&Keep them"),
           QStringLiteral("Cancel")});
      if (Choice == 0) {
        for (const QString& Part : Stale) {
          if (QFile::exists(Part) && !QFile::remove(Part))
            throw Exception(FormatMessage("Cannot remove %s", {Part.toStdString()}));
        }
      } else if (Choice == 1) {
        Kept = Stale;
      } else {
        return;
      }
    }
  }
  TExportJob Job(FEngine);
  Run(Job, FileName.toStdString(), Split, SizeLimit);
  // The parts kept that this export did not write over are named, so that nobody takes them
  // for its own.
  for (const std::string& Written : Job.Summary().Files)
    Kept.removeAll(QString::fromStdString(Written));
  const QString Report =
      Job.Report() + (Kept.isEmpty() ? QString()
                                     : QStringLiteral("\nKept from an earlier export: ") +
                                           Kept.join(QStringLiteral(", ")));
  if (Job.Failed()) throw Exception(Report.toStdString());
  TUiHooks::ShowMessage(&FOwner, Report, TMessageKind::Plain);
}

void TExportCommand::Run(TExportJob& Job, const std::string& FileName, bool Split,
                         int64_t SizeLimit) {
  TfrmProgress Progress(&FOwner);
  Progress.SetFileName(
      QString::fromStdString(Split ? TCSVEngine::GetPartFileName(FileName, 1) : FileName));
  connect(&Progress, &QDialog::rejected, &Job, &TExportJob::Cancel);
  connect(&Job, &TExportJob::Progress, &Progress,
          [&Progress](int Percent, const QString& CurrentFile) {
            Progress.SetPosition(Percent);
            if (CurrentFile != Progress.FileName()) Progress.SetFileName(CurrentFile);
          });
  connect(&Job, &TExportJob::Finished, &Progress, &QDialog::accept);

  // The worker owns the engine from here to the end: the window holds its commands meanwhile.
  const TWaitScope Waiting;
  FRunning = true;
  FModel.SetFrozen(true);
  TScopeExit Done([this, &Job] {
    // The worker must have let go of the engine before the window reads it again.
    Job.Cancel();
    Job.Wait();
    FModel.SetFrozen(false);
    FRunning = false;
    // The engine has loaded the page again; show it afresh.
    FModel.LoadRows();
  });
  // The walk begins once the progress window is up, so that its "Close" always has a worker to
  // stop; the engine asks at the walk's start whether to go on.
  const auto Start = [&] { Job.Start(FileName, Split, SizeLimit); };
  QTimer::singleShot(0, &Progress, Start);
  TUiHooks::ExecDialog(Progress);
  Start();
  if (Job.Running()) {
    // Closed before the end ("Close" cancels): wait for the worker without blocking the window.
    QEventLoop Wait;
    connect(&Job, &TExportJob::Finished, &Wait, &QEventLoop::quit);
    if (Job.Running()) Wait.exec();
  }
}

}  // namespace marlow
