// The export job on its own, without the window: its outcome, its report and its cancel.

#include <QSignalSpy>
#include <QTest>

#include "engine/csvengine.h"
#include "ui/exportjob.h"
#include "uitest.h"

namespace marlow::test {

// Runs the export job against a real engine and checks what reaches the disk, the report and the
// engine afterwards. One large fixture is written once, and each test reopens it in the shared
// engine before handing that engine to a job of its own.
class TExportJobTest : public QObject {
  Q_OBJECT

 private:
  // Members are destroyed in reverse order, so the engine goes before the folder that holds its
  // file.
  QTemporaryDir FFolder;
  TCSVEngine FEngine;
  QString FBig;  // long enough that the export reports progress before it ends

  void OpenBig() {
    FEngine.OpenFile(FBig.toStdString(), true, TCSVEngine::DefaultPageSize);
    FEngine.GotoPage(0);
    FEngine.LoadPage();
  }
  // Counts line feeds less the header's, so it holds only while every row ends in one and no field
  // contains one.
  static int64_t DataLines(const QString& Path) { return ReadFile(Path).count('\n') - 1; }

 private slots:
  void initTestCase() {
    QByteArray Bytes = "Id,Text\n";
    for (int Row = 1; Row <= 400000; ++Row)
      Bytes += QByteArray::number(Row) + ',' + QByteArray(60, 'a' + Row % 26) + '\n';
    FBig = WriteFixture(FFolder, QStringLiteral("big.csv"), Bytes);
  }

  void CompletesAndSaysWhatItWrote() {
    OpenBig();
    const QString Target = FFolder.filePath("out.csv");
    TExportJob Job(FEngine);
    QSignalSpy Finished(&Job, &TExportJob::Finished);
    QSignalSpy Progress(&Job, &TExportJob::Progress);
    Job.Start(Target.toStdString(), false, 0);
    QVERIFY(Job.Running());
    // The wait runs the event loop and succeeds only if the signal arrives during it, 60 seconds
    // at most.
    QVERIFY(Finished.wait(60000));
    QVERIFY(!Job.Running());
    QVERIFY(!Job.Failed());
    QCOMPARE(Job.Summary().RowsWritten, 400000);
    QCOMPARE(DataLines(Target), 400000);
    QCOMPARE(Job.Report(), QStringLiteral("Export completed!\n400000 rows written to ") + Target);
    QVERIFY(!Progress.isEmpty());
    QCOMPARE(Progress.last().at(0).toInt(), 100);
    QCOMPARE(Progress.last().at(1).toString(), Target);
    // The engine has its page back.
    QCOMPARE(FEngine.GetCell(0, 0), "1");
  }

  // A cancel keeps the partial file, and the job says how many rows it holds.
  void CancelKeepsWhatWasWritten() {
    OpenBig();
    const QString Target = FFolder.filePath("cancelled.csv");
    TExportJob Job(FEngine);
    QSignalSpy Finished(&Job, &TExportJob::Finished);
    // Cancelling before the start leaves nothing to timing: the request must outlast Start, so the
    // file gets its header and no rows.
    Job.Cancel();
    Job.Start(Target.toStdString(), false, 0);
    QVERIFY(Finished.wait(60000));
    QVERIFY(Job.Failed());
    QVERIFY(Job.Cancelled());
    QCOMPARE(Job.Summary().RowsWritten, 0);
    QCOMPARE(ReadFile(Target), QByteArray("\"Id\",\"Text\"\r\n"));
    QCOMPARE(Job.Report(),
             QStringLiteral("Export cancelled\n0 rows written; the partial file is ") + Target);
  }

  void FailureReportsTheErrorAlone() {
    OpenBig();
    const QString Target = FFolder.filePath("missing/out.csv");
    TExportJob Job(FEngine);
    Job.Start(Target.toStdString(), true, 1024);
    // Wait blocks without a signal spy, and the outcome is read straight after it.
    Job.Wait();
    QVERIFY(Job.Failed());
    QVERIFY(!Job.Cancelled());
    // The error names the part file, out_Part1.csv, not the target passed to Start.
    const QString Expected = QStringLiteral("Unable to create file \"") +
                             FFolder.filePath("missing/out_Part1.csv") +
                             QStringLiteral("\": No such file or directory");
    QCOMPARE(QString::fromStdString(Job.ErrorMessage()), Expected);
    QCOMPARE(Job.Report(), Expected);
  }

  void DestroyedWhileRunningLetsGoOfTheEngine() {
    OpenBig();
    {
      // The inner scope destroys the job with no wait, so its destructor must end the engine's use
      // before CountRows.
      TExportJob Job(FEngine);
      Job.Start(FFolder.filePath("dropped.csv").toStdString(), false, 0);
    }
    // The engine is free again and whole.
    QCOMPARE(FEngine.CountRows(), 400000);
  }
};

static TRegisterTest<TExportJobTest> RegisterExportJobTest;

}  // namespace marlow::test

#include "test_exportjob.moc"
