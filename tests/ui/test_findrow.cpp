// Go to row, find and the row panel, driven through the window's actions with the questions
// answered by the test.
#include <QAction>
#include <QSpinBox>
#include <QTest>

#include "engine/csvengine.h"
#include "ui/csvgrid.h"
#include "ui/csvgridmodel.h"
#include "ui/frm_main.h"
#include "uitest.h"

namespace marlow::test {

class TFindRowTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir FFolder;
  std::unique_ptr<TUiRecorder> FRecorder;
  std::unique_ptr<TfrmMain> W;
  QStringList FAnswers;  // what the questions for a row number or a text are answered, in order

  QAction& Action(const char* Name) { return *W->findChild<QAction*>(QString::fromLatin1(Name)); }
  TCsvGrid& Grid() { return *W->findChild<TCsvGrid*>(QStringLiteral("Grid")); }
  // The current cell as the file numbers it: row from 1, column from 0.
  QString CurrentCell() {
    const QModelIndex Current = Grid().currentIndex();
    return QString::number(W->Engine().FileRowOf(Current.row())) + QLatin1Char(':') +
           QString::number(Current.column()) + QLatin1Char('=') + Current.data().toString();
  }

 private slots:
  // 300 rows "i,ni" over pages of 256 bytes, so that every move crosses pages.
  void init() {
    FRecorder = std::make_unique<TUiRecorder>();
    TUiHooks::AskText = [this](QWidget*, const QString&, const QString&) {
      return FAnswers.isEmpty() ? QString() : FAnswers.takeFirst();
    };
    QByteArray Data = "Id,Name\n";
    for (int i = 1; i <= 300; ++i)
      Data += QByteArray::number(i) + ",n" + QByteArray::number(i) + "\n";
    W = std::make_unique<TfrmMain>();
    FRecorder->ChosenFiles = {WriteFixture(FFolder, QStringLiteral("rows.csv"), Data)};
    Action("actOpen").trigger();
    W->Engine().Reader().SetPageSize(256);
    W->findChild<QSpinBox*>(QStringLiteral("spEdit"))
        ->setMaximum(static_cast<int>(W->Engine().PageCount()));
    W->Engine().WaitForIndex();
  }
  void cleanup() {
    W.reset();
    FRecorder.reset();
  }

  void GoToRow() {
    const struct {
      const char* Answer;
      int64_t Row;  // 0: refused with Message
      const char* Message;
    } Cases[] = {
        {"150", 150, ""},
        {"1", 1, ""},
        {"300", 300, ""},
        {"0", 0, "Row 0 does not exist: rows count from 1"},
        {"301", 0, "Row 301 does not exist: the file has 300 rows"},
        {"abc", 0, "\"abc\" is not a row number"},
    };
    for (const auto& Case : Cases) {
      FRecorder->ErrorMessages.clear();
      FAnswers = {QString::fromLatin1(Case.Answer)};
      Action("actGotoRow").trigger();
      if (Case.Row == 0) {
        QCOMPARE(FRecorder->ErrorMessages, QStringList{QString::fromLatin1(Case.Message)});
        continue;
      }
      QCOMPARE(FRecorder->ErrorMessages, QStringList());
      QCOMPARE(W->Engine().Reader().LoadedPage(), W->Engine().PageOfRow(Case.Row));
      const QModelIndex Current = Grid().currentIndex();
      QCOMPARE(W->Engine().FileRowOf(Current.row()), Case.Row);
      QCOMPARE(W->GridModel().headerData(Current.row(), Qt::Vertical).toString(),
               QString::number(Case.Row));
      QCOMPARE(W->RowStatusText(),
               QStringLiteral("row ") + QString::number(Case.Row) + QStringLiteral(" of 300"));
    }
  }

  // With a filter on: the first passing row at or after the one asked for on its page, the
  // count of the whole file in the row panel.
  void GoToRowFiltered() {
    W->Engine().SetFilterText("Id > 100 AND Id < 200");
    Action("actFilterEnable").trigger();
    W->Engine().WaitForFilterCount();
    W->UpdateRowStatus();
    QVERIFY2(W->RowStatusText().endsWith(QStringLiteral("  99 pass the filter")),
             qPrintable(W->RowStatusText()));
    FAnswers = {QStringLiteral("120")};
    Action("actGotoRow").trigger();
    QCOMPARE(W->Engine().FileRowOf(Grid().currentIndex().row()), 120);
    FAnswers = {QStringLiteral("250")};
    Action("actGotoRow").trigger();
    QCOMPARE(FRecorder->Messages.last(),
             QStringLiteral("Row 250 and the rows after it on its page do not pass the filter"));
  }

  void FindNextAndPrevious() {
    FAnswers = {QStringLiteral("150")};
    Action("actGotoRow").trigger();
    FAnswers = {QStringLiteral("n2")};
    Action("actFind").trigger();
    QCOMPARE(CurrentCell(), QStringLiteral("200:1=n200"));
    Action("actFindNext").trigger();
    QCOMPARE(CurrentCell(), QStringLiteral("201:1=n201"));
    Action("actFindPrevious").trigger();
    Action("actFindPrevious").trigger();
    QCOMPARE(CurrentCell(), QStringLiteral("29:1=n29"));
    // One column, the letters folded.
    W->SetFindOptions(TFindOptions{"N30", 1, true});
    Action("actFindNext").trigger();
    QCOMPARE(CurrentCell(), QStringLiteral("30:1=n30"));
    W->SetFindOptions(TFindOptions{"30", 0, false});
    Action("actFindNext").trigger();
    QCOMPARE(CurrentCell(), QStringLiteral("130:0=130"));
    W->SetFindOptions(TFindOptions{"N30", 1, false});
    Action("actFindNext").trigger();
    QCOMPARE(FRecorder->Messages.last(), QStringLiteral("not found"));
    QCOMPARE(CurrentCell(), QStringLiteral("130:0=130"));
  }
};

static TRegisterTest<TFindRowTest> RegisterFindRowTest;

}  // namespace marlow::test

#include "test_findrow.moc"
