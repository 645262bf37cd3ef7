// Start-up: the application object, then every form once, in the order below, then the event
// loop. The main window comes first and is the only one shown; closing it ends the loop.

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QStringList>
#include <cstdio>
#include <memory>
#include <optional>

#include "engine/version.h"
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

namespace {

void DescribeArguments(QCommandLineParser& Parser) {
  Parser.setApplicationDescription(
      QStringLiteral("Views, filters and exports delimited text files."));
  Parser.addHelpOption();
  Parser.addVersionOption();
  Parser.addPositionalArgument(QStringLiteral("FILE"),
                               QStringLiteral("The file to open: .csv comma, .txt tab separated."),
                               QStringLiteral("[FILE]"));
}

// --help and --version answer before the window system is reached, so they work without a
// display; whatever else is wrong with the line waits for CheckArguments.
void AnswerHelpOrVersion(int argc, char* argv[]) {
  QCoreApplication Core(argc, argv);
  QCommandLineParser Parser;
  DescribeArguments(Parser);
  // Qt's own options are still in the line (-reverse, -stylesheet FILE, ...): read as a cluster
  // of short options, -reverse would ask for the version and -stylesheet for the help. Read
  // whole, they are options this parser does not know, and Qt takes them later.
  Parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  Parser.parse(QCoreApplication::arguments());
  if (Parser.isSet(QStringLiteral("help"))) Parser.showHelp(0);
  if (Parser.isSet(QStringLiteral("version"))) Parser.showVersion();
}

// Read after the application object has taken Qt's own options (-platform, -style, ...) out of
// the line. Returns the file to open, empty for none; nothing after a usage error, said on
// standard error.
std::optional<QString> CheckArguments() {
  QCommandLineParser Parser;
  DescribeArguments(Parser);
  QString Error;
  const bool Parsed = Parser.parse(QCoreApplication::arguments());
  // Only the parser can list Qt's options, and only while the window's application object exists.
  if (Parsed && Parser.isSet(QStringLiteral("help-all")))
    Parser.process(QCoreApplication::arguments());
  if (!Parsed) {
    Error = Parser.errorText();
  } else if (Parser.positionalArguments().size() > 1) {
    Error = QStringLiteral("Unexpected argument '%1'.").arg(Parser.positionalArguments().at(1));
  }
  if (!Error.isEmpty()) {
    std::fprintf(stderr, "marlow-csv: %s\n%s", qUtf8Printable(Error),
                 qUtf8Printable(Parser.helpText()));
    return std::nullopt;
  }
  return Parser.positionalArguments().value(0);
}

QIcon BuiltInIcon() {
  QIcon Icon;
  for (const int Size : {16, 24, 32, 48, 64, 128, 256})
    Icon.addFile(QStringLiteral(":/icons/%1x%1/marlow-csv.png").arg(Size), QSize(Size, Size));
  return Icon;
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace marlow;
  QCoreApplication::setApplicationName(QStringLiteral("marlow-csv"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(MarlowVersion));
  AnswerHelpOrVersion(argc, argv);

  // The forms scale from their designed density to the screen's.
  QApplication::setHighDpiScaleFactorRoundingPolicy(
      Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  QApplication Application(argc, argv);
  SetUpApplication();
  // The desktop entry names the icon for the window manager; the copy built in serves when the
  // program runs from the build tree, where no icon theme knows it.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.marlowcsv.MarlowCSV"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("marlow-csv"), BuiltInIcon()));
  const std::optional<QString> FileName = CheckArguments();
  if (!FileName) return 2;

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

  // A scripted run (scripts/gui-smoke.sh) follows the window through its status texts, one a
  // line, in the file MARLOW_STATUS_LOG names.
  QFile StatusLog(qEnvironmentVariable("MARLOW_STATUS_LOG"));
  if (!StatusLog.fileName().isEmpty() && StatusLog.open(QIODevice::WriteOnly | QIODevice::Append))
    QObject::connect(frmMain, &TfrmMain::StatusChanged, &StatusLog,
                     [&StatusLog](const QString& Text) {
                       StatusLog.write(Text.toUtf8() + '\n');
                       StatusLog.flush();
                     });

  frmMain->show();
  if (!FileName->isEmpty()) frmMain->Open(*FileName);
  const int Result = QApplication::exec();
  frmAbout = nullptr;
  return Result;
}
