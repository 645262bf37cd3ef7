// The window on files as they arrive: a byte-order mark, other encodings.
#include <QAction>
#include <QLabel>
#include <QTest>

#include "../support/gzipdata.h"
#include "../support/zstdtext.h"
#include "engine/csvengine.h"
#include "ui/csvgridmodel.h"
#include "ui/frm_main.h"
#include "windowtest.h"

namespace marlow::test {

class TFileInputTest : public TWindowTest {
  Q_OBJECT

 private:
  void OpenBytes(const QString& Name, const QByteArray& Bytes) {
    FRecorder->ChosenFiles = {Fixture(Name, Bytes)};
    Action("actOpen").trigger();
  }

  // The text of the compressed fixtures: a header and 5000 rows.
  static std::string NamesAndCities() {
    std::string Text = "name,city\n";
    for (int i = 0; i < 5000; ++i) Text += "n" + std::to_string(i) + ",c\n";
    return Text;
  }

  // The open file is the whole of NamesAndCities: its first row, its count and its last row.
  void ExpectAllTheRows() {
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
    QCOMPARE(Header(1), QStringLiteral("city"));
    QCOMPARE(Cell(0, 0), QStringLiteral("n0"));
    W->Engine().WaitForIndex();
    QCOMPARE(W->Engine().TotalRows(), int64_t{5000});
    const TRowPlace Last = W->Engine().PlaceOfRow(5000);
    W->Engine().GotoPage(Last.Page);
    W->Engine().LoadPage();
    QCOMPARE(QString::fromStdString(W->Engine().CopyText(Last.Line, Last.Line)),
             QStringLiteral("n4999\tc\r\n"));
  }

 private slots:
  void init() { MakeWindow(); }
  void cleanup() {
    // The choice is kept between runs: the next test starts from Auto again.
    Action("actEncodingAuto").trigger();
    DropWindow();
  }

  // A spreadsheet's "CSV UTF-8": the mark is not in the first name, so the filter finds it.
  void ByteOrderMarkIsNotTheFirstName() {
    OpenBytes(QStringLiteral("marked.csv"), "\xEF\xBB\xBFname,city\nAnn,Paris\nBob,Lyon\n");
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
    QCOMPARE(Header(0), QStringLiteral("name"));
    QCOMPARE(Cell(0, 0), QStringLiteral("Ann"));
    QVERIFY(W->Engine().Reader().Columns().FindColumn("name") != nullptr);
  }

  // "Unicode text": UTF-16 LE with a mark, tab separated, shown as text under Auto.
  void UnicodeTextIsShownAsText() {
    const QByteArray Text =
        QByteArray("\xFF\xFE", 2) +
        QByteArray::fromRawData(
            reinterpret_cast<const char*>(u"name\tcity\nJos\u00E9\tK\u00F8ge\n"), 2 * 20);
    OpenBytes(QStringLiteral("unicode.txt"), Text);
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
    QCOMPARE(Header(0), QStringLiteral("name"));
    QCOMPARE(Cell(0, 0), QStringLiteral("Jos\u00E9"));
    QCOMPARE(Cell(0, 1), QStringLiteral("K\u00F8ge"));
    QCOMPARE(W->findChild<QLabel*>(QStringLiteral("lblEncoding"))->text(),
             QStringLiteral("Encoding: UTF-16LE (byte-order mark)"));
  }

  // Data > Encoding reads the open file again in the encoding chosen; Other... takes any name
  // iconv knows and refuses one it does not.
  void EncodingMenuReadsTheFileAgain() {
    OpenBytes(QStringLiteral("latin.csv"), "name,city\nJos\xE9,M\xFCnchen\n");
    Action("actEncodingUtf8").trigger();
    QCOMPARE(Cell(0, 0), QString::fromUtf8("Jos\xEF\xBF\xBD"));  // the byte shown as it is
    Action("actEncodingWindows1252").trigger();
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
    QCOMPARE(Cell(0, 0), QStringLiteral("Jos\u00E9"));
    QCOMPARE(Cell(0, 1), QStringLiteral("M\u00FCnchen"));
    QCOMPARE(W->findChild<QLabel*>(QStringLiteral("lblEncoding"))->text(),
             QStringLiteral("Encoding: WINDOWS-1252"));
    TUiHooks::AskText = [](QWidget*, const QString&, const QString&) {
      return QStringLiteral("Klingon-8");
    };
    Action("actEncodingOther").trigger();
    QCOMPARE(FRecorder->Messages.last(), QStringLiteral("Unknown encoding: Klingon-8"));
    QVERIFY(Action("actEncodingWindows1252").isChecked());
    TUiHooks::AskText = [](QWidget*, const QString&, const QString&) {
      return QStringLiteral("latin1");
    };
    Action("actEncodingOther").trigger();
    QVERIFY(Action("actEncodingOther").isChecked());
    QCOMPARE(Cell(0, 1), QStringLiteral("M\u00FCnchen"));
  }

