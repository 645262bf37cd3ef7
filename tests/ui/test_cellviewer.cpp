// The cell viewer: the whole text of a cell, wrapped, found in, copied and shown as bytes, for
// short cells and for cells of megabytes; opened from the grid by Enter or a double click.

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>

#include "engine/csvengine.h"
#include "ui/csvgrid.h"
#include "ui/csvgridmodel.h"
#include "ui/frm_cellviewer.h"
#include "ui/frm_main.h"
#include "uitest.h"

namespace marlow::test {

// Three of the tests build a TfrmCellViewer and hand it a cell directly; the last goes through
// TfrmMain and its grid, so it also covers how a viewer is opened and freed.
class TCellViewerTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir FFolder;
  std::unique_ptr<TUiRecorder> FRecorder;

  // The memo is looked up by object name, so memText here must stay in step with the name the form
  // gives it.
  static QPlainTextEdit& Text(TfrmCellViewer& Viewer) {
    return *Viewer.findChild<QPlainTextEdit*>("memText");
  }

 private slots:
  // Qt Test runs init and cleanup around each test function and each of its data rows, so recorded
  // messages do not carry over from one to the next.
  void init() { FRecorder = std::make_unique<TUiRecorder>(); }
  void cleanup() { FRecorder.reset(); }

  void ShowsFindsAndCopies() {
    TfrmCellViewer Viewer;
    const std::string Cell = "Lund, Malm\xc3\xb6 och malm\xc3\xb6\nandra raden";
    Viewer.ShowCell("City, row 3", Cell);
    QCOMPARE(Viewer.windowTitle(), QStringLiteral("City, row 3"));
    QCOMPARE(Viewer.Text(), QString::fromStdString(Cell));
    QVERIFY(Text(Viewer).isReadOnly());
    QCOMPARE(Text(Viewer).lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(Viewer.CopyText(), QString::fromStdString(Cell));

    // FindText takes the text, then forward, then match case. The cell holds "Malmö" at 6 and
    // "malmö" at 16: the first forward search selects 6, the second 16, the third fails and leaves
    // the selection at 16, and the backward one returns to 6.
    const QString Upper = QString::fromUtf8("MALM\xc3\x96");
    QVERIFY(Viewer.FindText(Upper, true, false));
    // With a selection CopyText returns just that, spelled as in the cell and not as it was
    // searched for.
    QCOMPARE(Viewer.CopyText(), QString::fromUtf8("Malm\xc3\xb6"));
    QVERIFY(Viewer.FindText(Upper, true, false));
    QCOMPARE(Text(Viewer).textCursor().selectionStart(), 16);
    QVERIFY(!Viewer.FindText(Upper, true, false));
    QCOMPARE(Text(Viewer).textCursor().selectionStart(), 16);
    QVERIFY(Viewer.FindText(Upper, false, false));
    QCOMPARE(Text(Viewer).textCursor().selectionStart(), 6);
    QVERIFY(!Viewer.FindText(Upper, false, true));
    QVERIFY(Viewer.FindText(QString::fromUtf8("malm\xc3\xb6"), true, true));
    QCOMPARE(Text(Viewer).textCursor().selectionStart(), 16);

    Viewer.findChild<QPushButton*>("btnCopy")->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8("malm\xc3\xb6"));
  }

