// Go to row, find and the row panel, driven through the window's actions with the questions
// answered by the test.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "engine/csvengine.h"
#include "ui/csvgrid.h"
#include "ui/csvgridmodel.h"
#include "ui/frm_filter.h"
#include "ui/frm_find.h"
#include "ui/frm_main.h"
#include "windowtest.h"

namespace marlow::test {

class TFindRowTest : public TWindowTest {
  Q_OBJECT

 private:
  QStringList FAnswers;  // what the questions for a row number or a text are answered, in order

  // The current cell as the file numbers it: row from 1, column from 0.
  QString CurrentCell() {
    const QModelIndex Current = Grid().currentIndex();
    return QString::number(W->Engine().FileRowOf(Current.row())) + QLatin1Char(':') +
           QString::number(Current.column()) + QLatin1Char('=') + Current.data().toString();
  }

  static QString Said(const TFindOptions& Options) {
    return QStringLiteral("%1|%2|%3")
        .arg(QString::fromStdString(Options.Text))
        .arg(Options.Column)
        .arg(Options.IgnoreCase ? "fold" : "case");
  }
  // Ctrl+F, the dialog answered with Options and closed by Find Next or Find Previous; what the
  // dialog showed when it opened.
  QString FindThroughDialog(const TFindOptions& Options, bool Forward = true) {
    QString Shown;
    FRecorder->OnDialog = [&](QDialog& Dialog) {
      auto* Find = qobject_cast<TfrmFind*>(&Dialog);
      if (!Find) qFatal("the find dialog was expected");
      Shown = Said(Find->Options());
      Find->findChild<QLineEdit*>(QStringLiteral("txtFind"))
          ->setText(QString::fromStdString(Options.Text));
      Find->findChild<QComboBox*>(QStringLiteral("combColumn"))
          ->setCurrentIndex(Options.Column + 1);
      Find->findChild<QCheckBox*>(QStringLiteral("chkMatchCase"))->setChecked(!Options.IgnoreCase);
      Find->findChild<QPushButton*>(Forward ? QStringLiteral("btnFindNext")
                                            : QStringLiteral("btnFindPrevious"))
          ->click();
      return Dialog.result();
    };
    Action("actFind").trigger();
    FRecorder->OnDialog = nullptr;
    return Shown;
  }

 private slots:
  // 300 rows "i,ni" over pages of 256 bytes, so that every move crosses pages.
  void init() {
    MakeWindow();
    TUiHooks::AskText = [this](QWidget*, const QString&, const QString&) {
      return FAnswers.isEmpty() ? QString() : FAnswers.takeFirst();
    };
    QByteArray Data = "Id,Name\n";
    for (int i = 1; i <= 300; ++i)
      Data += QByteArray::number(i) + ",n" + QByteArray::number(i) + "\n";
    FRecorder->ChosenFiles = {Fixture(QStringLiteral("rows.csv"), Data)};
    Action("actOpen").trigger();
    W->Engine().Reader().SetPageSize(256);
    Selector().setMaximum(static_cast<int>(W->Engine().PageCount()));
    W->Engine().WaitForIndex();
  }
  void cleanup() { DropWindow(); }

