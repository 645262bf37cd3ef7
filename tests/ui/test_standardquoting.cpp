// Standard quoting in the window: the Data menu's check item, the bar that offers it, line breaks
// in the grid's cells, the wait for the row index before a page, and the texts copy, find and
// export keep.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include "engine/csvengine.h"
#include "ui/csvgrid.h"
#include "ui/csvgridmodel.h"
#include "ui/frm_main.h"
#include "windowtest.h"

namespace marlow::test {

namespace {

// Four lines, three records: a quoted line break and doubled quotes.
const QByteArray Quoted =
    "Id,Note\n"
    "1,\"two\nlines\"\n"
    "2,\"say \"\"hi\"\"\"\n"
    "3,plain\n";
const QString Mark(TCsvGridModel::LineBreakMark);

}  // namespace

class TStandardQuotingTest : public TWindowTest {
  Q_OBJECT

 private:
  QAction& Item() { return Action("actStandardQuoting"); }
  // The window as the row index leaves it once ready: the timer's poll done at once.
  void IndexReady() {
    W->Engine().WaitForIndex();
    W->UpdateRowStatus();
  }
  // The current cell as the file numbers it: row from 1, column from 0, and its text.
  QString CurrentCell() {
    const QModelIndex Current = Grid().currentIndex();
    return QString::number(W->Engine().FileRowOf(Current.row())) + QLatin1Char(':') +
           QString::number(Current.column()) + QLatin1Char('=') + Current.data().toString();
  }

 private slots:
  void init() { MakeWindow(); }
  void cleanup() { DropWindow(); }

  // Toggling reads the open file again in the other rules and shows its first page as an open
  // does, the filter off; the page selector waits for nothing under the default rules.
  void MenuItemReadsTheOpenFileAgain() {
    QVERIFY(!Item().isChecked());
    QVERIFY(Child<QMenu>("mnuData").actions().contains(&Item()));
    const QString Path = Fixture("quoted.csv", Quoted);
    W->Open(Path);
    W->Engine().Reader().SetPageSize(16);
    Selector().setMaximum(static_cast<int>(W->Engine().PageCount()));
    Child<QToolButton>("sbtnNext").click();
    QCOMPARE(W->Engine().Reader().LoadedPage(), 1);
    QCOMPARE(FRecorder->Waits, QStringList());
    W->Engine().SetFilterText("Id=\"3\"");
    Action("actFilterEnable").trigger();
    QVERIFY(Action("actFilterEnable").isChecked());

    const struct {
      bool On;
      QStringList Ids;
      QString Note;
    } Steps[] = {
        {true, {"1", "2", "3"}, "two" + Mark + "lines"},
        {false, {"1", "", "2", "3"}, "two"},
    };
    for (const auto& Step : Steps) {
      Item().trigger();
      QCOMPARE(FRecorder->ErrorMessages, QStringList());
      QCOMPARE(Item().isChecked(), Step.On);
      QCOMPARE(W->Engine().StandardQuoting(), Step.On);
      QCOMPARE(Column(0), Step.Ids);
      QCOMPARE(Cell(0, 1), Step.Note);
      QVERIFY(!Action("actFilterEnable").isChecked());
      QVERIFY(!W->Engine().FilterEnabled());
      QCOMPARE(Selector().value(), 1);
      QCOMPARE(W->StatusText(), QStringLiteral("1 records  page 1 of  1"));
      QCOMPARE(Grid().currentIndex(), Model().index(0, 0));
      QCOMPARE(W->windowTitle(), QStringLiteral("Marlow CSV ") + Path);
      QVERIFY(W->RowStatusText().endsWith(QStringLiteral(" of %1").arg(Step.Ids.size())) ||
              W->RowStatusText().startsWith(QStringLiteral("counting rows")));
    }
  }

  // The choice outlives the window and holds for the first file the next one opens.
  void RememberedBetweenRuns() {
    Item().trigger();
    QVERIFY(W->Engine().StandardQuoting());
    for (const bool On : {true, false}) {
      W = std::make_unique<TfrmMain>();
      QCOMPARE(Item().isChecked(), On);
      QCOMPARE(W->Engine().StandardQuoting(), On);
      W->Open(Fixture("quoted.csv", Quoted));
      QCOMPARE(Model().rowCount(), On ? 3 : 4);
      Item().trigger();
    }
    QCOMPARE(QSettings().value("standardQuoting").toBool(), true);
  }