  // A cell of megabytes on one line is laid out in stretches; a match across a stretch's end is
  // found and copied whole, and a copy of everything is the cell's text, without the breaks.
  void LongCellIsShownInStretches_data() {
    QTest::addColumn<bool>("Blanks");
    QTest::newRow("words") << true;
    QTest::newRow("one word") << false;
  }
  void LongCellIsShownInStretches() {
    QFETCH(bool, Blanks);
    std::string Cell;
    // Both fillers are 18 bytes long, so the two rows build cells of the same size; they differ in
    // whether there are blanks to break at.
    Cell.reserve(5 << 20);
    while (Cell.size() < (5u << 20)) Cell += Blanks ? "lorem ipsum dolor " : "loremipsumdolorsit";
    // At - 3 is 300 * StretchChars, so the needle starts at an exact multiple of the stretch
    // length. It replaces seven bytes with seven, which leaves the cell's length as it was.
    const size_t At = 3 * TfrmCellViewer::StretchChars * 100 + 3;
    Cell.replace(At - 3, 7, "NEEDLE!");
    Cell += "\xf0\x9f\x98\x80";  // a character of two UTF-16 units at the end
    TfrmCellViewer Viewer;
    Viewer.ShowCell("Note, row 1", Cell);
    const QTextDocument& Document = *Text(Viewer).document();
    QVERIFY(Document.blockCount() > 1000);
    int Longest = 0;
    // A block's length counts its paragraph separator, hence the - 1 before comparing with
    // StretchChars.
    for (QTextBlock Block = Document.begin(); Block.isValid(); Block = Block.next())
      Longest = std::max(Longest, Block.length() - 1);
    QVERIFY2(Longest <= TfrmCellViewer::StretchChars, qPrintable(QString::number(Longest)));
    QVERIFY(Viewer.FindText("needle!", true, false));
    QCOMPARE(Viewer.CopyText(), QStringLiteral("NEEDLE!"));
    // Moving the cursor drops the match's selection, so CopyText gives the whole cell again.
    Text(Viewer).moveCursor(QTextCursor::Start);
    QCOMPARE(Viewer.CopyText().toStdString(), Cell);
    Viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Viewer));
    // The same must hold for the keyboard's own select all and copy: the clipboard gets the cell's
    // text without the breaks put in for layout.
    Text(Viewer).moveCursor(QTextCursor::End);
    QTest::keyClick(&Text(Viewer), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&Text(Viewer), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text().toStdString(), Cell);
  }

  void ShowsTheBytes() {
    TfrmCellViewer Viewer;
    std::string Cell = "AB\xc3\xb6";
    // The length is given because the literal starts with a NUL, which would otherwise end it.
    // With the four bytes before, the cell has 24: one full row of 16 and one of 8.
    Cell += std::string("\x00\x7f~ 0123456789abcdef", 20);
    Viewer.ShowCell("Name, row 1", Cell);
    QVERIFY(!Viewer.HexView());
    Viewer.findChild<QCheckBox*>("chkHex")->setChecked(true);
    QVERIFY(Viewer.HexView());
    QCOMPARE(Viewer.findChild<QListView*>("lstHex")->model()->rowCount(), 2);
    // Bytes outside printable ASCII show as dots: c3, b6, 00 and 7f give the four after "AB",
    // while 7e and 20 show as themselves.
    QCOMPARE(Viewer.HexRow(0),
             QStringLiteral("00000000  41 42 c3 b6 00 7f 7e 20  30 31 32 33 34 35 36 37  "
                            "|AB....~ 01234567|"));
    // A short last row is padded so that its text column lines up with the rows above.
    QCOMPARE(Viewer.HexRow(1), QStringLiteral("00000010  38 39 61 62 63 64 65 66"
                                              "                           |89abcdef|"));
    // A row past the end gives an empty string.
    QCOMPARE(Viewer.HexRow(2), QString());
  }

  // Enter on a cell, or a double click, opens its whole text; the window closes with the main
  // window.
  void GridOpensTheViewer() {
    const std::string Long(100000, 'x');
    const QString Path = WriteFixture(FFolder, "notes.csv",
                                      QByteArray("Id,Note\n1,short\n2,") + Long.c_str() + "\n");
    TfrmMain Window;
    Window.Open(Path);
    Window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Window));
    auto& Grid = *Window.findChild<TCsvGrid*>("Grid");
    // Model rows leave out the header, so row 1, column 1 is the long note of the record with Id
    // 2.
    Grid.setCurrentIndex(Grid.model()->index(1, 1));
    QTest::keyClick(&Grid, Qt::Key_Return);
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
    auto Viewers = Window.findChildren<TfrmCellViewer*>();
    QCOMPARE(Viewers.size(), 1);
    QCOMPARE(Viewers[0]->Text().toStdString(), Long);
    QVERIFY(Viewers[0]->isVisible());
    Viewers[0]->close();
    // The closed viewer may be deleted later, from the event loop, so the test polls for it to go
    // instead of checking at once.
    QTRY_COMPARE(Window.findChildren<TfrmCellViewer*>().size(), 0);

    const QRect Cell = Grid.visualRect(Grid.model()->index(0, 1));
    // A double click's first press, then the second.
    QTest::mousePress(Grid.viewport(), Qt::LeftButton, Qt::NoModifier, Cell.center());
    QTest::mouseRelease(Grid.viewport(), Qt::LeftButton, Qt::NoModifier, Cell.center());
    QTest::mouseDClick(Grid.viewport(), Qt::LeftButton, Qt::NoModifier, Cell.center());
    Viewers = Window.findChildren<TfrmCellViewer*>();
    QCOMPARE(Viewers.size(), 1);
    QCOMPARE(Viewers[0]->Text(), QStringLiteral("short"));
    QVERIFY(Viewers[0]->windowTitle().startsWith(QStringLiteral("Note, row")));
    // Escape frees it too.
    QTest::keyClick(Viewers[0], Qt::Key_Escape);
    QTRY_COMPARE(Window.findChildren<TfrmCellViewer*>().size(), 0);
  }
};

static TRegisterTest<TCellViewerTest> RegisterCellViewerTest;

}  // namespace marlow::test

#include "test_cellviewer.moc"