  // Commands started while a find runs (here from the events its progress lets through) wait
  // until it has ended: the match is shown, then Close runs, then Open.
  void CommandsWaitForTheFind() {
    FRecorder->RealWaits = true;
    W->SetFindOptions({"n299", -1, false});
    QTimer::singleShot(0, W.get(), [this] {
      Action("actClose").trigger();
      Action("actOpen").trigger();
      Action("actNextPage").trigger();
    });
    Action("actFindNext").trigger();
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
    QCOMPARE(FRecorder->Waits, QStringList{"Finding..."});
    QVERIFY(W->FileOpened());
    QCOMPARE(CurrentCell(), QStringLiteral("299:1=n299"));
    QCOMPARE(FRecorder->FileDialogsRun, 1);
    QTRY_COMPARE(FRecorder->FileDialogsRun, 2);
    QVERIFY(!W->FileOpened());
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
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

  // The row panel is true after every change: the current row's number under a filter, and no
  // count once a new filter text has failed and switched filtering off.
  void RowPanelFollowsTheFilter() {
    Action("actFirstPage").trigger();
    W->Engine().SetFilterText("Id > 10");
    Action("actFilterEnable").trigger();
    W->Engine().WaitForFilterCount();
    W->UpdateRowStatus();
    QCOMPARE(W->RowStatusText(), QStringLiteral("row 11 of 300  290 pass the filter"));
    Grid().FocusCell(1, 3);
    QCOMPARE(W->RowStatusText(), QStringLiteral("row 13 of 300  290 pass the filter"));
    FRecorder->OnDialog = [](QDialog& Dialog) {
      auto* Filter = qobject_cast<TfrmFilter*>(&Dialog);
      if (!Filter) qFatal("the filter dialog was expected");
      Filter->SetExpress("Nope > 1");
      Filter->Button1Click();
      return Dialog.result();
    };
    Action("actSetFilter").trigger();
    QCOMPARE(FRecorder->ErrorMessages.size(), 1);
    QVERIFY(!W->Engine().FilterEnabled());
    QVERIFY(!Action("actFilterEnable").isChecked());
    QCOMPARE(W->RowStatusText(), QStringLiteral("row 1 of 300"));
    QCOMPARE(W->GridModel().rowCount(), W->Engine().VisibleRowCount());
    QCOMPARE(CurrentCell(), QStringLiteral("1:0=1"));
  }

  // Find makes the cell found the current one, selects it alone, and marks every match on the
  // screen; a search that finds nothing, and a new file, take the marks away.
  void FindMarksTheMatches() {
    FAnswers = {QStringLiteral("150")};
    Action("actGotoRow").trigger();
    W->SetFindOptions({"n2", -1, false});
    Action("actFindNext").trigger();
    QCOMPARE(CurrentCell(), QStringLiteral("200:1=n200"));
    QCOMPARE(Grid().selectionModel()->selectedIndexes(), QModelIndexList{Grid().currentIndex()});
    const TCsvGridModel& Model = W->GridModel();
    int Marked = 0;
    for (int Row = 0; Row < Model.rowCount(); ++Row) {
      for (int Column = 0; Column < Model.columnCount(); ++Column) {
        const QModelIndex Index = Model.index(Row, Column);
        const bool Match = Index.data().toString().contains(QStringLiteral("n2"));
        QVERIFY2(Index.data(Qt::BackgroundRole).isValid() == Match,
                 qPrintable(Index.data().toString()));
        Marked += Match;
      }
    }
    QVERIFY(Marked > 1);
    W->SetFindOptions({"nothing like it", -1, false});
    Action("actFindNext").trigger();
    QVERIFY(!Model.Marking());
    W->SetFindOptions({"n2", 0, false});
    Action("actFindNext").trigger();
    QCOMPARE(FRecorder->Messages.last(), QStringLiteral("not found"));
    W->SetFindOptions({"2", 0, false});
    Action("actFindNext").trigger();
    QVERIFY(Model.Marking());
    QVERIFY(Model.index(Grid().currentIndex().row(), 0).data(Qt::BackgroundRole).isValid());
    QVERIFY(!Model.index(Grid().currentIndex().row(), 1).data(Qt::BackgroundRole).isValid());
    Action("actClose").trigger();
    QVERIFY(!Model.Marking());
  }

  void FindNextAndPrevious() {
    FAnswers = {QStringLiteral("150")};
    Action("actGotoRow").trigger();
    FindThroughDialog({"n2", -1, false});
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

  // Ctrl+F from row 150 with the column and the case chosen in the dialog, which opens with the
  // options used last; F3 goes on with them.
  void FindInOneColumnOrEvery() {
    const struct {
      TFindOptions Options;
      bool Forward;
      const char* Found;  // empty: "not found"
    } Cases[] = {
        {{"2", -1, false}, true, "152:0=152"},
        {{"2", 1, false}, true, "152:1=n152"},
        {{"n", 0, false}, true, ""},
        {{"N16", -1, false}, true, ""},
        {{"N16", -1, true}, true, "160:1=n160"},
        {{"N14", 1, true}, false, "149:1=n149"},
        {{"14", 0, true}, false, "149:0=149"},
    };
    for (const auto& Case : Cases) {
      const QString What = Said(Case.Options);
      FAnswers = {QStringLiteral("150")};
      Action("actGotoRow").trigger();
      const QString Before = CurrentCell();
      const QString Last = Said(W->FindOptions());
      FRecorder->Messages.clear();
      QCOMPARE(FindThroughDialog(Case.Options, Case.Forward), Last);
      QCOMPARE(Said(W->FindOptions()), What);
      if (*Case.Found) {
        QVERIFY2(CurrentCell() == QLatin1String(Case.Found),
                 qPrintable(What + ": " + CurrentCell()));
      } else {
        QVERIFY2(FRecorder->Messages == QStringList{"not found"}, qPrintable(What));
        QCOMPARE(CurrentCell(), Before);
      }
    }
    Action("actFindPrevious").trigger();
    QCOMPARE(CurrentCell(), QStringLiteral("148:0=148"));
    FRecorder->Messages.clear();
    // Cancelled: the options stay, nothing is searched.
    FRecorder->OnDialog = [](QDialog& Dialog) {
      Dialog.reject();
      return Dialog.result();
    };
    Action("actFind").trigger();
    QCOMPARE(Said(W->FindOptions()), QStringLiteral("14|0|fold"));
    QCOMPARE(CurrentCell(), QStringLiteral("148:0=148"));
    QCOMPARE(FRecorder->Messages, QStringList());
  }

  // A column chosen in one file is not carried to the next, which may not have it.
  void FindAfterOpeningAnotherFile() {
    W->SetFindOptions({"n7", 1, true});
    FRecorder->ChosenFiles = {WriteFixture(FFolder, QStringLiteral("one.csv"), "Only\nx\nn7\n")};
    Action("actOpen").trigger();
    Action("actFindNext").trigger();
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
    QCOMPARE(CurrentCell(), QStringLiteral("2:0=n7"));
    QCOMPARE(Said(W->FindOptions()), QStringLiteral("n7|-1|fold"));
  }
};

static TRegisterTest<TFindRowTest> RegisterFindRowTest;

}  // namespace marlow::test

#include "test_findrow.moc"
