// The view in the window: header clicks that sort (Shift adds a key), hidden and moved columns,
// the Data menu's whole-file filter, the offer of an empty page and the export of a view.

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "engine/csvengine.h"
#include "ui/columnchooser.h"
#include "ui/csvgrid.h"
#include "ui/csvgridmodel.h"
#include "ui/frm_cellviewer.h"
#include "ui/frm_main.h"
#include "ui/viewcommand.h"
#include "windowtest.h"

namespace marlow::test {

namespace {

const QByteArray Towns =
    "Name,City,Age\n"
    "Anna,Oslo,34\n"
    "Bo,Rome,27\n"
    "Chen,Oslo,45\n"
    "Dara,Rome,19\n"
    "Eve,Oslo,19\n";

}  // namespace

class TViewsTest : public TWindowTest {
  Q_OBJECT

 private:
  QString FBigFile;  // three pages; the rows with Id over 590000 all on the last

  QHeaderView& HeaderView() { return *Grid().horizontalHeader(); }
  QStringList RowNumbers() {
    QStringList Numbers;
    for (int Row = 0; Row < Model().rowCount(); ++Row)
      Numbers << Model().headerData(Row, Qt::Vertical).toString();
    return Numbers;
  }
  // Clicks the header of Column as the user does, Shift held when Adding.
  void ClickHeader(int Column, bool Adding = false) {
    const QPoint At(
        HeaderView().sectionViewportPosition(Column) + HeaderView().sectionSize(Column) / 2,
        HeaderView().height() / 2);
    QTest::mouseClick(HeaderView().viewport(), Qt::LeftButton,
                      Adding ? Qt::ShiftModifier : Qt::NoModifier, At);
    WaitForView();
  }
  // The view built and taken into the grid.
  void WaitForView() {
    if (!W->Views().ViewShown()) return;
    W->Engine().WaitForView();
    QTRY_COMPARE(Model().rowCount(), static_cast<int>(W->Engine().ViewRowCount()));
  }
  QString Open(const QString& Name, const QByteArray& Bytes) {
    const QString Path = WriteFixture(FFolder, Name, Bytes);
    W->Open(Path);
    return Path;
  }
  void Filter(const char* Text) {
    W->Engine().SetFilterText(Text);
    Action("actFilterEnable").trigger();
  }

 private slots:
  void initTestCase() {
    QVERIFY(FFolder.isValid());
    FBigFile = Fixture(QStringLiteral("big.csv"), FixedWidthRows(600000));
  }

  void init() {
    MakeWindow(true);
    W->show();
    QVERIFY(QTest::qWaitForWindowExposed(W.get()));
  }
  void cleanup() { DropWindow(); }

  void HeaderClicksSort() {
    Open("towns.csv", Towns);
    struct TStep {
      int Column;
      bool Adding;
      QStringList Names;
      QStringList Headers;  // Name, City, Age as the header shows them
    };
    const TStep Steps[] = {
        {2, false, {"Dara", "Eve", "Bo", "Anna", "Chen"}, {"Name", "City", "Age \u25B2"}},
        {2, false, {"Chen", "Anna", "Bo", "Dara", "Eve"}, {"Name", "City", "Age \u25BC"}},
        {2, false, {"Anna", "Bo", "Chen", "Dara", "Eve"}, {"Name", "City", "Age"}},
        {1, false, {"Anna", "Chen", "Eve", "Bo", "Dara"}, {"Name", "City \u25B2", "Age"}},
        {2, true, {"Eve", "Anna", "Chen", "Dara", "Bo"}, {"Name", "City \u25B21", "Age \u25B22"}},
        {2, true, {"Chen", "Anna", "Eve", "Bo", "Dara"}, {"Name", "City \u25B21", "Age \u25BC2"}},
        {1, true, {"Bo", "Dara", "Chen", "Anna", "Eve"}, {"Name", "City \u25BC1", "Age \u25BC2"}},
    };
    for (const TStep& Step : Steps) {
      ClickHeader(Step.Column, Step.Adding);
      QCOMPARE(Column(0), Step.Names);
      QCOMPARE((QStringList{Header(0), Header(1), Header(2)}), Step.Headers);
    }
    // Each row is headed by its number in the file, and Copy Select copies what is shown.
    QCOMPARE(RowNumbers(), (QStringList{"2", "4", "3", "1", "5"}));
    QVERIFY(W->Views().ViewShown());
    Grid().selectRow(1);
    Action("actCopy").trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Dara\tRome\t19\r\n"));
    // Go to Row finds the file's row where the view shows it.
    W->GotoRow(1);
    QCOMPARE(Grid().currentIndex().row(), 3);
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
  }

  // The cell viewer opens the cell the view shows, not the cell of the page at that place.
  void CellViewerShowsTheViewsCell() {
    Open("towns.csv", Towns);
    ClickHeader(2);  // by Age: Dara, Eve, Bo, Anna, Chen
    Grid().setCurrentIndex(Model().index(0, 0));
    QTest::keyClick(&Grid(), Qt::Key_Return);
    const auto Viewers = W->findChildren<TfrmCellViewer*>();
    QCOMPARE(Viewers.size(), 1);
    QCOMPARE(Viewers[0]->Text(), QStringLiteral("Dara"));
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
  }

