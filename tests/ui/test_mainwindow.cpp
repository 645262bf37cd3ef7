// The main window's flows, driven through its actions and handlers with the dialogs bypassed.

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "engine/csvengine.h"
#include "ui/csvgrid.h"
#include "ui/csvgridmodel.h"
#include "ui/frm_About.h"
#include "ui/frm_filter.h"
#include "ui/frm_help.h"
#include "ui/frm_main.h"
#include "ui/frm_progress.h"
#include "ui/legibleicon.h"
#include "ui/startup.h"
#include "windowtest.h"

namespace marlow::test {

namespace {

// Drives the main window through its actions with small delimited files written to a temporary
// folder, then compares the grid, status text, clipboard, settings and exported files with exact
// expected values. FRecorder stands in for the user: a test sets ChosenFiles, ConfirmAnswer,
// ChoiceAnswer or OnDialog before it triggers a command, since the question is answered while the
// command runs, and reads Messages, ErrorMessages and Questions afterwards. The window W is made
// before a test and dropped after it; tests that replace or destroy W themselves reset FTester
// first. Many tests share this small table, in which a quoted city holds the separator itself.
const QByteArray People =
    "Name,City,Age\n"
    "Anna,Z\xC3\xBCrich,34\n"
    "Bo,\"Oslo, NO\",27\n"
    "Chen,\xE6\x9D\xB1\xE4\xBA\xAC,45\n"
    "Dara,Oslo,19\n";
// The same table with tabs. The city "Oslo, NO" needs no quotes here because a comma is plain text
// in a tab-separated file, so a file wrongly split at commas shows up as a wrong column count or
// wrong headers.
const QByteArray PeopleTab =
    "Name\tCity\tAge\n"
    "Anna\tZ\xC3\xBCrich\t34\n"
    "Bo\tOslo, NO\t27\n"
    "Chen\t\xE6\x9D\xB1\xE4\xBA\xAC\t45\n"
    "Dara\tOslo\t19\n";

}  // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for its namesake. The private helpers above the slots are not tests. QVERIFY and QCOMPARE leave
// the function they stand in, so code after a failed check in a slot does not run.
class TMainWindowTest : public TWindowTest {
  Q_OBJECT

 private:
  // Written once in initTestCase because it is large. The paging and export tests only read it and
  // export to other names, so the size and first id they compare stay the same from test to test.
  QString FBigFile;  // three pages