  // Under the default rules a file that standard quoting reads otherwise is offered it in a bar
  // above the grid, once the row index has looked; never under standard quoting.
  void BarOffersTheMode_data() {
    QTest::addColumn<QByteArray>("Content");
    QTest::addColumn<bool>("On");
    QTest::addColumn<bool>("Offered");
    QTest::newRow("a quoted line break") << QByteArray("a,b\n1,\"x\ny\"\n") << false << true;
    QTest::newRow("a doubled quote") << QByteArray("a,b\n1,\"x \"\"y\"\"\"\n") << false << true;
    QTest::newRow("quotes alone") << QByteArray("a,b\n1,\"x,y\"\n2,\"z\"\n") << false << false;
    QTest::newRow("no quotes") << QByteArray("a,b\n1,2\n") << false << false;
    QTest::newRow("already on") << Quoted << true << false;
  }
  void BarOffersTheMode() {
    QFETCH(QByteArray, Content);
    QFETCH(bool, On);
    QFETCH(bool, Offered);
    W->show();
    if (On) Item().trigger();
    const QString Path = Fixture("offer.csv", Content);
    W->Open(Path);
    IndexReady();
    QCOMPARE(W->QuotingOffered(), Offered);
    QCOMPARE(FRecorder->Messages, QStringList());
    if (!Offered) return;
    auto& Bar = Child<QWidget>("pnlQuoting");
    QVERIFY(Bar.geometry().bottom() < Grid().geometry().top());
    QCOMPARE(Child<QLabel>("lblQuoting").text(),
             QStringLiteral("This file has quoted line breaks or doubled quotes: it reads "
                            "correctly with standard quoting (RFC 4180)."));
    // Closed, it stays closed for this file; the next open looks again.
    Child<QToolButton>("btnQuotingClose").click();
    QVERIFY(!W->QuotingOffered());
    W->UpdateRowStatus();
    QVERIFY(!W->QuotingOffered());
    W->Open(Path);
    IndexReady();
    QVERIFY(W->QuotingOffered());
    // Its button does what the menu item does.
    Child<QPushButton>("btnQuotingReopen").click();
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
    QVERIFY(Item().isChecked());
    QVERIFY(W->Engine().StandardQuoting());
    QCOMPARE(Model().rowCount(), 1);
    QCOMPARE(W->windowTitle(), QStringLiteral("Marlow CSV ") + Path);
    IndexReady();
    QVERIFY(!W->QuotingOffered());
    // Read with the default rules again, the file is offered the mode again; no file, no bar.
    Item().trigger();
    IndexReady();
    QVERIFY(W->QuotingOffered());
    Action("actClose").trigger();
    QVERIFY(!W->QuotingOffered());
  }

  // A cell shows on its one line, each line break marked; its tooltip has the text itself when it
  // holds a line break or is long.
  void CellsMarkTheirLineBreaks() {
    const QString Long = QString(TCsvGridModel::LongCellChars, QLatin1Char('x'));
    const QString Huge = QString(TCsvGridModel::MaxToolTipChars + 10, QLatin1Char('y'));
    // Megabytes: cut before the view lays it out, line breaks and all.
    const QString Vast = "a\n" + QString(5 << 20, QLatin1Char('z'));
    const QString VastShown =
        "a" + Mark + QString(TCsvGridModel::MaxShownChars - 2, QLatin1Char('z')) + QChar(0x2026);
    const struct {
      QString Text;
      QString Shown;
      QString Tip;  // empty: none
    } Cases[] = {
        {"plain", "plain", ""},
        {"say \"hi\"", "say \"hi\"", ""},
        {"a\nb", "a" + Mark + "b", "a\nb"},
        {"a\r\nb", "a" + Mark + "b", "a\r\nb"},
        {"a\rb", "a" + Mark + "b", "a\rb"},
        {"\r\n\na\r", Mark + Mark + "a" + Mark, "\r\n\na\r"},
        {Long, Long, ""},
        {Long + "x", Long + "x", Long + "x"},
        {Huge, Huge, Huge.left(TCsvGridModel::MaxToolTipChars) + QChar(0x2026)},
        {Vast, VastShown, Vast.left(TCsvGridModel::MaxToolTipChars) + QChar(0x2026)},
    };
    QByteArray Content = "Text\n";
    for (const auto& Case : Cases) {
      QString Field = Case.Text;
      Content += "\"" + Field.replace("\"", "\"\"").toUtf8() + "\"\n";
    }
    Item().trigger();
    W->Open(Fixture("breaks.csv", Content));
    QCOMPARE(Model().rowCount(), static_cast<int>(std::size(Cases)));
    for (int Row = 0; Row < Model().rowCount(); ++Row) {
      const auto& Case = Cases[Row];
      const QModelIndex Index = Model().index(Row, 0);
      const QString What = QStringLiteral("row %1").arg(Row + 1);
      QVERIFY2(Index.data().toString() == Case.Shown, qPrintable(What));
      const QVariant Tip = Index.data(Qt::ToolTipRole);
      QVERIFY2(Tip.isValid() == !Case.Tip.isEmpty(), qPrintable(What));
      QVERIFY2(Tip.toString() == Case.Tip, qPrintable(What));
    }
    // A quoted column name is shown the same way.
    W->Open(Fixture("header.csv", "\"first\nname\",b\n1,2\n"));
    QCOMPARE(Model().headerData(0, Qt::Horizontal).toString(), "first" + Mark + "name");
  }

