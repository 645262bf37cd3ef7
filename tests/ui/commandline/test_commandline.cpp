// marlow-csv's own command line, run as a program: --help and --version answer without any
// display, the other arguments are checked once Qt has taken its own options.

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include "engine/version.h"

namespace marlow::test {

class TCommandLineTest : public QObject {
  Q_OBJECT

 private slots:
  void Answers_data() {
    QTest::addColumn<QStringList>("Arguments");
    QTest::addColumn<bool>("Display");  // false: no window system can be reached at all
    QTest::addColumn<int>("Code");
    QTest::addColumn<QString>("Out");  // the whole standard output
    QTest::addColumn<QString>("Err");  // a part of standard error

    const QString Version = QStringLiteral("marlow-csv ") + MarlowVersion + "\n";
    QTest::newRow("version") << QStringList{"--version"} << false << 0 << Version << "";
    QTest::newRow("short version") << QStringList{"-v"} << false << 0 << Version << "";
    QTest::newRow("version after a file")
        << QStringList{"data.csv", "--version"} << false << 0 << Version << "";
    QTest::newRow("version beside a Qt option")
        << QStringList{"-platform", "offscreen", "--version"} << false << 0 << Version << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << true << 2 << ""
                                    << "marlow-csv: Unknown option 'bogus'.\nUsage: ";
    // Qt's own options are Qt's, with their values, never a cluster of the program's letters.
    const struct {
      const char* Row;
      QStringList Options;
    } QtOptions[] = {
        {"Qt's -reverse", {"-reverse"}},
        {"Qt's -stylesheet", {"-stylesheet", "none.qss"}},
        {"Qt's -style", {"-style", "fusion"}},
        {"Qt's -platform", {"-platform", "offscreen"}},
    };
    for (const auto& Qt : QtOptions) {
      QTest::newRow(Qt.Row) << (Qt.Options + QStringList{"a.csv", "b.csv"}) << true << 2 << ""
                            << "marlow-csv: Unexpected argument 'b.csv'.\nUsage: ";
    }
    QTest::newRow("two files") << QStringList{"a.csv", "b.csv"} << true << 2 << ""
                               << "marlow-csv: Unexpected argument 'b.csv'.\nUsage: ";
  }

  void Answers() {
    QFETCH(QStringList, Arguments);
    QFETCH(bool, Display);
    QFETCH(int, Code);
    QFETCH(QString, Out);
    QFETCH(QString, Err);
    QProcess Program;
    Program.setProcessEnvironment(Environment(Display));
    Program.start(QStringLiteral(MARLOW_CSV_PATH), Arguments);
    QVERIFY(Program.waitForFinished(30000));
    QCOMPARE(Program.exitStatus(), QProcess::NormalExit);
    const QString Error = QString::fromUtf8(Program.readAllStandardError());
    QVERIFY2(Error.contains(Err), qPrintable(Error));
    QCOMPARE(QString::fromUtf8(Program.readAllStandardOutput()), Out);
    QCOMPARE(Program.exitCode(), Code);
  }

  void HelpListsTheFile() {
    QProcess Program;
    Program.setProcessEnvironment(Environment(false));
    Program.start(QStringLiteral(MARLOW_CSV_PATH), {QStringLiteral("--help")});
    QVERIFY(Program.waitForFinished(30000));
    const QString Out = QString::fromUtf8(Program.readAllStandardOutput());
    QVERIFY2(Out.startsWith("Usage: ") && Out.contains("[options] [FILE]\n") &&
                 Out.contains("--version") && Out.contains("\n  FILE "),
             qPrintable(Out));
    QCOMPARE(Program.exitCode(), 0);
  }

 private:
  // Without a display the default platform plugin cannot start, so an answer that reached it
  // would abort instead.
  static QProcessEnvironment Environment(bool Display) {
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
      Environment.remove(QString::fromLatin1(Name));
    if (Display) Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return Environment;
  }
};

}  // namespace marlow::test

QTEST_GUILESS_MAIN(marlow::test::TCommandLineTest)
#include "test_commandline.moc"