  // Goes through the Open command, so the dialog's folder is involved as well;
  // RemembersBetweenRuns depends on that. Tests that care only about the file's content call
  // W->Open directly.
  void OpenThroughDialog(const QString& Path) {
    FRecorder->ChosenFiles = {Path};
    Action("actOpen").trigger();
  }
  // FirstRow may be the larger one, as after a drag upwards: SelectRows(2, 0) selects rows 0 to 2
  // and leaves the current cell in row 2.
  void SelectRows(int FirstRow, int LastRow) {
    QItemSelectionModel& Selection = *Grid().selectionModel();
    const QModelIndex First = Model().index(FirstRow, 0);
    Selection.select(QItemSelection(First, Model().index(LastRow, 0)),
                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Moves the current cell after the selection is made. NoUpdate keeps the selected rows as they
    // are; another flag could reduce them to the current cell.
    Selection.setCurrentIndex(First, QItemSelectionModel::NoUpdate);
  }
  // Drives the filter dialog: Text accepted with "ok", or cancelled.
  void SetFilterThroughDialog(const std::string& Text, bool Accept = true) {
    FRecorder->OnDialog = [Text, Accept](QDialog& Dialog) {
      auto* Filter = qobject_cast<TfrmFilter*>(&Dialog);
      // qFatal ends the whole run. QVERIFY and QFAIL cannot be used here, since they expand to a
      // plain return and this handler has to return the dialog's result.
      if (!Filter) qFatal("the filter dialog was expected");
      Filter->SetExpress(Text);
      if (Accept) {
        Filter->Button1Click();
      } else {
        Filter->Button2Click();
      }
      return Dialog.result();
    };
    Action("actSetFilter").trigger();
    // Takes the handler away again, so that a dialog of another kind opened later in the same test
    // does not end up in the qFatal above.
    FRecorder->OnDialog = nullptr;
  }

 private slots:
  // Runs once, before the first test and before the first init, so no window exists yet. A failed
  // check here makes Qt Test skip the tests.
  void initTestCase() {
    QVERIFY(FFolder.isValid());
    // Three pages of 16 MiB hold about 2.2 pages' worth of these rows.
    FBigFile = Fixture(QStringLiteral("big.csv"), FixedWidthRows(600000));
  }

  // Runs before each test slot and, for a slot with data, before each of its rows: Open has six
  // rows and so gets six calls. Load Header switched off for one row is therefore not carried on
  // in the same window.
  void init() { MakeWindow(true); }
  void cleanup() { DropWindow(); }

  // Pins the state that other tests start from. Load Header being checked matters most: tests
  // switch it off by triggering the action once, which would switch it on if the default changed.
  void StartsEmpty() {
    QCOMPARE(W->windowTitle(), QStringLiteral("Marlow CSV "));
    QVERIFY(!W->FileOpened());
    QCOMPARE(W->StatusText(), QString());
    QCOMPARE(Model().CornerText(), QString());
    QCOMPARE(Cell(0, 0), QString());
    QVERIFY(Action("actLoadHeader").isChecked());
    QVERIFY(!Action("actFilterEnable").isChecked());
    QVERIFY(Action("actCodeConvert").isVisible());
    QVERIFY(!Child<QSpinBox>("spSplitSize").isEnabled());
    QCOMPARE(Child<QComboBox>("combSplitUnit").currentText(), QStringLiteral("MB"));
    // The check box governs the size and the unit together, in both directions. The export tests
    // tick it before they set a size.
    Child<QCheckBox>("chkSplitFile").setChecked(true);
    QVERIFY(Child<QSpinBox>("spSplitSize").isEnabled());
    QVERIFY(Child<QComboBox>("combSplitUnit").isEnabled());
    Child<QCheckBox>("chkSplitFile").setChecked(false);
    QVERIFY(!Child<QComboBox>("combSplitUnit").isEnabled());
    // Going to a page before any open does nothing.
    emit Selector().editingFinished();
    QVERIFY(FRecorder->Messages.isEmpty());
  }

  // Previous names a file opened first, to show that its separator does not stick; empty means
  // none. LastCell is the last column of the first row shown. With the header line read as names
  // that is Anna's "34" over 4 rows; without it the header becomes data, giving "Age" over 5 rows.
  // An empty Names list means that the headers are not compared.
  void Open_data() {
    QTest::addColumn<QString>("Previous");
    QTest::addColumn<QString>("Name");
    QTest::addColumn<QByteArray>("Content");
    QTest::addColumn<bool>("LoadHeader");
    QTest::addColumn<QStringList>("Names");
    QTest::addColumn<int>("Rows");
    QTest::addColumn<QString>("LastCell");
    const QStringList Names = {"Name", "City", "Age"};
    QTest::newRow("csv") << ""
                         << "people.csv" << People << true << Names << 4 << "34";
    QTest::newRow("CSV in capitals") << ""
                                     << "PEOPLE.CSV" << People << true << Names << 4 << "34";
    QTest::newRow("txt is tab separated")
        << ""
        << "people.txt" << PeopleTab << true << Names << 4 << "34";
    QTest::newRow("tsv after a txt") << "people.txt"
                                     << "people.tsv" << PeopleTab << true << Names << 4 << "34";
    QTest::newRow("tsv is tab separated after a csv")
        << "people.csv"
        << "people.tsv" << PeopleTab << true << Names << 4 << "34";
    QTest::newRow("no header line")
        << ""
        << "people.csv" << People << false << QStringList() << 5 << "Age";
  }

  void Open() {
    QFETCH(QString, Previous);
    QFETCH(QString, Name);
    QFETCH(QByteArray, Content);
    QFETCH(bool, LoadHeader);
    QFETCH(QStringList, Names);
    QFETCH(int, Rows);
    QFETCH(QString, LastCell);
    if (!Previous.isEmpty()) {
      OpenThroughDialog(Fixture(Previous, Previous.endsWith(".txt") ? PeopleTab : People));
    }
    // A trigger toggles the check item, which starts checked, so this switches it off. It has to
    // come before the open that the test examines, because the header line is dealt with when the
    // file is read.
    if (!LoadHeader) Action("actLoadHeader").trigger();
    // The prefix keeps this file apart from the one opened as Previous in the same folder.
    const QString Path = Fixture(QStringLiteral("second-") + Name, Content);
    OpenThroughDialog(Path);

    QCOMPARE(FRecorder->ErrorMessages, QStringList());
    QVERIFY(W->FileOpened());
    if (!Names.isEmpty()) QCOMPARE(Headers(), Names);
    QCOMPARE(Model().rowCount(), Rows);
    QCOMPARE(Cell(0, Model().columnCount() - 1), LastCell);
    QCOMPARE(Model().CornerText(), QStringLiteral("No"));
    QCOMPARE(Model().headerData(0, Qt::Vertical).toString(), QStringLiteral("1"));
    // The first number is the current row's place on the page, not a count: a file of four rows
    // still says 1, because the cursor is put on the first row. The two spaces after "of" are part
    // of the text.
    QCOMPARE(W->StatusText(), QStringLiteral("1 records  page 1 of  1"));
    QCOMPARE(W->windowTitle(), QStringLiteral("Marlow CSV ") + Path);
    QCOMPARE(Selector().minimum(), 1);
    QCOMPARE(Selector().maximum(), 1);
    QCOMPARE(Grid().currentIndex(), Model().index(0, 0));
  }

  // An empty name from the file dialog stands for Cancel, which must be silent. A file that cannot
  // be opened is different: it gives one error that names the file, and the file opened before it
  // is gone too.
  void OpenCancelledAndFailed() {
    FRecorder->ChosenFiles = {QString()};
    Action("actOpen").trigger();
    QCOMPARE(FRecorder->FileDialogsRun, 1);
    QVERIFY(!W->FileOpened());
    QVERIFY(FRecorder->Messages.isEmpty());

    W->Open(Fixture("people.csv", People));
    W->Open(FFolder.filePath("missing.csv"));
    QCOMPARE(FRecorder->ErrorMessages.size(), 1);
    QVERIFY2(FRecorder->ErrorMessages.constFirst().contains("missing.csv"),
             qPrintable(FRecorder->ErrorMessages.constFirst()));
    // The engine let the first file go: the window shows none.
    QVERIFY(!W->FileOpened());
    QCOMPARE(Cell(0, 0), QString());
  }

  // A file with names but no rows has zero pages, so the selector's range is 0 to 0. The four page
  // buttons and the selector's signal must all cope with having no page to go to.
  void HeaderOnlyFile() {
    W->Open(Fixture("header.csv", "Name,City\n"));
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
    QCOMPARE(Headers(), (QStringList{"Name", "City"}));
    QCOMPARE(Model().rowCount(), 0);
    QCOMPARE(W->StatusText(), QStringLiteral("0 records  page 0 of  0"));
    QCOMPARE(Selector().minimum(), 0);
    QCOMPARE(Selector().maximum(), 0);
    for (const char* Button : {"sbtnFirst", "sbtnPre", "sbtnNext", "sbtnLast"}) {
      Child<QToolButton>(Button).click();
    }
    emit Selector().editingFinished();
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
    QCOMPARE(Model().rowCount(), 0);
  }

  void Paging() {
    W->Open(FBigFile);
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
    QCOMPARE(W->Engine().PageCount(), 3);
    QCOMPARE(W->PageTotal(), 3);
    QCOMPARE(Selector().minimum(), 1);
    QCOMPARE(Selector().maximum(), 3);
    QCOMPARE(W->StatusText(), QStringLiteral("1 records  page 1 of  3"));
    QCOMPARE(Cell(0, 0), QStringLiteral("0000000001"));
    // The grid takes its row count from the engine's page, so the two must agree after each page
    // change as well as after the open.
    QCOMPARE(Model().rowCount(), W->Engine().VisibleRowCount());

    struct TStep {
      const char* Button;
      int Page;
    };
    // Previous on the first page and next on the last do nothing at all.
    const TStep Steps[] = {{"sbtnPre", 1}, {"sbtnNext", 2},  {"sbtnNext", 3}, {"sbtnNext", 3},
                           {"sbtnPre", 2}, {"sbtnFirst", 1}, {"sbtnLast", 3}};
    // Entry 0 is the page shown by the open and entry N the page after step N, so entries 1, 2 and
    // 3 are pages 1, 2 and 3, and entry 6 is page 1 again. The ids are padded with zeros to ten
    // digits, which makes comparing them as text the same as comparing them as numbers.
    QStringList FirstIds = {Cell(0, 0)};
    for (const TStep& Step : Steps) {
      Child<QToolButton>(Step.Button).click();
      const QString Where = QStringLiteral("%1 to page %2").arg(Step.Button).arg(Step.Page);
      QVERIFY2(Selector().value() == Step.Page, qPrintable(Where));
      QVERIFY2(W->StatusText() == QStringLiteral("1 records  page %1 of  3").arg(Step.Page),
               qPrintable(Where + ": " + W->StatusText()));
      QVERIFY2(Model().rowCount() == W->Engine().VisibleRowCount(), qPrintable(Where));
      FirstIds << Cell(0, 0);
    }
    // Pages follow one another: each begins after the one before.
    QVERIFY(FirstIds.at(2) > FirstIds.at(1));
    QVERIFY(FirstIds.at(3) > FirstIds.at(2));
    QCOMPARE(FirstIds.at(6), FirstIds.at(0));

    // The selector holds typed values within its bounds; beyond the last page is the last page.
    Child<QToolButton>("sbtnFirst").click();
    // The spin box clamps 9 to its maximum of 3. Setting the value does not change the page by
    // itself; the editingFinished signal does, as when the user presses Enter.
    Selector().setValue(9);
    emit Selector().editingFinished();
    QCOMPARE(W->StatusText(), QStringLiteral("1 records  page 3 of  3"));
    QCOMPARE(Cell(0, 0), FirstIds.at(3));

    // First reloads the page it shows; the status text follows the selected row.
    Child<QToolButton>("sbtnFirst").click();
    // The second argument is the row, counted from 1 on the page, and is the number that the
    // status text then shows.
    Grid().FocusCell(1, 7);
    QCOMPARE(W->StatusText(), QStringLiteral("7 records  page 1 of  3"));
    Child<QToolButton>("sbtnFirst").click();
    QCOMPARE(W->StatusText(), QStringLiteral("1 records  page 1 of  3"));
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
  }

  // Pages of 16 bytes: rows 1 to 4 on page 1, rows 5 to 7 on page 2, and row 7, long, runs
  // through pages 3 to 6, where no row begins. Ctrl+End shows page 2; the status text names the
  // page shown after every change, also a page with no row.
  void LastPageHoldsARow() {
    // Past the header, six rows of 4 bytes make 24 and row 7 is 2 + 60 + 1 = 63, so 87 bytes fill
    // six pages of 16. Row 7 begins at byte 24, which lies in page 2 (bytes 16 to 31), and no row
    // begins after it.
    QByteArray Bytes = "Id,Text\n";
    for (int Row = 1; Row <= 6; ++Row) Bytes += QByteArray::number(Row) + ",x\n";
    Bytes += "7," + QByteArray(60, 'y') + "\n";
    W->Open(Fixture("longlast.csv", Bytes));
    W->Engine().Reader().SetPageSize(16);
    // The page size was changed behind the window's back, so the selector still has the range from
    // the open. Without the new maximum set below, it would clamp the page numbers this test uses.
    const int Pages = static_cast<int>(W->Engine().PageCount());
    QCOMPARE(Pages, 6);
    Selector().setMaximum(Pages);
    W->show();
    Action("actLastPage").trigger();
    // The engine counts pages from 0 and the selector from 1, so both of these checks mean page 2.
    QCOMPARE(W->Engine().Reader().LoadedPage(), 1);
    QCOMPARE(Selector().value(), 2);
    QCOMPARE(Column(0), (QStringList{"5", "6", "7"}));
    // PageTotal is the count taken at the open, before the pages were made small.
    const QString Total = QString::number(W->PageTotal());
    QCOMPARE(W->StatusText(), QStringLiteral("1 records  page 2 of  ") + Total);
    // Page 5 lies in the middle of row 7. No row begins there, so the grid is empty and the status
    // text counts 0, but the page is still named.
    Selector().setValue(5);
    emit Selector().editingFinished();
    QCOMPARE(Model().rowCount(), 0);
    QCOMPARE(W->StatusText(), QStringLiteral("0 records  page 5 of  ") + Total);
    // A value typed but not yet taken is not the page shown.
    Selector().setValue(1);
    Action("actFirstPage").trigger();
    // No editingFinished follows, so page 1 stays on show while the selector reads 3. Moving the
    // cursor then rebuilds the status text, which must take its page from what is loaded.
    Selector().setValue(3);
    Grid().FocusCell(1, 2);
    QCOMPARE(W->StatusText(), QStringLiteral("2 records  page 1 of  ") + Total);
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
  }

  // The text of 400 characters is far wider than the limit, so its column gets exactly
  // MaxFittedWidth, while the first column has to be at least as wide as its header text. The
  // limit holds for the fit at an open; a double click on the border may go past it.
  void ColumnWidthsFit() {
    const QByteArray Long(400, 'x');
    W->Open(Fixture("widths.csv", "a,LongerHeaderName,c\n1," + Long + ",3\n"));
    const int Narrow = Grid().columnWidth(0);
    QVERIFY(Grid().columnWidth(1) > Narrow);
    QCOMPARE(Grid().columnWidth(1), TCsvGrid::MaxFittedWidth);
    QVERIFY(Grid().columnWidth(0) >=
            Grid().horizontalHeader()->fontMetrics().horizontalAdvance(QStringLiteral("a")));
    QCOMPARE(Grid().rowHeight(0), TCsvGrid::DefaultRowHeight);
  }

  // A double click on a column's border fits it to the page's texts, beyond the width an open
  // gives, as far as the view is wide; one text far down the page counts too.
  void DoubleClickedBorderFitsTheColumn() {
    // The only wide text is in row 301, well below what a window of this height shows, so a fit
    // that measured just the visible rows would come out too narrow.
    QByteArray Bytes = "a,b\n";
    for (int Row = 1; Row <= 300; ++Row) Bytes += "1,short\n";
    Bytes += "2," + QByteArray(60, 'w') + "\n";
    W->Open(Fixture("fit.csv", Bytes));
    W->resize(1200, 600);
    W->show();
    QVERIFY(QTest::qWaitForWindowExposed(W.get()));
    // Starts from a narrow column, so that the width checked below can only come from the double
    // click.
    Grid().setColumnWidth(1, 30);
    QHeaderView& Header = *Grid().horizontalHeader();
    // The last pixel inside column 1, halfway down the header. The header treats the pixels next
    // to a section's edge as its resize handle, so a click further in would not count as one on
    // the border.
    const QPoint Border(Header.sectionViewportPosition(1) + Header.sectionSize(1) - 1,
                        Header.height() / 2);
    QTest::mouseDClick(Header.viewport(), Qt::LeftButton, {}, Border);
    // The expected width is the text's own width plus 16 pixels. The comparison caps it at the
    // viewport's width, because with a large font the text can be wider than the view.
    const int Wanted = Grid().fontMetrics().horizontalAdvance(QString(60, 'w')) + 16;
    QCOMPARE(Grid().columnWidth(1), std::min(Wanted, Grid().viewport()->width()));
    QVERIFY(Grid().columnWidth(1) > TCsvGrid::MaxFittedWidth);
  }

  // The window follows the palette from light to dark and back, its pictures legible on both.
  void PicturesLegibleOnBothPalettes() {
    // The palette belongs to the application, not to this window. The loop ends on Light, which
    // puts the starting palette back for the tests that follow.
    const QPalette Light = QApplication::palette();
    QPalette Dark = Light;
    for (const auto Role : {QPalette::Window, QPalette::Base, QPalette::Button})
      Dark.setColor(Role, QColor(0x24, 0x24, 0x28));
    for (const auto Role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      Dark.setColor(Role, QColor(0xe8, 0xe8, 0xe8));
    // Dark, then back to light: the window follows both ways.
    for (const QPalette* Shown : {static_cast<const QPalette*>(&Dark), &Light}) {
      const QPalette& Palette = *Shown;
      QApplication::setPalette(Palette);
      // Lets pending events through, so that the window has taken the new palette before its
      // colour is read.
      QCoreApplication::processEvents();
      QCOMPARE(W->palette().color(QPalette::Window), Palette.color(QPalette::Window));
      // The pictures are drawn for light windows: on a dark one each must stand out.
      if (Shown == &Light) continue;
      // Walks the tool bar's actions rather than a fixed list, so a new button is covered without
      // a change here. Entries without a picture, such as separators, are passed over.
      for (const QAction* Item : Child<QToolBar>("ToolBar1").actions()) {
        if (Item->icon().isNull()) continue;
        QVERIFY2(IconContrast(Item->icon(), Palette) >= 60, qPrintable(Item->objectName()));
      }
      for (const char* Button : {"sbtnFirst", "sbtnPre", "sbtnNext", "sbtnLast"})
        QVERIFY2(IconContrast(Child<QToolButton>(Button).icon(), Palette) >= 60, Button);
    }
  }

  // View > Freeze columns up to this one keeps the columns up to the current one in place, over
  // the others as they scroll; Unfreeze and a new file let them all scroll again.
  void FreezeColumns() {
    // Six columns and 200 rows at a window of 500 by 400 give the grid something to scroll. The
    // vertical scroll bar must be able to reach 40 for the check further down.
    QByteArray Bytes = "a,b,c,d,e,f\n";
    for (int Row = 1; Row <= 200; ++Row) Bytes += "1,2,3,4,5,6\n";
    W->Open(Fixture("wide.csv", Bytes));
    W->resize(500, 400);
    W->show();
    QVERIFY(QTest::qWaitForWindowExposed(W.get()));
    // The current cell is in column 1, and freezing includes it, so columns 0 and 1 are frozen and
    // the count is 2.
    Grid().setCurrentIndex(Model().index(3, 1));
    // Stands for the user opening the View menu, which comes before choosing an item from it.
    emit Child<QMenu>("mnuView").aboutToShow();
    Action("actFreezeColumns").trigger();
    QCOMPARE(Grid().FrozenColumns(), 2);
    auto* Frozen = Grid().findChild<QTableView*>("gridFrozen");
    QVERIFY(Frozen && Frozen->isVisible());
    for (int Column = 0; Column < 6; ++Column)
      QVERIFY(Frozen->isColumnHidden(Column) == (Column >= 2));
    // The frozen view lies over the grid's left edge, so it has to be exactly as wide as the row
    // numbers and the two frozen columns; otherwise it would cover part of column 2 or leave a
    // gap.
    QCOMPARE(Frozen->width(),
             Grid().verticalHeader()->width() + Grid().columnWidth(0) + Grid().columnWidth(1));
    // The two views show the same rows side by side, so they must scroll together, and a column
    // resized in the grid must be resized in the overlay too.
    Grid().verticalScrollBar()->setValue(40);
    QCOMPARE(Frozen->verticalScrollBar()->value(), 40);
    Grid().setColumnWidth(0, 90);
    QCOMPARE(Frozen->columnWidth(0), 90);
    Action("actUnfreezeColumns").trigger();
    QCOMPARE(Grid().FrozenColumns(), 0);
    // Freezes again so that the open that follows has something to undo; after the Unfreeze above,
    // the last check would pass without it.
    Action("actFreezeColumns").trigger();
    W->Open(Fixture("again.csv", Bytes));
    QCOMPARE(Grid().FrozenColumns(), 0);
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
  }

  // Copied rows have tabs between cells and a CR LF after each row, the last one included. Each
  // expected text is compared whole, so order and line ends count as well as the cells.
  void Copy() {
    W->Open(Fixture("letters.csv", "X,Y,Z\na,b,c\nd,e,f\ng,h,i\n"));
    QClipboard& Clipboard = *QGuiApplication::clipboard();
    // Dragged from row 3 up to row 1: the rows come in page order.
    SelectRows(2, 0);
    Action("actCopy").trigger();
    QCOMPARE(Clipboard.text(), QStringLiteral("a\tb\tc\r\nd\te\tf\r\ng\th\ti\r\n"));
    SelectRows(1, 1);
    Action("actCopy").trigger();
    QCOMPARE(Clipboard.text(), QStringLiteral("d\te\tf\r\n"));
    // Copying must leave the rest of the window alone; the title still names the file.
    QCOMPARE(W->windowTitle(), QStringLiteral("Marlow CSV ") + FFolder.filePath("letters.csv"));

    Action("mniCopyHeader").trigger();
    QCOMPARE(Clipboard.text(), QStringLiteral("X\tY\tZ\r\n"));

    // Ctrl+C copies the rows while the grid has the focus; the page selector keeps its own.
    W->show();
    // Key presses go by focus, and a window gets the focus only once it is active, so the test
    // waits for that before it sends any.
    QVERIFY(QTest::qWaitForWindowActive(W.get()));
    Grid().setFocus();
    SelectRows(0, 1);
    QTest::keyClick(&Grid(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(Clipboard.text(), QStringLiteral("a\tb\tc\r\nd\te\tf\r\n"));
    // The spin box edits its text in a child line edit, which is where Ctrl+C arrives. The key is
    // also the shortcut of the copy action, so this shows that the action does not take it from a
    // text field: the clipboard gets the page number 1 and not the rows.
    auto* SelectorText = Selector().findChild<QLineEdit*>();
    QVERIFY(SelectorText);
    Selector().setFocus();
    SelectorText->selectAll();
    QTest::keyClick(SelectorText, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(Clipboard.text(), QStringLiteral("1"));
  }

  // Ctrl+C over cells copies them, one as its text, a block as tab-separated rows; over whole
  // rows (a click on the row numbers) it copies the rows, as Copy Select does.
  void CopyCells() {
    W->Open(Fixture("cells.csv", "X,Y,Z\na,b b,c\nd,e,f\ng,h,i\n"));
    W->show();
    QVERIFY(QTest::qWaitForWindowActive(W.get()));
    QClipboard& Clipboard = *QGuiApplication::clipboard();
    QItemSelectionModel& Selection = *Grid().selectionModel();
    // Selects the block, gives the grid the focus and presses Ctrl+C, then returns what the
    // clipboard holds. Rows and columns count from 0 and the bounds are inclusive.
    const auto CopyOver = [&](int Top, int Left, int Bottom, int Right) {
      Selection.select(QItemSelection(Model().index(Top, Left), Model().index(Bottom, Right)),
                       QItemSelectionModel::ClearAndSelect);
      Grid().setFocus();
      QTest::keyClick(&Grid(), Qt::Key_C, Qt::ControlModifier);
      return Clipboard.text();
    };
    // A single cell is copied as bare text, with no line end, so it can be pasted into a field.
    // From two cells on, the row format with tabs and CR LF is used.
    QCOMPARE(CopyOver(0, 1, 0, 1), QStringLiteral("b b"));
    QCOMPARE(CopyOver(1, 1, 2, 2), QStringLiteral("e\tf\r\nh\ti\r\n"));
    // The selection was made cell by cell but spans all three columns, and the result is the same
    // as for whole rows.
    QCOMPARE(CopyOver(0, 0, 1, 2), QStringLiteral("a\tb b\tc\r\nd\te\tf\r\n"));
    // A click on a cell selects the cell; on a row number, the row.
    QTest::mouseClick(Grid().viewport(), Qt::LeftButton, {},
                      Grid().visualRect(Model().index(2, 0)).center());
    QTest::keyClick(&Grid(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(Clipboard.text(), QStringLiteral("g"));
    QHeaderView& Rows = *Grid().verticalHeader();
    // A point on the row numbers, 4 pixels below the top of the second row. The cell clicked
    // before was in the third row, so the result shows that the selection moved.
    QTest::mouseClick(Rows.viewport(), Qt::LeftButton, {},
                      QPoint(Rows.width() / 2, Rows.sectionViewportPosition(1) + 4));
    QTest::keyClick(&Grid(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(Clipboard.text(), QStringLiteral("d\te\tf\r\n"));
    // The menu's items, whatever the selection.
    CopyOver(0, 1, 0, 1);
    Action("actCopy").trigger();
    QCOMPARE(Clipboard.text(), QStringLiteral("a\tb b\tc\r\n"));
    Action("actCopyCell").trigger();
    QCOMPARE(Clipboard.text(), QStringLiteral("b b"));
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
  }

  // The grid has blank rows even without a file. Copying two of them gives two empty lines, not an
  // error and not an unchanged clipboard.
  void CopyBeforeOpen() {
    SelectRows(0, 1);
    Action("actCopy").trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("\r\n\r\n"));
  }

  // Setting a filter text and switching filtering on are separate acts. A text accepted while
  // filtering is off is only stored; one accepted while it is on takes effect at once.
  void FilterSetAndToggle() {
    W->Open(Fixture("people.csv", People));
    SetFilterThroughDialog("City=\"Oslo\"");
    QCOMPARE(W->Engine().FilterText(), std::string("City=\"Oslo\""));
    QCOMPARE(Model().rowCount(), 4);  // stored, not yet switched on

    // Each step starts from the state the one before it left, so the order of the table matters.
    // Names is the expected first column, and Mark the expected state of both the menu item and
    // the engine, which must not drift apart.
    struct TStep {
      const char* What;
      std::function<void()> Do;
      QStringList Names;
      bool Mark;
    };
    // City="Oslo" compares the whole cell and passes only Dara, since Bo's city is "Oslo, NO". The
    // like pattern with % on both sides passes Bo as well.
    const TStep Steps[] = {
        {"switch on", [&] { Action("actFilterEnable").trigger(); }, {"Dara"}, true},
        {"a new text while on",
         [&] { SetFilterThroughDialog("City like \"%Oslo%\""); },
         {"Bo", "Dara"},
         true},
        {"the same text again",
         [&] { SetFilterThroughDialog("City like \"%Oslo%\""); },
         {"Bo", "Dara"},
         true},
        {"a cancelled text",
         [&] { SetFilterThroughDialog("Name=\"Anna\"", false); },
         {"Bo", "Dara"},
         true},
        {"switch off",
         [&] { Action("actFilterEnable").trigger(); },
         {"Anna", "Bo", "Chen", "Dara"},
         false},
        {"switch on again", [&] { Action("actFilterEnable").trigger(); }, {"Bo", "Dara"}, true},
    };
    for (const TStep& Step : Steps) {
      Step.Do();
      QVERIFY2(Column(0) == Step.Names,
               qPrintable(QString(Step.What) + ": " + Column(0).join(',')));
      QVERIFY2(Action("actFilterEnable").isChecked() == Step.Mark, Step.What);
      QVERIFY2(W->Engine().FilterEnabled() == Step.Mark, Step.What);
    }
    // The text of the cancelled dialog, Name="Anna", must not have replaced the last accepted one.
    QCOMPARE(W->Engine().FilterText(), std::string("City like \"%Oslo%\""));
    QCOMPARE(FRecorder->ErrorMessages, QStringList());

    // Opening another file clears the mark; switching on applies the stored text to it.
    W->Open(Fixture("more.csv", "Name,City\nEli,Oslo\nFay,Rome\n"));
    QVERIFY(!Action("actFilterEnable").isChecked());
    QCOMPARE(Column(0), (QStringList{"Eli", "Fay"}));
    Action("actFilterEnable").trigger();
    QCOMPARE(Column(0), QStringList{"Eli"});
  }

  // The dialog's check box makes the engine lenient, at once for the filter in force, and is
  // remembered between runs.
  void LenientNumbersFromTheFilterDialog() {
    // Bob's age is empty, which does not read as a number. A strict filter stops at such a row and
    // a lenient one goes on.
    W->Open(Fixture("ages.csv", "Name,Age\nAnn,34\nBob,\nCy,41\n"));
    // Switches on a filter that passes without touching Age, so that the dialog below replaces one
    // already in force and has to apply its check box at once.
    W->Engine().SetFilterText("Name=\"Bob\"");
    Action("actFilterEnable").trigger();
    // Sets the check box along with the text on each call, since both are taken when the dialog is
    // accepted.
    auto Tick = [this](const std::string& Text, bool On) {
      FRecorder->OnDialog = [Text, On](QDialog& Dialog) {
        auto* Filter = qobject_cast<TfrmFilter*>(&Dialog);
        if (!Filter) qFatal("the filter dialog was expected");
        Filter->SetExpress(Text);
        Filter->SetLenientNumbers(On);
        Filter->Button1Click();
        return Dialog.result();
      };
      Action("actSetFilter").trigger();
      FRecorder->OnDialog = nullptr;
    };
    // Ann (34) and Cy (41) pass on age, and Bob passes on his name once his empty age no longer
    // stops the test. Without leniency the same text fails on Bob, although the other side of the
    // OR would let him through.
    Tick("Age > 30 OR Name=\"Bob\"", true);
    QVERIFY(W->Engine().LenientNumbers());
    QCOMPARE(Column(0), (QStringList{"Ann", "Bob", "Cy"}));
    // The same text with the box cleared: the empty Age stops the filter again.
    Tick("Age > 30 OR Name=\"Bob\"", false);
    QCOMPARE(FRecorder->ErrorMessages, QStringList{"\"\" is not a valid number"});
    QVERIFY(!Action("actFilterEnable").isChecked());
    // Leaves the box ticked, because the last accepted state is the one that the next window has
    // to find. The close that follows is the ordinary end of a run.
    Tick("Age > 30", true);
    W->close();
    FTester.reset();
    // The new window is built before the assignment destroys the old one, so a setting that is
    // read while it is built must have been stored by then, in the close at the latest.
    W = std::make_unique<TfrmMain>();
    QVERIFY(W->Engine().LenientNumbers());
  }

  // Empty content means that no file is opened. An empty MessageStart matches any message, so that
  // row checks only that there is exactly one.
  void FilterFailures_data() {
    QTest::addColumn<QByteArray>("Content");
    QTest::addColumn<QString>("Text");
    QTest::addColumn<QString>("MessageStart");
    QTest::newRow("no file open") << QByteArray() << ""
                                  << "you didn't open csv file";
    QTest::newRow("text that does not parse") << People << "City # 1"
                                              << "Invalid Express:";
    QTest::newRow("name that is not a column") << People << "Town=\"Oslo\""
                                               << "Express KeyWord Error:";
    QTest::newRow("row that cannot be tested") << QByteArray("Name,Age\nA,5\nB,n/a\n") << "Age > 3"
                                               << "";
  }

  // Each kind of failure must end the same way: one message, the menu item unchecked, the engine's
  // filter off and the rows as they were before.
  void FilterFailures() {
    QFETCH(QByteArray, Content);
    QFETCH(QString, Text);
    QFETCH(QString, MessageStart);
    if (!Content.isEmpty()) W->Open(Fixture("filter.csv", Content));
    // Taken before the filter is switched on. In the last case row A passes and row B then fails,
    // so the comparison at the end shows that a half-filtered page is not left on screen.
    const QStringList AllRows = Column(0);
    W->Engine().SetFilterText(Text.toStdString());
    Action("actFilterEnable").trigger();
    QCOMPARE(FRecorder->ErrorMessages.size(), 1);
    QVERIFY2(FRecorder->ErrorMessages.constFirst().startsWith(MessageStart),
             qPrintable(FRecorder->ErrorMessages.constFirst()));
    QVERIFY(!Action("actFilterEnable").isChecked());
    QVERIFY(!W->Engine().FilterEnabled());
    QCOMPARE(Column(0), AllRows);
  }

  // Renames City to Town through the dialog and then checks the grid's header, the copied header
  // line and the names that filters accept, which all have to follow the new name.
  void DefineHeader() {
    W->Open(Fixture("people.csv", People));
    // Carries the finding out of the handler, where the check macros cannot be used, so that it
    // can be verified once the command has returned.
    bool TakenRefused = false;
    FRecorder->OnDialog = [&TakenRefused](QDialog& Dialog) {
      auto* List = Dialog.findChild<QListWidget*>("lstColumn");
      auto* Name = Dialog.findChild<QLineEdit*>("txtColumnName");
      auto* Ok = Dialog.findChild<QPushButton*>("Button2");
      if (!List || !Name || !Ok || List->count() != 3)
        qFatal("the define-header dialog was expected");
      // The name field edits whichever column is current in the list, so the row has to be chosen
      // before the text is set.
      List->setCurrentRow(1);
      Name->setText("Town");
      List->setCurrentRow(0);
      // Differs from the third column's name, Age, only in case. Names that clash in this way
      // disable the OK button, and putting "Name" back enables it so that the click below works.
      Name->setText("AGE");
      TakenRefused = !Ok->isEnabled();
      Name->setText("Name");
      Ok->click();
      return Dialog.result();
    };
    Action("actDefineHeader").trigger();
    QVERIFY(TakenRefused);
    QCOMPARE(FRecorder->Messages, QStringList());
    QCOMPARE(Headers(), (QStringList{"Name", "Town", "Age"}));
    Action("mniCopyHeader").trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Name\tTown\tAge\r\n"));
    // The new name is the name filters use.
    W->Engine().SetFilterText("Town=\"Oslo\"");
    Action("actFilterEnable").trigger();
    QCOMPARE(Column(0), QStringList{"Dara"});
  }

  // Units are powers of 1024, so 3 MB is 3 x 1024 x 1024 = 3,145,728. The limits for 2 GB and 1000
  // GB do not fit in a signed 32-bit integer, the first by just one, so they catch a product
  // worked out in int.
  void SplitSizeLimit_data() {
    QTest::addColumn<int>("Size");
    QTest::addColumn<QString>("Unit");
    QTest::addColumn<qint64>("Limit");
    QTest::newRow("1 KB") << 1 << "KB" << Q_INT64_C(1024);
    QTest::newRow("3 MB") << 3 << "MB" << Q_INT64_C(3145728);
    QTest::newRow("2 GB") << 2 << "GB" << Q_INT64_C(2147483648);
    QTest::newRow("1000 GB") << 1000 << "GB" << Q_INT64_C(1073741824000);
    // A unit that is not known gives 0 and not a guess at a size.
    QTest::newRow("other unit") << 5 << "TB" << Q_INT64_C(0);
  }

  void SplitSizeLimit() {
    QFETCH(int, Size);
    QFETCH(QString, Unit);
    QFETCH(qint64, Limit);
    QCOMPARE(TfrmMain::SplitSizeLimit(Size, Unit), Limit);
  }

  // The export follows the filter: Age > 30 keeps Anna (34) and Chen (45). The message counts
  // those two rows and leaves out the header line.
  void ExportWhole() {
    W->Open(Fixture("people.csv", People));
    W->Engine().SetFilterText("Age > 30");
    Action("actFilterEnable").trigger();
    const QString Target = FFolder.filePath("out.csv");
    FRecorder->ChosenFiles = {Target};
    Action("actExport").trigger();
    QCOMPARE(FRecorder->Messages,
             QStringList{QStringLiteral("Export completed!\n2 rows written to ") + Target});
    // The file is compared byte for byte. Fields are written in quotes whether they need them or
    // not, lines end in CR LF even though the source has LF alone, and the UTF-8 text comes
    // through unchanged.
    QCOMPARE(ReadFile(Target), QByteArray("\"Name\",\"City\",\"Age\"\r\n"
                                          "\"Anna\",\"Z\xC3\xBCrich\",\"34\"\r\n"
                                          "\"Chen\",\"\xE6\x9D\xB1\xE4\xBA\xAC\",\"45\"\r\n"));
    QVERIFY(!QFile::exists(FFolder.filePath("out_Part1.csv")));
    // The grid shows the loaded page again.
    QCOMPARE(Column(0), (QStringList{"Anna", "Chen"}));

    // Cleared so that the check after the cancelled save dialog sees only what that second export
    // says, which must be nothing.
    FRecorder->Messages.clear();
    FRecorder->ChosenFiles = {QString()};
    Action("actExport").trigger();
    QVERIFY(FRecorder->Messages.isEmpty());
  }

  // Exports 200 rows in parts of 1 KB, then puts the parts together again to show that no row was
  // lost, repeated or cut in two at a boundary.
  void ExportSplit() {
    QByteArray Content = "Id,Text\n";
    QByteArray Expected;
    for (int Row = 1; Row <= 200; ++Row) {
      Content += QByteArray::number(Row) + ",row text\n";
      // A row takes 16, 17 or 18 bytes as its number has one, two or three digits. The size check
      // on the parts is built on that longest row.
      Expected += "\"" + QByteArray::number(Row) + "\",\"row text\"\r\n";
    }
    W->Open(Fixture("rows.csv", Content));
    Child<QCheckBox>("chkSplitFile").setChecked(true);
    Child<QSpinBox>("spSplitSize").setValue(1);
    Child<QComboBox>("combSplitUnit").setCurrentText("KB");
    FRecorder->ChosenFiles = {FFolder.filePath("parts.csv")};
    Action("actExport").trigger();
    QCOMPARE(FRecorder->Messages,
             QStringList{QStringLiteral("Export completed!\n200 rows written to 4 files, ") +
                         FFolder.filePath("parts_Part1.csv") + " to " +
                         FFolder.filePath("parts_Part4.csv")});
    QVERIFY(!QFile::exists(FFolder.filePath("parts.csv")));
    const QByteArray Header = "\"Id\",\"Text\"\r\n";
    QByteArray Rows;
    int Parts = 0;
    // Counts the parts by their names until one is missing, so it finds a gap in the numbering or
    // a part too many without relying on the message.
    for (;; ++Parts) {
      const QString Name = FFolder.filePath(QStringLiteral("parts_Part%1.csv").arg(Parts + 1));
      if (!QFile::exists(Name)) break;
      const QByteArray Bytes = ReadFile(Name);
      QVERIFY2(Bytes.startsWith(Header), qPrintable(Name));
      // A part ends at the first row that takes it past 1,024 bytes.
      const bool Last =
          !QFile::exists(FFolder.filePath(QStringLiteral("parts_Part%1.csv").arg(Parts + 2)));
      // The header's 13 bytes count towards the limit. In part 1, rows 1 to 9 add 144 bytes and
      // rows 10 to 60 add 867, which is exactly 1,024 and not yet past it; row 61 then brings the
      // part to 1,041. No part can exceed the limit by more than one row, 18 bytes at most. The
      // last part is exempt because it just takes what is left.
      QVERIFY2(Last || (Bytes.size() > 1024 && Bytes.size() <= 1024 + 18), qPrintable(Name));
      // Drops the header that each part repeats, so that the joined rows can be compared with the
      // expected text in one piece.
      Rows += Bytes.mid(Header.size());
    }
    QCOMPARE(Parts, 4);
    QCOMPARE(Rows, Expected);
  }

  // A split export onto the parts of a longer, earlier one: the old parts are removed, or kept
  // and named in the closing message, or nothing is exported.
  void ExportSplitOntoEarlierParts() {
    // The same 200 rows as in ExportSplit, so four parts are written. The six old ones leave
    // numbers 5 and 6 as the parts that a new export would not overwrite.
    QByteArray Content = "Id,Text\n";
    for (int Row = 1; Row <= 200; ++Row) Content += QByteArray::number(Row) + ",row text\n";
    W->Open(Fixture("rows.csv", Content));
    Child<QCheckBox>("chkSplitFile").setChecked(true);
    Child<QSpinBox>("spSplitSize").setValue(1);
    Child<QComboBox>("combSplitUnit").setCurrentText("KB");
    const auto Part = [this](int No) {
      return FFolder.filePath(QStringLiteral("old_Part%1.csv").arg(No));
    };
    const QString Written = QStringLiteral("Export completed!\n200 rows written to 4 files, ") +
                            Part(1) + " to " + Part(4);
    // Choice is the place of the button in the question: 0 removes, 1 keeps and 2 cancels. Parts 1
    // to 4 are overwritten whenever the export runs, so "keep" can leave only 5 and 6, and after a
    // cancel all six are still old.
    const struct {
      int Choice;
      bool Exported;
      QStringList Left;  // the old parts that stay
      QString Told;
    } Cases[] = {
        {2, false, {Part(1), Part(2), Part(3), Part(4), Part(5), Part(6)}, ""},
        {1,
         true,
         {Part(5), Part(6)},
         Written + "\nKept from an earlier export: " + Part(5) + ", " + Part(6)},
        {0, true, {}, Written},
    };
    for (const auto& Case : Cases) {
      // Puts the six old parts back for each case, since the case before may have removed or
      // overwritten them.
      for (int No = 1; No <= 6; ++No) WriteFixture(FFolder, QFileInfo(Part(No)).fileName(), "old");
      FRecorder->Messages.clear();
      FRecorder->ChoiceAnswer = Case.Choice;
      FRecorder->ChosenFiles = {FFolder.filePath("old.csv")};
      Action("actExport").trigger();
      const QString Where = QStringLiteral("choice %1").arg(Case.Choice);
      QVERIFY2(FRecorder->ChoiceButtons ==
                   (QStringList{"&Remove the old parts", "&Keep them", "Cancel"}),
               qPrintable(Where));
      QVERIFY2(
          FRecorder->Messages == (Case.Told.isEmpty() ? QStringList() : QStringList{Case.Told}),
          qPrintable(Where + ": " + FRecorder->Messages.join('|')));
      // The two flags are checked one by one, because a part can be neither: after "remove", parts
      // 5 and 6 must hold no old text and no new text.
      for (int No = 1; No <= 6; ++No) {
        const bool Old = ReadFile(Part(No)) == "old";
        const bool New = ReadFile(Part(No)).startsWith("\"Id\"");
        QVERIFY2(Old == Case.Left.contains(Part(No)), qPrintable(Where + ": " + Part(No)));
        QVERIFY2(New == (Case.Exported && No <= 4), qPrintable(Where + ": " + Part(No)));
      }
    }
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
  }

  // Without a file the commands that need one are disabled and the grid's place offers to open
  // one, the recent files listed; an open brings the grid and the commands, a close takes them.
  void CommandsNeedAFile() {
    const char* const NeedAFile[] = {"actExport",       "actCodeConvert", "actSetFilter",
                                     "actDefineHeader", "actGotoRow",     "actFind",
                                     "actFindNext",     "actClose"};
    // A child widget counts as visible only once its window is shown, so the checks on the start
    // panel and the grid would mean nothing without this.
    W->show();
    auto& Start = Child<QWidget>("pnlStart");
    // Compares the commands, the start panel and the grid in one go, as they must switch together.
    // A failed check leaves only this lambda; the failure is still recorded, with When telling the
    // stage.
    const auto Check = [&](bool Opened, const char* When) {
      for (const char* Name : NeedAFile)
        QVERIFY2(Action(Name).isEnabled() == Opened, qPrintable(QString("%1: %2").arg(When, Name)));
      QVERIFY2(Start.isVisible() == !Opened, When);
      QVERIFY2(Grid().isVisible() == Opened, When);
    };
    Check(false, "at start");
    QCOMPARE(Child<QLabel>("lblStart").text(), QStringLiteral("Open a file or drop one here"));
    // Triggered while disabled, the export must not get as far as asking for a file name.
    Action("actExport").trigger();
    QCOMPARE(FRecorder->FileDialogsRun, 0);
    QCOMPARE(FRecorder->Messages, QStringList());
    // The button opens through the Open dialog.
    const QString Path = Fixture("start.csv", People);
    FRecorder->ChosenFiles = {Path};
    Child<QPushButton>("btnStartOpen").click();
    Check(true, "opened");
    Action("actClose").trigger();
    Check(false, "closed");
    auto& Recent = Child<QListWidget>("lstStartRecent");
    QCOMPARE(Recent.count(), 1);
    QCOMPARE(Recent.item(0)->data(Qt::UserRole).toString(), QFileInfo(Path).absoluteFilePath());
    // Stands for a double click or Enter on the entry. The path comes from the item's user data,
    // checked above, so the text shown in the list is free to differ from it.
    emit Recent.itemActivated(Recent.item(0));
    Check(true, "opened from the list");
    QCOMPARE(W->windowTitle(), QStringLiteral("Marlow CSV ") + QFileInfo(Path).absoluteFilePath());
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
  }

  // The handler runs while the export is under way, which is the only time these states can be
  // seen. It collects them in Checked, to be verified after the command has returned.
  void ExportRunsOffTheWindow() {
    W->Open(FBigFile);
    const QString Target = FFolder.filePath("big-out.csv");
    FRecorder->ChosenFiles = {Target};
    bool Checked = false;
    FRecorder->OnDialog = [&](QDialog& Dialog) {
      auto* Progress = qobject_cast<TfrmProgress*>(&Dialog);
      if (!Progress) qFatal("the progress window was expected");
      // During the export the engine's data belongs to the export, so the grid's model must be
      // frozen; the progress window has to know the full path, which its label gives as a tool
      // tip.
      Checked = W->Exporting() && W->GridModel().Frozen() && Progress->FileName() == Target &&
                Progress->findChild<QLabel*>("labName")->toolTip() == Target;
      // A command given meanwhile waits for the export's end.
      Action("actClose").trigger();
      // The close has been asked for but not carried out: the file must stay open until the last
      // row is written.
      Checked = Checked && W->FileOpened();
      return static_cast<int>(QDialog::Accepted);
    };
    Action("actExport").trigger();
    QVERIFY(Checked);
    QCOMPARE(FRecorder->Messages,
             QStringList{QStringLiteral("Export completed!\n600000 rows written to ") + Target});
    // Each line grows by 5 bytes, four quotes around its two fields and the CR before the LF, over
    // 600,000 rows and the header line: 3,000,005 bytes in all.
    QCOMPARE(QFileInfo(Target).size(), QFileInfo(FBigFile).size() + 5 * 600001);
    // The waiting close runs from the event loop after the export has ended, so the check is
    // repeated until it holds and not made just once.
    QTRY_VERIFY(!W->FileOpened());
  }

  // The counterpart of the test before it: here the progress window runs its own modal loop, and
  // the export must end that loop by itself.
  void ExportInTheModalWindow() {
    W->Open(FBigFile);
    W->show();
    const QString Target = FFolder.filePath("modal-out.csv");
    FRecorder->ChosenFiles = {Target};
    bool RanModal = false;
    FRecorder->OnDialog = [&RanModal](QDialog& Dialog) {
      // The real modal loop, which the export's end closes; the timer only guards against a hang.
      QTimer::singleShot(60000, &Dialog, &QDialog::reject);
      RanModal = true;
      // Returns only when the dialog closes. Had the timer closed it, the export would count as
      // broken off, and the message and the size below would not match.
      return Dialog.exec();
    };
    Action("actExport").trigger();
    QVERIFY(RanModal);
    QCOMPARE(FRecorder->Messages,
             QStringList{QStringLiteral("Export completed!\n600000 rows written to ") + Target});
    QCOMPARE(QFileInfo(Target).size(), QFileInfo(FBigFile).size() + 5 * 600001);
    // After the export the grid has to show the loaded page again, from its first row.
    QCOMPARE(Cell(0, 0), QStringLiteral("0000000001"));
  }

  void DestroyedWithTheSelectorFocused() {
    W->Open(Fixture("people.csv", People));
    W->show();
    QVERIFY(QTest::qWaitForWindowActive(W.get()));
    // A spin box can emit editingFinished when it loses the focus, and destroying the window takes
    // the focus away. That signal changes the page, so it must not reach a window that is already
    // half gone.
    Selector().setFocus();
    QVERIFY(Selector().hasFocus());
    FTester.reset();
    // Destroys the window inside the test, so that an error raised on the way is seen by the check
    // below; cleanup then finds W empty.
    W.reset();
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
  }

  // Presses the progress window's button before any row has been written, so the count in the
  // message is 0. The partial file stays on disk and the message says where it is.
  void ExportCancelled() {
    W->Open(Fixture("people.csv", People));
    const QString Target = FFolder.filePath("cancelled.csv");
    FRecorder->ChosenFiles = {Target};
    FRecorder->OnDialog = [](QDialog& Dialog) {
      Dialog.findChild<QPushButton*>("btnClose")->click();
      return Dialog.result();
    };
    Action("actExport").trigger();
    const QString Told =
        QStringLiteral("Export cancelled\n0 rows written; the partial file is ") + Target;
    // A cancelled export is reported as an error, and an error is recorded in both lists.
    QCOMPARE(FRecorder->Messages, QStringList{Told});
    QCOMPARE(FRecorder->ErrorMessages, QStringList{Told});
    // The header line is written before the first row, so it is there even though no row followed.
    QCOMPARE(ReadFile(Target), QByteArray("\"Name\",\"City\",\"Age\"\r\n"));
    QVERIFY(!W->Exporting());
    QCOMPARE(Column(0), (QStringList{"Anna", "Bo", "Chen", "Dara"}));
  }

  void CodeConvert_data() {
    // Counted from 1, with 0 for the row-number column, so the model's column 1, Word, is number 2
    // here. The values 0 and 3 lie on either side of the file's two columns and must change
    // nothing.
    QTest::addColumn<int>("CurrentCol");
    QTest::addColumn<QString>("Word");
    // "été" read as Windows-1252 and stored as UTF-8.
    const QString Mojibake = QString::fromUtf8("\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9");
    // An é is the bytes C3 A9. Read as Windows-1252 they become two characters, which UTF-8 stores
    // as C3 83 and C2 A9. The repair goes back the same way, so eight of the garbled word's nine
    // bytes become four and the t between them stays.
    QTest::newRow("the word column") << 2 << QString::fromUtf8("\xC3\xA9t\xC3\xA9");
    QTest::newRow("the row-number column") << 0 << Mojibake;
    QTest::newRow("another column") << 1 << Mojibake;
    QTest::newRow("beyond the last column") << 3 << Mojibake;
  }

  void CodeConvert() {
    QFETCH(int, CurrentCol);
    QFETCH(QString, Word);
    W->Open(Fixture("words.csv", "Id,Word\n1,\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9\n"));
    QCOMPARE(Cell(0, 1), QString::fromUtf8("\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9"));
    // The click sets the column that the command will work on, so it has to come before the
    // trigger.
    W->GridMouseClickCell(CurrentCol, 1);
    Action("actCodeConvert").trigger();
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
    QCOMPARE(Cell(0, 1), Word);
    // Only the chosen column is repaired; its neighbour keeps its text.
    QCOMPARE(Cell(0, 0), QStringLiteral("1"));
  }

  // A menu shows a check item's picture in place of its mark: the check items show their marks
  // there, their pictures on the tool bar.
  void CheckItemsShowTheirMarks() {
    for (const char* Name :
         {"actFilterEnable", "actCodeConvert", "actLoadHeader", "actStandardQuoting"}) {
      QAction& Item = Action(Name);
      QVERIFY2(Item.isCheckable(), Name);
      QVERIFY2(!Item.isIconVisibleInMenu(), Name);
    }
    QVERIFY(!Action("actFilterEnable").icon().isNull());
    QVERIFY(Action("actOpen").isIconVisibleInMenu());
  }

  // Code Convert is reached from the Data menu, for the current cell's column, and from the
  // grid's pop-up, for the column under the mouse; its mark shows the column's repair and a
  // second use turns it off.
  void CodeConvertFromTheMenus() {
    const QString Mojibake = QString::fromUtf8("\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9");
    const QString Repaired = QString::fromUtf8("\xC3\xA9t\xC3\xA9");
    W->Open(Fixture("words.csv", "Id,Word\n1,\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9\n"));
    W->show();
    QVERIFY(QTest::qWaitForWindowExposed(W.get()));
    auto& Data = Child<QMenu>("mnuData");
    // Both menus hold the same action object, so it has a single check mark for whichever column
    // is meant at the moment. The mark is therefore brought up to date each time one of the menus
    // opens.
    QVERIFY(Data.actions().contains(&Action("actCodeConvert")));
    auto* Popup = W->findChild<QMenu*>("PopupMenu1");
    QVERIFY(Popup && Popup->actions().contains(&Action("actCodeConvert")));
    QVERIFY(Action("actCodeConvert").isCheckable());

    Grid().setCurrentIndex(Model().index(0, 1));
    // Opening the menu is what refreshes the mark, so the signal is sent before each look at it,
    // here and after the repair.
    emit Data.aboutToShow();
    QVERIFY(!Action("actCodeConvert").isChecked());
    Action("actCodeConvert").trigger();
    QCOMPARE(Cell(0, 1), Repaired);
    emit Data.aboutToShow();
    QVERIFY(Action("actCodeConvert").isChecked());

    // The pop-up over the Id column: not repaired there.
    const QPoint OverId = Grid().visualRect(Model().index(0, 0)).center();
    emit Grid().customContextMenuRequested(OverId);
    // The pop-up goes by the mouse: the column under it becomes the one to work on, though the
    // grid's current cell is still in Word. Numbers count from 1, so Id is 1.
    QCOMPARE(W->CurrentCol(), 1);
    QVERIFY(!Action("actCodeConvert").isChecked());
    Popup->close();
    const QPoint OverWord = Grid().visualRect(Model().index(0, 1)).center();
    emit Grid().customContextMenuRequested(OverWord);
    QCOMPARE(W->CurrentCol(), 2);
    QVERIFY(Action("actCodeConvert").isChecked());
    // Word is repaired already, so the second use takes the repair away and the garbled text as
    // stored in the file shows again.
    Action("actCodeConvert").trigger();
    Popup->close();
    QCOMPARE(Cell(0, 1), Mojibake);
    // The engine counts columns from 0, so 1 is the column that CurrentCol gave as 2.
    QVERIFY(!W->Engine().ColumnRepair(1));
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
  }

  // The menus say what they do in words, never by an internal name.
  void MenusShowCaptions() {
    // Goes through all the menus under the window, the pop-up included, so an action added without
    // a caption is noticed wherever it is placed.
    for (QMenu* Menu : W->findChildren<QMenu*>()) {
      for (const QAction* Item : Menu->actions()) {
        if (Item->isSeparator()) continue;
        QVERIFY2(!Item->text().startsWith(QLatin1String("act")), qPrintable(Item->text()));
      }
    }
    QVERIFY(Child<QMenu>("mnuData").actions().contains(&Action("actFilterEnable")));
  }

  // Every menu item has a mnemonic of its own within its menu.
  void MenuItemsHaveMnemonics() {
    // An opened file puts an entry into the recent files menu, so that menu's items are put to the
    // test along with the fixed ones.
    W->Open(Fixture("people.csv", People));
    for (QMenu* Menu : W->findChildren<QMenu*>()) {
      QSet<QChar> Taken;
      for (const QAction* Item : Menu->actions()) {
        if (Item->isSeparator()) continue;
        const QString Text = Item->text();
        const qsizetype At = Text.indexOf(QLatin1Char('&'));
        const QString Where = Menu->objectName() + ": " + Text;
        // An ampersand has to be followed by a character, and not by a second ampersand, which
        // stands for a plain & in a menu and marks no key.
        QVERIFY2(At >= 0 && At + 1 < Text.size() && Text.at(At + 1) != QLatin1Char('&'),
                 qPrintable(Where));
        // Mnemonics do not depend on case, so the key is folded before it is looked up: "&Open"
        // and "&open" would clash. Taken starts empty for each menu.
        const QChar Key = Text.at(At + 1).toLower();
        QVERIFY2(!Taken.contains(Key), qPrintable(Where));
        Taken.insert(Key);
      }
    }
  }

  // Escape closes the Help window; Tab out of the grid lands on a control that shows its focus.
  void KeyboardReachesEverything() {
    W->Open(Fixture("people.csv", People));
    W->show();
    QVERIFY(QTest::qWaitForWindowActive(W.get()));
    Grid().setFocus();
    QTest::keyClick(&Grid(), Qt::Key_Tab);
    QWidget* Next = QApplication::focusWidget();
    QVERIFY(Next && Next != &Grid());
    QCOMPARE(Next->objectName(), QStringLiteral("sbtnFirst"));
    // A picture of the button with the focus, taken before the focus goes back to the grid. The
    // same button is grabbed again without it, so only the focus mark can differ.
    const QImage Focused = Next->grab().toImage();
    Grid().setFocus();
    QVERIFY(!Next->hasFocus());
    // A frame in the highlight's own colour, not a faint tint.
    const auto Highlighted = [Next](const QImage& Image) {
      const QRgb Mark = Next->palette().color(QPalette::Highlight).rgb();
      int Count = 0;
      for (int Y = 0; Y < Image.height(); ++Y)
        for (int X = 0; X < Image.width(); ++X) Count += Image.pixel(X, Y) == Mark;
      return Count;
    };
    // At least as many highlighted pixels as the button is wide, so a line along one edge is
    // enough and a few stray pixels are not. Without the focus there must be none at all.
    QVERIFY2(Highlighted(Focused) >= Focused.width(), "the focus does not show");
    QCOMPARE(Highlighted(Next->grab().toImage()), 0);

    Action("actHelp").trigger();
    auto* Help = W->findChild<TfrmHelp*>();
    QVERIFY(Help && Help->isVisible());
    Help->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Help));
    QWidget* HelpFocus = QApplication::focusWidget();
    // The key goes to the widget that has the focus if it lies inside the Help window, as a real
    // key press would, and otherwise to the window itself.
    QTest::keyClick(HelpFocus && Help->isAncestorOf(HelpFocus) ? HelpFocus : Help, Qt::Key_Escape);
    QVERIFY(!Help->isVisible());
  }

  // The title is "Marlow CSV " and the file, once, as the desktop shows it: the platform adds
  // the application's display name, when one is set, to a title that does not end with it.
  void TitleNamesTheProductOnce() {
    SetUpApplication();
    const QString Path = Fixture("people.csv", People);
    W->Open(Path);
    const QString Display = QGuiApplication::applicationDisplayName();
    // Qt returns the application's name when no display name has been set, so a difference between
    // the two is the sign that one was.
    const bool DisplayNameSet = Display != QCoreApplication::applicationName();
    QString Shown = W->windowTitle();
    // Builds the title as the platform would show it. A display name missing from the end of the
    // window's own title would be added here and fail the comparison.
    if (DisplayNameSet && !Shown.endsWith(Display))
      Shown += QString::fromUtf8(" \u2014 ") + Display;
    QCOMPARE(Shown, QStringLiteral("Marlow CSV ") + Path);
    QCOMPARE(ProductName, QStringLiteral("Marlow CSV"));
  }

  // The window and its frame open within the screen's available area, whatever the scale: at
  // QT_SCALE_FACTOR=2 a 1600 by 1000 screen offers 800 by 500.
  void OpensWithinTheScreen_data() {
    QTest::addColumn<QRect>("Room");
    QTest::newRow("1600x1000 at scale 2") << QRect(0, 0, 800, 500);
    QTest::newRow("a roomy screen") << QRect(0, 0, 1920, 1080);
    QTest::newRow("a second screen to the right, a panel at its top") << QRect(1920, 32, 1280, 992);
    QTest::newRow("a small screen") << QRect(0, 0, 640, 400);
  }
  void OpensWithinTheScreen() {
    QFETCH(QRect, Room);
    // The place and size the window was designed with. It is not shown anywhere in this part:
    // FitOnScreen is called with made-up screens, so the result does not depend on the machine.
    const QRect Designed(293, 153, 896, 550);
    const QRect Placed = TfrmMain::FitOnScreen(Designed, Room);
    // Leaves 16 pixels in width and 48 in height for the frame. On the screen of 800 by 500 the
    // window itself can therefore be at most 784 by 452 and has to shrink from 896 by 550.
    QVERIFY2(Room.contains(Placed.adjusted(0, 0, 16, 48)), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                          .arg(Placed.x())
                                                                          .arg(Placed.y())
                                                                          .arg(Placed.width())
                                                                          .arg(Placed.height())));
    // Where the designed size and the frame fit, needing 912 by 598, the size must be kept and
    // only the place may move. That covers the two larger screens in the table.
    if (Room.width() >= 896 + 16 && Room.height() >= 550 + 48)
      QCOMPARE(Placed.size(), Designed.size());
    // The window itself, on the test's screen.
    const QRect Available = W->screen()->availableGeometry();
    QVERIFY(Available.contains(W->geometry()));
    W->show();
    QVERIFY(QTest::qWaitForWindowExposed(W.get()));
    // The frame has its real size only after the window has been shown, so this check comes after
    // the wait.
    QVERIFY(Available.contains(W->frameGeometry()));
  }

  // The page keys move through the pages from the grid itself, and Tab leaves the grid.
  void KeyboardPaging() {
    W->Open(FBigFile);
    W->show();
    W->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(W.get()));
    Grid().setFocus();
    struct TStep {
      Qt::Key Key;
      int Page;
    };
    // All of these are pressed with Ctrl. The repeated PageDown on page 3 checks that the last
    // page holds.
    const TStep Steps[] = {{Qt::Key_PageDown, 2}, {Qt::Key_PageDown, 3}, {Qt::Key_PageDown, 3},
                           {Qt::Key_PageUp, 2},   {Qt::Key_Home, 1},     {Qt::Key_End, 3}};
    for (const TStep& Step : Steps) {
      QTest::keyClick(&Grid(), Step.Key, Qt::ControlModifier);
      QCOMPARE(Selector().value(), Step.Page);
    }
    // The grid must show the page the engine has loaded, and not just have moved the selector.
    QCOMPARE(Cell(0, 0), W->Engine().GetCell(0, 0).c_str());
    QVERIFY(Grid().hasFocus());
    QTest::keyClick(&Grid(), Qt::Key_Tab);
    QVERIFY(!Grid().hasFocus());
    for (const char* Menu : {"mnuFile", "mnuData", "mnuHelp"})
      QVERIFY2(Child<QMenu>(Menu).title().startsWith('&'), Menu);
  }

  void OpenDialogOffersTextFiles() {
    auto* Dialog = W->findChild<QFileDialog*>("dlgOpen");
    QVERIFY(Dialog);
    QCOMPARE(Dialog->nameFilters(),
             (QStringList{"CSV and text files (*.csv *.txt *.tsv)", "All files (*)"}));
  }

  // The next window starts as the last one was left: place, folders, recent files, Load Header.
  void RemembersBetweenRuns() {
    // Makes sure that the test's settings are kept away from the user's own, as the rest of the
    // test writes to them.
    QCOMPARE(QSettings().fileName().startsWith(QDir::homePath() + "/.config"), false);
    const QString First = Fixture("first.csv", People);
    const QString Second = Fixture("second.txt", PeopleTab);
    // A folder other than the one the files are opened from, so the remembered open and save
    // folders cannot be mistaken for each other.
    QTemporaryDir Exports;
    OpenThroughDialog(First);
    // Changed before the second open and not put back, so the next window has to start with it
    // switched off.
    Action("actLoadHeader").trigger();
    OpenThroughDialog(Second);
    FRecorder->ChosenFiles = {Exports.filePath("out.csv")};
    Action("actExport").trigger();
    W->setGeometry(40, 50, 700, 450);
    W->close();

    FTester.reset();
    W = std::make_unique<TfrmMain>();
    QVERIFY(!Action("actLoadHeader").isChecked());
    // The newest comes first, so the file opened second leads the list.
    QCOMPARE(W->RecentFiles(), (QStringList{Second, First}));
    QCOMPARE(W->geometry(), QRect(40, 50, 700, 450));
    QCOMPARE(W->findChild<QFileDialog*>("dlgOpen")->directory().absolutePath(), FFolder.path());
    QCOMPARE(W->findChild<QFileDialog*>("dlgSave")->directory().absolutePath(), Exports.path());
    // The recent files menu opens them, the newest first.
    const QList<QAction*> Items = Child<QMenu>("mnuRecent").actions();
    QCOMPARE(Items.size(), 2);
    QVERIFY(Items.at(0)->text().endsWith(Second));
    // Opens the older of the two, which moves it to the front instead of adding it a second time.
    Items.at(1)->trigger();
    QCOMPARE(W->windowTitle(), QStringLiteral("Marlow CSV ") + First);
    QCOMPARE(W->RecentFiles(), (QStringList{First, Second}));
  }

  // Twelve files are opened, and each is put at the front of Opened. The first ten entries are
  // then f11 down to f2, and f1 and f0 have dropped out, from the list and from the menu alike.
  void RecentFilesKeepTheTenLatest() {
    QStringList Opened;
    for (int Index = 0; Index < 12; ++Index) {
      Opened.prepend(Fixture(QStringLiteral("f%1.csv").arg(Index), People));
      W->Open(Opened.first());
    }
    QCOMPARE(W->RecentFiles(), Opened.mid(0, 10));
    QCOMPARE(Child<QMenu>("mnuRecent").actions().size(), 10);
  }

  // A recent file that is gone: the file shown stays open, and the entry goes when the user
  // says so.
  void RecentFileGone() {
    const QString Gone = Fixture("gone.csv", People);
    const QString Shown = Fixture("shown.csv", People);
    // Opened first, so that it is second in the menu and entry 1 below is the file that has been
    // deleted.
    W->Open(Gone);
    W->Open(Shown);
    QVERIFY(QFile::remove(Gone));
    const QString Asked = Gone + " no longer exists.\n\nRemove it from the recent files?";
    // The refusal comes first, because once the user has agreed the entry is gone and could not be
    // chosen again. Both answers must leave the file on show untouched.
    for (const bool Remove : {false, true}) {
      FRecorder->ConfirmAnswer = Remove;
      Child<QMenu>("mnuRecent").actions().at(1)->trigger();
      QCOMPARE(FRecorder->Questions.last(), Asked);
      QVERIFY(W->FileOpened());
      QCOMPARE(W->windowTitle(), QStringLiteral("Marlow CSV ") + Shown);
      QCOMPARE(Cell(0, 0), QStringLiteral("Anna"));
      QCOMPARE(W->RecentFiles(), Remove ? QStringList{Shown} : (QStringList{Shown, Gone}));
    }
    QCOMPARE(Child<QMenu>("mnuRecent").actions().size(), 1);
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
  }

  // The path completer's list, a window of its own, goes with the Open dialog.
  void OpenDialogTakesItsCompletions() {
    auto& Dialog = Child<QFileDialog>("dlgOpen");
    // A native file dialog belongs to the platform and has no QCompleter to find, so Qt's own is
    // asked for.
    Dialog.setOption(QFileDialog::DontUseNativeDialog);
    Dialog.show();
    auto* Completer = Dialog.findChild<QCompleter*>();
    QVERIFY(Completer);
    // Opens the list as typing a path would. The Open command is answered by the recorder, so the
    // test shows and hides the dialog itself.
    Completer->popup()->show();
    QVERIFY(Completer->popup()->isVisible());
    FRecorder->ChosenFiles = {Fixture("completed.csv", People)};
    Action("actOpen").trigger();
    Dialog.hide();
    QVERIFY(!Completer->popup()->isVisible());
    QVERIFY(W->FileOpened());
  }

  // A place remembered on a screen that is gone is brought back onto this one.
  void RememberedPlaceKeptOnScreen() {
    // Written straight into the settings, as a larger desktop might have left it. The size is also
    // too big for many screens, so moving the window is not enough and it may have to shrink.
    QSettings().setValue("window/geometry", QRect(5000, 4000, 3000, 2000));
    FTester.reset();
    W = std::make_unique<TfrmMain>();
    QVERIFY(W->screen()->availableGeometry().contains(W->geometry()));
  }

  // A page with longer texts widens the columns they do not fit; a dragged width is kept.
  void ColumnWidthsGrowWithThePage() {
    QByteArray Bytes = "Id,Text\n";
    // Past the header these four rows are 6 bytes each and fill one page of 24 exactly. The next
    // four are 12 bytes each and fill two more, so the long ids appear only after the first page.
    for (int Row = 1; Row <= 4; ++Row) Bytes += QByteArray::number(Row) + ",abc\n";
    for (int Row = 1; Row <= 4; ++Row) Bytes += QByteArray::number(1000000 + Row) + ",abc\n";
    // Uses an engine, a model and a view of its own, without the window, to get pages this small
    // from the open on. They are destroyed in reverse order, so the view goes before its model and
    // the model before the engine it reads.
    TCSVEngine Engine;
    Engine.OpenFile(Fixture("ids.csv", Bytes).toStdString(), true, 24);
    TCsvGridModel GridModel(Engine);
    TCsvGrid View;
    View.setModel(&GridModel);
    Engine.GotoPage(0);
    // The page has to be in the engine before the model loads columns and rows from it, and the
    // widths are fitted last, from what the model then shows.
    Engine.LoadPage();
    GridModel.SetFileOpened(true);
    GridModel.LoadColumns();
    GridModel.LoadRows();
    View.FitColumnWidths();
    const int IdWidth = View.columnWidth(0);
    // The value is wider than "abc" needs. Growing must leave it alone, where a fresh fit would
    // narrow it.
    View.setColumnWidth(1, 200);  // dragged by the user
    Engine.GotoPage(Engine.PageCount() - 1);
    Engine.LoadPage();
    GridModel.LoadRows();
    // Seven digits prove that the last page is on show, and so that the width has a reason to
    // grow.
    QCOMPARE(GridModel.index(0, 0).data().toString().size(), 7);
    View.GrowColumnWidths();
    QVERIFY(View.columnWidth(0) > IdWidth);
    QVERIFY(View.columnWidth(0) >=
            View.fontMetrics().horizontalAdvance(GridModel.index(0, 0).data().toString()));
    QCOMPARE(View.columnWidth(1), 200);
  }

  // An odd file opens with a bar above the grid that says so, never with a message box.
  void NoticeAboveTheGrid_data() {
    QTest::addColumn<QByteArray>("Content");
    QTest::addColumn<QString>("NoticeStart");
    QTest::newRow("text") << People << "";
    QTest::newRow("empty") << QByteArray() << "The file is empty";
    // The length is given because the text holds a zero byte, at which a plain literal would be
    // cut off: 4 bytes for the first line and 4 for "1,", the zero byte and the line end.
    QTest::newRow("NUL bytes") << QByteArray("a,b\n1,\0\n", 8) << "The file holds NUL bytes";
    QTest::newRow("CR alone") << QByteArray("a,b\r1,2\r") << "The file ends its lines with CR";
  }

  // An odd file is still opened. The notice takes the place of a message box, so Messages stays
  // empty, and an ordinary file must give no notice at all.
  void NoticeAboveTheGrid() {
    QFETCH(QByteArray, Content);
    QFETCH(QString, NoticeStart);
    W->show();
    W->Open(Fixture("odd.csv", Content));
    QVERIFY(W->FileOpened());
    QCOMPARE(FRecorder->Messages, QStringList());
    QVERIFY2(
        NoticeStart.isEmpty() ? W->NoticeText().isEmpty() : W->NoticeText().startsWith(NoticeStart),
        qPrintable(W->NoticeText()));
    auto& Bar = Child<QWidget>("pnlNotice");
    QCOMPARE(Bar.isVisible(), !NoticeStart.isEmpty());
    // The bar pushes the grid down and does not lie over it, so no row is hidden.
    if (Bar.isVisible()) QVERIFY(Bar.geometry().bottom() < Grid().geometry().top());
    // Another file, or none, takes the bar away; so does its close button.
    Action("actClose").trigger();
    QVERIFY(!Bar.isVisible());
    // Opened again because the close above took the bar away with the file, and the bar's own
    // button needs one to close.
    W->Open(Fixture("odd.csv", Content));
    if (Bar.isVisible()) {
      Child<QToolButton>("btnNoticeClose").click();
      QVERIFY(!Bar.isVisible());
    }
    // The text has to be empty as well as the bar hidden, or the notice of the file before would
    // come back with the next one.
    W->Open(Fixture("plain.csv", People));
    QCOMPARE(W->NoticeText(), QString());
  }

  // "By extension" reads a .csv of semicolons in its columns and says so; another choice reads
  // the open file with it at once, and is remembered for that file.
  void SeparatorMenu() {
    const QString Semi = Fixture("semi.csv", "Name;City\nAnn;Oslo\nBo;Rome\n");
    // The extension alone means commas, but the first lines have only semicolons, so those are
    // used and the status bar says so. A real comma file needs no such message.
    W->Open(Semi);
    QCOMPARE(Headers(), (QStringList{"Name", "City"}));
    QCOMPARE(W->StatusMessage(), QStringLiteral("Separator: semicolon, found in the first lines"));
    QVERIFY(Action("actSeparatorByExtension").isChecked());
    W->Open(Fixture("people.csv", People));
    QCOMPARE(Headers().size(), 3);
    QCOMPARE(W->StatusMessage(), QString());

    // Each step changes the separator of the file that is open, which is read again at once. The
    // headers show the effect and the checked item must agree with it. A separator that the file
    // does not contain, such as the comma, leaves one column named "Name;City".
    struct TStep {
      const char* What;
      std::function<void()> Do;
      const char* Checked;
      QStringList Headers;
    };
    const TStep Steps[] = {
        {"comma",
         [&] { Action("actSeparatorComma").trigger(); },
         "actSeparatorComma",
         {"Name;City"}},
        {"semicolon",
         [&] { Action("actSeparatorSemicolon").trigger(); },
         "actSeparatorSemicolon",
         {"Name", "City"}},
        {"other, cancelled",
         [&] { Action("actSeparatorOther").trigger(); },
         "actSeparatorSemicolon",
         {"Name", "City"}},
        {"other, two characters",
         [&] {
           // An answer of two characters is turned down. As after Cancel, the separator in force
           // stays and the mark goes back to it, not to the item that was clicked.
           FRecorder->TextAnswers = {"ab"};
           Action("actSeparatorOther").trigger();
         },
         "actSeparatorSemicolon",
         {"Name", "City"}},
        {"other, a letter",
         [&] {
           // A letter is allowed. It cuts "Name;City" at the m, which gives "Na" and "e;City".
           FRecorder->TextAnswers = {"m"};
           Action("actSeparatorOther").trigger();
         },
         "actSeparatorOther",
         {"Na", "e;City"}},
        {"by extension",
         [&] { Action("actSeparatorByExtension").trigger(); },
         "actSeparatorByExtension",
         {"Name", "City"}},
        {"pipe", [&] { Action("actSeparatorPipe").trigger(); }, "actSeparatorPipe", {"Name;City"}},
    };
    W->Open(Semi);
    for (const TStep& Step : Steps) {
      Step.Do();
      QVERIFY2(Headers() == Step.Headers,
               qPrintable(QString(Step.What) + ": " + Headers().join('|')));
      QVERIFY2(Action(Step.Checked).isChecked(), Step.What);
    }
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
    // The choice is the file's: another file is read by its extension, and the file is read
    // with it again after a restart, the status bar saying so.
    W->Open(Fixture("people.csv", People));
    QVERIFY(Action("actSeparatorByExtension").isChecked());
    QCOMPARE(Headers().size(), 3);
    FTester.reset();
    W = std::make_unique<TfrmMain>();
    QVERIFY(Action("actSeparatorByExtension").isChecked());
    W->Open(Semi);
    // The pipe was the last choice in the table. The file has none, so the single column proves
    // that the stored choice came before a look at the first lines.
    QCOMPARE(Headers(), (QStringList{"Name;City"}));
    QVERIFY(Action("actSeparatorPipe").isChecked());
    QCOMPARE(W->StatusMessage(), QStringLiteral("Separator: pipe, as chosen for this file"));
    // Going back to "By extension" also drops what was stored for the file: opened once more, it
    // is reported as found in the first lines and not as chosen.
    Action("actSeparatorByExtension").trigger();
    QCOMPARE(Headers(), (QStringList{"Name", "City"}));
    W->Open(Semi);
    QCOMPARE(W->StatusMessage(), QStringLiteral("Separator: semicolon, found in the first lines"));
  }

  // A .tsv is tab separated whatever file came before; semicolons with decimal commas are found.
  void SeparatorsOfTsvAndDecimalCommas() {
    W->Open(Fixture("people.csv", People));
    // The comma in "Oslo, NO" and the comma file opened before would both mislead a reader that
    // did not go by the extension.
    W->Open(Fixture("tabs.tsv", "Name\tCity\nAnn\tOslo, NO\n"));
    QCOMPARE(Headers(), (QStringList{"Name", "City"}));
    QCOMPARE(W->StatusMessage(), QString());
    // The data lines hold commas as well, one in each amount, but two semicolons run through all
    // the lines, the header included. Taking the comma would cut "1,5" in half.
    W->Open(Fixture("amounts.csv", "name;city;amount\nAnna;Paris;1,5\nBo;Rome;2,25\n"));
    QCOMPARE(Headers(), (QStringList{"name", "city", "amount"}));
    QCOMPARE(Cell(1, 2), QStringLiteral("2,25"));
    QCOMPARE(W->StatusMessage(), QStringLiteral("Separator: semicolon, found in the first lines"));
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
  }

  // After a close the window has to look as it did at the start, with title, corner, cells and
  // headers empty, the filter mark off and the selector at 0.
  void CloseFile() {
    W->Open(Fixture("people.csv", People));
    // Switched on without a text, which must raise no error, so that the close has a mark to take
    // away.
    Action("actFilterEnable").trigger();
    Action("actClose").trigger();
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
    QVERIFY(!W->FileOpened());
    QVERIFY(!W->Engine().FileOpened());
    QVERIFY(!Action("actFilterEnable").isChecked());
    QCOMPARE(W->StatusText(), QString());
    QCOMPARE(W->windowTitle(), QStringLiteral("Marlow CSV "));
    QCOMPARE(Selector().value(), 0);
    QCOMPARE(Cell(0, 0), QString());
    QCOMPARE(Header(0), QString());
    QCOMPARE(Model().CornerText(), QString());
    // The selector and the page buttons still answer without a file and must do nothing, as in
    // StartsEmpty.
    emit Selector().editingFinished();
    Child<QToolButton>("sbtnLast").click();
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
  }

  void DropOpensTheFile() {
    const QString Path = Fixture("dropped.txt", PeopleTab);
    QMimeData Data;
    Data.setUrls({QUrl::fromLocalFile(Path)});
    // The events are sent straight to the window, since a real drag cannot be driven from a test.
    // The enter event comes first: a window that does not accept it is offered no drop.
    QDragEnterEvent Enter(QPoint(10, 10), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(W.get(), &Enter);
    QVERIFY(Enter.isAccepted());
    QDropEvent Drop(QPointF(10, 10), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(W.get(), &Drop);
    // Three headers show that a dropped .txt is read with tabs, as one opened from the dialog is.
    QCOMPARE(Headers(), (QStringList{"Name", "City", "Age"}));
    QCOMPARE(W->windowTitle(), QStringLiteral("Marlow CSV ") + Path);
  }

  void ExitAsksFirst() {
    // Answered with no, so the program keeps running and only the question itself is looked at.
    FRecorder->ConfirmAnswer = false;
    Action("actExit").trigger();
    QCOMPARE(FRecorder->Questions, QStringList{"are you sure exit this program?"});
  }

  void AboutShowsTheOneBox() {
    TfrmAbout About;
    // The command shows the box that this global pointer names, so the test lends it one that
    // lives on the stack.
    frmAbout = &About;
    QList<QDialog*> Shown;
    FRecorder->OnDialog = [&Shown](QDialog& Dialog) {
      Shown << &Dialog;
      return static_cast<int>(QDialog::Accepted);
    };
    Action("actAbout").trigger();
    Action("actAbout").trigger();
    // Cleared before the comparison, because a failed QCOMPARE returns at once and would leave the
    // pointer aimed at a box that no longer exists.
    frmAbout = nullptr;
    // The same address twice: the second use shows the same box again and builds no new one.
    QCOMPARE(Shown, (QList<QDialog*>{&About, &About}));
  }

  void HelpExplainsTheFilters() {
    Action("actHelp").trigger();
    auto* Help = W->findChild<TfrmHelp*>();
    QVERIFY(Help);
    QVERIFY(Help->isVisible());
    for (const char* Word : {"like", "AND", "NOT", "Ctrl+C", "Copy Header"}) {
      QVERIFY2(Help->PlainText().contains(QLatin1String(Word)), Word);
    }
    // With the Help window open already, the command must use it again, so there is still only
    // one.
    Action("actHelp").trigger();
    QCOMPARE(W->findChildren<TfrmHelp*>().size(), 1);
  }

  void ActionsAsDesigned_data() {
    QTest::addColumn<QString>("Name");
    QTest::addColumn<QString>("Caption");
    QTest::addColumn<QString>("Hint");
    QTest::addColumn<QString>("Category");
    QTest::addColumn<QString>("Shortcut");
    // Uses the action's name as the row's name too, so a failure says which action it is about.
    // The shortcut is left out for actions that have none, and the check then expects an empty
    // one.
    const auto Row = [](const char* Name, const char* Caption, const char* Hint,
                        const char* Category, const char* Shortcut = "") {
      QTest::newRow(Name) << Name << Caption << Hint << Category << Shortcut;
    };
    Row("actOpen", "Open file", "Open a Csv File", "File", "Ctrl+O");
    Row("actExit", "Exit program", "Exit program", "File");
    Row("actClose", "Close file", "Close file", "File", "Ctrl+W");
    Row("actExport", "Export file", "Export a filtered csv file", "File", "Ctrl+E");
    Row("actAbout", "About", "About", "Help");
    Row("actHelp", "Help", "Help", "Help", "F1");
    Row("actCopy", "Copy Select", "Copy Data to clipboard", "Data", "Ctrl+C");
    Row("actCopyCell", "Copy Cell",
        "Copy the selected cells: one cell's text, or a block of cells separated by tabs", "Data");
    Row("actSetFilter", "Filter", "set a filter express", "Data", "Ctrl+Shift+F");
    Row("actFilterEnable", "Filter enable", "filter enable", "Data");
    Row("actCodeConvert", "Code Convert", "Code Convert", "Data");
    Row("actLoadHeader", "Load Header", "Load Header", "Data");
    Row("actDefineHeader", "Define Header", "Define Header", "");
  }

  void ActionsAsDesigned() {
    QFETCH(QString, Name);
    QFETCH(QString, Caption);
    QFETCH(QString, Hint);
    QFETCH(QString, Category);
    QFETCH(QString, Shortcut);
    QAction& Found = Action(qPrintable(Name));
    // The caption, with its mnemonic.
    QCOMPARE(QString(Found.text()).remove(QLatin1Char('&')), Caption);
    // The hint is compared as the tool tip, and the category is read from a dynamic property of
    // the action.
    QCOMPARE(Found.toolTip(), Hint);
    QCOMPARE(Found.property("category").toString(), Category);
    // toString gives the portable form by default, so the table's "Ctrl+O" holds on each platform,
    // whatever the menus show there.
    QCOMPARE(Found.shortcut().toString(), Shortcut);
    QVERIFY(!Found.icon().isNull());
  }
};

static TRegisterTest<TMainWindowTest> RegisterMainWindowTest;

}  // namespace marlow::test

#include "test_mainwindow.moc"