  void HideAndReorderColumns() {
    const QString Source = Open("towns.csv", Towns);
    W->Views().SetColumnHidden(1, true);
    QVERIFY(HeaderView().isSectionHidden(1));
    W->Views().MoveColumn(2, 0);  // Age dragged before Name
    Action("mniCopyHeader").trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Age\tName\r\n"));
    Grid().selectRow(0);
    Action("actCopy").trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("34\tAnna\r\n"));

    // The chooser's search narrows the list; what it is left with is shown.
    FRecorder->OnDialog = [](QDialog& Dialog) {
      auto* Chooser = qobject_cast<TColumnChooser*>(&Dialog);
      if (!Chooser) qFatal("the column chooser was expected");
      Chooser->Search(QStringLiteral("CIT"));
      if (Chooser->Listed() != std::vector<int>{1}) qFatal("the search lists City alone");
      Chooser->CheckListed(true);
      Chooser->Search(QString());
      Chooser->SetChecked(0, false);
      return static_cast<int>(QDialog::Accepted);
    };
    W->Views().ChooseColumns();
    FRecorder->OnDialog = nullptr;
    QVERIFY(HeaderView().isSectionHidden(0));
    QVERIFY(!HeaderView().isSectionHidden(1));
    Action("mniCopyHeader").trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Age\tCity\r\n"));

    // The export of a sorted view: its rows in its order, its columns in theirs.
    ClickHeader(2);
    ClickHeader(2);
    const QString Target = FFolder.filePath("view.csv");
    FRecorder->ChosenFiles = {Target};
    Action("actExport").trigger();
    QTRY_VERIFY(!W->Exporting());
    QCOMPARE(ReadFile(Target),
             QByteArray("\"Age\",\"City\"\r\n\"45\",\"Oslo\"\r\n\"34\",\"Oslo\"\r\n"
                        "\"27\",\"Rome\"\r\n\"19\",\"Rome\"\r\n\"19\",\"Oslo\"\r\n"));
    QVERIFY(QFile::exists(Source));
    // A new file shows all its columns again, in file order, unsorted.
    Open("other.csv", "a,b\n1,2\n");
    QVERIFY(!HeaderView().isSectionHidden(0));
    QVERIFY(!W->Views().ViewShown());
    QVERIFY(W->Engine().SortKeys().empty());
  }

  void WholeFileFilterItem() {
    W->Open(FBigFile);
    QAction& Item = W->Views().WholeFileAction();
    QVERIFY(!Item.isChecked());
    Filter("Id > 590000");
    QVERIFY(!W->Views().ViewShown());
    QCOMPARE(Model().rowCount(), 0);
    Item.trigger();
    QVERIFY(W->Views().ViewShown());
    WaitForView();
    QCOMPARE(Model().rowCount(), 10000);
    QCOMPARE(Cell(0, 0), QStringLiteral("0000590001"));
    QCOMPARE(Model().headerData(0, Qt::Vertical).toString(), QStringLiteral("590001"));
    QVERIFY(W->findChild<QWidget*>(QStringLiteral("Panel2"))->isHidden());
    QCOMPARE(QSettings().value(QStringLiteral("view/wholeFile")).toBool(), true);
    // Every filter then shows its view; switching the filter off brings the pages back.
    Action("actFilterEnable").trigger();
    QVERIFY(!W->Views().ViewShown());
    QCOMPARE(Model().rowCount(), W->Engine().VisibleRowCount());  // page 1, every row
    QVERIFY(Model().rowCount() > 10000);
    Item.trigger();
    QCOMPARE(QSettings().value(QStringLiteral("view/wholeFile")).toBool(), false);
  }

  void EmptyPageOffersAWayOn() {
    W->Open(FBigFile);
    Filter("Id > 590000");
    QVERIFY(W->Views().OfferText().contains(QStringLiteral("No row of this page")));
    W->Engine().WaitForFilterCount();
    const QList<QPushButton*> Together =
        W->findChild<QFrame*>(QStringLiteral("pnlViewOffer"))->findChildren<QPushButton*>();
    QVERIFY(Together.size() == 2);
    QTRY_COMPARE(Together[0]->text(), QStringLiteral("Show the 10,000 passing rows together"));

    W->Views().NextPageWithARow();
    QCOMPARE(W->Engine().Reader().LoadedPage(), 2);
    QVERIFY(Model().rowCount() > 0);
    QCOMPARE(W->Views().OfferText(), QString());

    W->Engine().GotoPage(0);
    W->Engine().LoadPage();
    W->Views().PageShown();
    QVERIFY(!W->Views().OfferText().isEmpty());
    Together[0]->click();
    QVERIFY(W->Views().ViewShown());
    WaitForView();
    QCOMPARE(Model().rowCount(), 10000);
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
  }
};

static TRegisterTest<TViewsTest> RegisterViewsTest;

}  // namespace marlow::test

#include "test_views.moc"