  // The marks are only painted: copy (quoting for spreadsheets), find and export have the text.
  void CopyFindAndExportKeepTheText() {
    Item().trigger();
    W->Open(Fixture("quoted.csv", Quoted));
    QItemSelectionModel& Selection = *Grid().selectionModel();
    Selection.select(QItemSelection(Model().index(0, 0), Model().index(2, 0)),
                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    Action("actCopy").trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("1\t\"two\nlines\"\r\n2\t\"say \"\"hi\"\"\"\r\n3\tplain\r\n"));

    W->SetFindOptions({Mark.toStdString(), -1, false});
    Action("actFindNext").trigger();
    QCOMPARE(FRecorder->Messages, QStringList{"not found"});
    W->SetFindOptions({"o\nl", -1, false});
    Action("actFindNext").trigger();
    QCOMPARE(CurrentCell(), "1:1=two" + Mark + "lines");

    const QString Target = FFolder.filePath("out.csv");
    FRecorder->ChosenFiles = {Target};
    Action("actExport").trigger();
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
    QCOMPARE(ReadFile(Target), QByteArray("\"Id\",\"Note\"\r\n"
                                          "\"1\",\"two\nlines\"\r\n"
                                          "\"2\",\"say \"\"hi\"\"\"\r\n"
                                          "\"3\",\"plain\"\r\n"));
  }

  // Pages that begin inside a quoted field: a page after the first waits for the row index,
  // with progress the user may cancel; go to row and find wait as well and land on the record.
  void PagesWaitForTheIndex() {
    // Records of 15 bytes, "01,\"abc\nd01xy\"\n"; pages of 70 begin inside the quotes of
    // records 5, 10, ...
    QByteArray Content = "Id,Text\n";
    for (int Id = 1; Id <= 40; ++Id) {
      const QByteArray Number = QByteArray::number(Id).rightJustified(2, '0');
      Content += Number + ",\"abc\nd" + Number + "xy\"\n";
    }
    Item().trigger();
    W->Open(Fixture("pages.csv", Content));
    // The index counted other pages: it is not ready for these until it counts again.
    W->Engine().Reader().SetPageSize(70);
    Selector().setMaximum(static_cast<int>(W->Engine().PageCount()));
    Child<QToolButton>("sbtnFirst").click();
    QCOMPARE(Column(0), (QStringList{"01", "02", "03", "04", "05"}));
    QVERIFY(W->Engine().PageWaitsForIndex(1));
    QCOMPARE(FRecorder->Waits, QStringList());

    // Cancelled, each leaves the page shown as it was and says so.
    const QStringList First = Column(0);
    FRecorder->CancelWaits = true;
    FRecorder->TextAnswers = {"12", "12"};
    W->SetFindOptions({"d33x", -1, false});
    const struct {
      const char* Action;
      const char* Wait;
      const char* Said;
    } Cancels[] = {
        {"actNextPage", "Counting the rows before page 2...", "Going to page 2 cancelled"},
        {"actGotoRow", "Counting rows...", "Go to row cancelled"},
        {"actFindNext", "Counting rows...", "Find cancelled"},
    };
    for (const auto& Case : Cancels) {
      Action(Case.Action).trigger();
      QCOMPARE(FRecorder->Waits.last(), QString(Case.Wait));
      QCOMPARE(W->StatusMessage(), QString(Case.Said));
      QCOMPARE(W->Engine().Reader().LoadedPage(), 0);
      QCOMPARE(Column(0), First);
      QCOMPARE(Selector().value(), 1);
    }
    QCOMPARE(FRecorder->Waits.size(), 3);

    FRecorder->CancelWaits = false;
    Child<QToolButton>("sbtnNext").click();
    QCOMPARE(FRecorder->Waits.size(), 4);
    QCOMPARE(W->Engine().Reader().LoadedPage(), 1);
    QCOMPARE(Column(0), (QStringList{"06", "07", "08", "09", "10"}));
    QCOMPARE(Cell(0, 1), "abc" + Mark + "d06xy");
    // The index is ready now: the next page waits for nothing.
    Child<QToolButton>("sbtnNext").click();
    QCOMPARE(FRecorder->Waits.size(), 4);
    QCOMPARE(Column(0), (QStringList{"11", "12", "13", "14"}));

    // Go to row and find, each from an index that is not ready.
    W->Engine().Reader().SetPageSize(75);
    Action("actGotoRow").trigger();
    QCOMPARE(FRecorder->Waits.size(), 5);
    QCOMPARE(CurrentCell(), "12:0=12");
    W->Engine().Reader().SetPageSize(70);
    Action("actFindNext").trigger();
    QCOMPARE(FRecorder->Waits.mid(5), (QStringList{"Counting rows...", "Finding..."}));
    QCOMPARE(CurrentCell(), "33:1=abc" + Mark + "d33xy");
    QCOMPARE(W->Engine().Reader().LoadedPage(), 6);
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
  }
};

static TRegisterTest<TStandardQuotingTest> RegisterStandardQuotingTest;

}  // namespace marlow::test

#include "test_standardquoting.moc"