  // A gzip file opens at its first page; the first open waits for the index, shown and
  // cancellable; the second finds the index in the cache folder and waits for nothing.
  void GzipFileOpensAtItsPages() {
    qputenv("XDG_CACHE_HOME", FFolder.filePath(QStringLiteral("cache")).toLocal8Bit());
    const std::string Bytes = testing::Gzip(NamesAndCities(), 2);
    FRecorder->CancelWaits = true;
    OpenBytes(QStringLiteral("data.csv.gz"),
              QByteArray(Bytes.data(), static_cast<qsizetype>(Bytes.size())));
    QCOMPARE(FRecorder->Waits, QStringList{QStringLiteral("Indexing the compressed file...")});
    QVERIFY(!W->Engine().FileOpened());
    FRecorder->CancelWaits = false;
    // While the index is made, the first page shows already.
    QStringList Shown;
    TUiHooks::ShowProgress = [&, Recorded = TUiHooks::ShowProgress](
                                 QWidget* Parent, const QString& Label,
                                 const TUiHooks::TProgressWork& Work) {
      Shown.append(Cell(0, 0) + " " + Cell(1, 0));
      return Recorded(Parent, Label, Work);
    };
    for (int Pass = 0; Pass < 2; ++Pass) {
      FRecorder->ChosenFiles = {FFolder.filePath(QStringLiteral("data.csv.gz"))};
      Action("actOpen").trigger();
      ExpectAllTheRows();
    }
    // The second open found the index in the cache, and waited for nothing.
    QCOMPARE(Shown, QStringList{QStringLiteral("n0 n1")});
    qunsetenv("XDG_CACHE_HOME");
  }

  // A zstd file whose frames leave out their sizes (as pzstd writes them) is decompressed once
  // to learn them, and one of a single frame is copied to a scratch file to be paged: a wait
  // that shows above the first page, and that cancelled leaves no file open.
  void ZstdFileOpensAfterAWait_data() {
    QTest::addColumn<bool>("OneFrame");
    QTest::newRow("frames without their sizes") << false;
    QTest::newRow("one frame") << true;
  }
  void ZstdFileOpensAfterAWait() {
    QFETCH(bool, OneFrame);
    const std::string Text = NamesAndCities();
    const std::string Bytes =
        OneFrame ? testing::ZstdFrames(Text, testing::TFrameLayout{{}, true})
                 : testing::ZstdFrames(
                       Text, testing::TFrameLayout{{Text.size() / 3, Text.size() / 3}, false});
    const QByteArray Data(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
    // The first page shows at once, while the frames are measured or the copy made.
    const QStringList Waits{QStringLiteral("Reading the compressed file...")};
    // Cancelled at the first step told.
    int Steps = 0;
    QStringList Shown;
    TUiHooks::ShowProgress = [&, Recorded = TUiHooks::ShowProgress](
                                 QWidget* Parent, const QString& Label,
                                 const TUiHooks::TProgressWork& Work) {
      Recorded(Parent, Label, [](const TUiHooks::TProgressStep&) {});
      Shown.append(Cell(0, 0));
      bool Stopped = false;
      Work([&](int) {
        ++Steps;
        Stopped = true;
        return false;
      });
      return !Stopped;
    };
    OpenBytes(QStringLiteral("data.csv.zst"), Data);
    QCOMPARE(FRecorder->Waits, Waits);
    QVERIFY(Steps > 0);
    QCOMPARE(Shown, QStringList{QStringLiteral("n0")});
    QVERIFY(!W->Engine().FileOpened());
    QCOMPARE(W->StatusMessage(), QStringLiteral("Opening cancelled"));
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
    DropWindow();
    MakeWindow();
    OpenBytes(QStringLiteral("data.csv.zst"), Data);
    QCOMPARE(FRecorder->Waits, Waits);
    ExpectAllTheRows();
  }
};

static TRegisterTest<TFileInputTest> RegisterFileInputTest;

}  // namespace marlow::test

#include "test_fileinput.moc"
