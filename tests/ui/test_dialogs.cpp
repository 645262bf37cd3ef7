// The filter, find and define-header dialogs driven through their operations, and the secondary
// windows as designed.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <functional>

#include "csv/columns.h"
#include "engine/csvengine.h"
#include "engine/version.h"
#include "ui/data_module.h"
#include "ui/frm_About.h"
#include "ui/frm_CSVDSet.h"
#include "ui/frm_Ddatabasesetting.h"
#include "ui/frm_cellviewer.h"
#include "ui/frm_defineheader.h"
#include "ui/frm_filter.h"
#include "ui/frm_find.h"
#include "ui/frm_help.h"
#include "ui/frm_messycodefix.h"
#include "ui/frm_progress.h"
#include "uitest.h"

namespace marlow::test {

namespace {

// Builds a window from its form name, which is also the object name WindowsAsDesigned expects it
// to have. An unknown name gives null, and some callers use the result without testing it, so a
// form needs its line here before a test lists it.
std::unique_ptr<QWidget> MakeWindow(const QString& Form) {
  if (Form == "frmAbout") return std::make_unique<TfrmAbout>();
  if (Form == "frmProgress") return std::make_unique<TfrmProgress>();
  if (Form == "frmFilter") return std::make_unique<TfrmFilter>();
  if (Form == "frmFind") return std::make_unique<TfrmFind>();
  if (Form == "frmDefineHeader") return std::make_unique<TfrmDefineHeader>();
  if (Form == "frmCsvSet") return std::make_unique<TfrmCsvSet>();
  if (Form == "frmDataBaseSet") return std::make_unique<TfrmDataBaseSet>();
  if (Form == "frmMessyCodeFix") return std::make_unique<TfrmMessyCodeFix>();
  if (Form == "frmHelp") return std::make_unique<TfrmHelp>();
  if (Form == "frmCellViewer") return std::make_unique<TfrmCellViewer>();
  return nullptr;
}

// Finds a child of type T by object name at any depth. Because it returns a reference it has
// nothing to give back for a missing child, so it ends the whole test program with the name in the
// message rather than failing one test.
template <typename T>
T& Child(QObject& Parent, const char* Name) {
  T* Found = Parent.findChild<T*>(QString::fromLatin1(Name));
  if (!Found) qFatal("no child %s", Name);
  return *Found;
}

}  // namespace

// The tests work the dialogs through their real controls, found by object name. Where a test needs
// to act while a dialog is open, it sets FRecorder->OnDialog: the handler runs inside the call
// that shows the dialog, such as ShowFilter or Execute, and returns a dialog result. Results are
// then checked after that call has returned.
class TDialogsTest : public QObject {
  Q_OBJECT

 private:
  // One folder serves all tests of the class, and several of them write an ages.csv with different
  // rows. Each test therefore writes its own fixture just before opening it and must not count on
  // one left by another.
  QTemporaryDir FFolder;
  std::unique_ptr<TUiRecorder> FRecorder;

 private slots:
  // A fresh recorder for each test function and data row: OnDialog handlers capture the test's
  // locals by reference, so one must not outlive the test that set it.
  void init() { FRecorder = std::make_unique<TUiRecorder>(); }
  void cleanup() { FRecorder.reset(); }

  void AddCondition_data() {
    QTest::addColumn<QString>("Operator");
    QTest::addColumn<QString>("Value");
    QTest::addColumn<QString>("Condition");
    // The values must be streamed in the order of the addColumn calls above. Qt Test stores a
    // const char* as a QString, which is what the columns are declared as.
    const auto Row = [](const char* Name, const char* Operator, const char* Value,
                        const char* Condition) {
      QTest::newRow(Name) << Operator << Value << Condition;
    };
    // "=" is written without blanks around it, unlike the other operators, and the comparison is
    // exact, so the difference counts.
    Row("=", "=", "abc", "name=\"abc\"");
    Row("contains", "contains", "abc", "name like \"%abc%\"");
    Row("left contains", "left contains", "abc", "name like \"abc%\"");
    Row("right contains", "right contains", "abc", "name like \"%abc\"");
    Row(">", ">", "abc", "name > \"abc\"");
    Row("<", "<", "abc", "name < \"abc\"");
    Row(">=", ">=", "abc", "name >= \"abc\"");
    Row("<=", "<=", "abc", "name <= \"abc\"");
    Row("<>", "<>", "abc", "name <> \"abc\"");
    Row("like takes the pattern", "like", "a%c", "name like \"a%c\"");
    // Blanks after a comma are dropped from the list: "1, 7,42" becomes (1,7,42).
    Row("In", "In", "1, 7,42", "name In (1,7,42)");
    Row("In of one", "In", "7", "name In (7)");
    // In takes whole numbers without a sign. One bad item, be it a text, a gap or a minus, makes
    // the whole condition empty; the good items are not kept on their own. An operator that is not
    // known gives an empty condition too.
    Row("In of a text", "In", "1,a", "");
    Row("In with a gap", "In", "1,,2", "");
    Row("In of a negative number", "In", "-1", "");
    Row("any other text", "between", "abc", "");
    // An ordering compares a number as a number, not byte by byte as text.
    Row("> a whole number", ">", "5", "name > 5");
    // For the ordering operators a value goes unquoted when it is digits with at most one point,
    // optionally after a minus; the point may come first, as in .5.
    Row("< a decimal", "<", "2.5", "name < 2.5");
    Row(">= a negative number", ">=", "-40", "name >= -40");
    Row("<= a leading point", "<=", ".5", "name <= .5");
    // Equality and the like forms quote the value even when it is a number.
    Row("= keeps its quotes", "=", "5", "name=\"5\"");
    Row("contains keeps its quotes", "contains", "5", "name like \"%5%\"");
    // Near misses of a number stay quoted text: a second point, a trailing blank, or a point or
    // minus with no digit.
    Row("> two points", ">", "1.2.3", "name > \"1.2.3\"");
    Row("> a blank after", ">", "5 ", "name > \"5 \"");
    Row("> a point alone", ">", ".", "name > \".\"");
    Row("> a minus alone", ">", "-", "name > \"-\"");
  }

  void AddCondition() {
    QFETCH(QString, Operator);
    QFETCH(QString, Value);
    QFETCH(QString, Condition);
    QCOMPARE(QString::fromStdString(
                 TfrmFilter::AddCondition(Operator.toStdString(), "name", Value.toStdString())),
             Condition);
  }

  // The condition the dialog builds filters as it reads: "Age > 5" passes 30.
  void OrderingConditionFiltersByNumber() {
    const QString Path = WriteFixture(FFolder, "ages.csv", "Age\n30\n4\n7\n");
    TCSVEngine Engine;
    Engine.OpenFile(Path.toStdString(), true, 0);
    Engine.SetFilterText(TfrmFilter::AddCondition(">", "Age", "5"));
    Engine.SetFilterEnabled(true);
    // As numbers, 30 and 7 are above 5, which makes two rows. Compared as text "30" would sort
    // before "5", leaving just 7, so a count of 1 here means the value was quoted or compared byte
    // by byte.
    QCOMPARE(Engine.CountRows(), 2);
  }

  // Follows one filter dialog through its whole use: the engine's present filter is shown at the
  // start, the buttons and the memo then change the text, and Button1 accepts it. The file's
  // second column has a blank in its name, to show that the name goes into the condition unquoted.
  void FilterDialogComposes() {
    const QString Path = WriteFixture(FFolder, "cols.csv", "City,Full Name\nOslo,A B\n");
    TCSVEngine Engine;
    Engine.OpenFile(Path.toStdString(), true, 0);
    Engine.SetFilterText("City=\"Rome\"");
    TfrmFilter Dialog;
    QString ShownAtStart;
    // The memo is read inside the handler because that is the moment the user would first see it;
    // the handler then answers as if the dialog had been dismissed.
    FRecorder->OnDialog = [&](QDialog&) {
      ShownAtStart = Child<QPlainTextEdit>(Dialog, "memExpress").toPlainText();
      return static_cast<int>(QDialog::Rejected);
    };
    Dialog.ShowFilter(Engine);
    QCOMPARE(ShownAtStart, QStringLiteral("City=\"Rome\""));
    QVERIFY(!Dialog.Accepted());
    auto& Variables = Child<QListWidget>(Dialog, "VarList");
    QCOMPARE(Variables.count(), 2);
    QCOMPARE(Variables.item(1)->text(), QStringLiteral("Full Name"));

    auto& Value = Child<QLineEdit>(Dialog, "txtValue");
    auto& Operator = Child<QComboBox>(Dialog, "combOperator");
    QCOMPARE(Operator.currentText(), QStringLiteral("="));
    QCOMPARE(Operator.count(), 11);
    auto& Memo = Child<QPlainTextEdit>(Dialog, "memExpress");
    // Clears the Rome condition, so that the steps below start from an empty text.
    Dialog.SetExpress("");

    // One action and the complete text the dialog must hold after it.
    struct TStep {
      const char* What;
      std::function<void()> Do;
      std::string Express;
    };
    // The steps share one dialog and build on each other's text: OR appends to what "typing
    // replaces" left, and the NOT and bracket clicks append to that. Inserting or moving a step
    // changes what the later ones must expect.
    const TStep Steps[] = {
        {"Add without a column",
         [&] {
           Value.setText("x");
           Child<QPushButton>(Dialog, "btnAdd").click();
         },
         ""},
        {"Add without a value",
         [&] {
           Variables.setCurrentRow(0);
           Value.clear();
           Child<QPushButton>(Dialog, "btnAdd").click();
         },
         ""},
        {"AND on an empty text", [&] { Child<QPushButton>(Dialog, "btnAnd").click(); }, " AND "},
        {"typing replaces", [&] { Memo.setPlainText("a=\"1\""); }, "a=\"1\""},
        {"OR", [&] { Child<QPushButton>(Dialog, "btnOR").click(); }, "a=\"1\" OR "},
        {"NOT and brackets",
         [&] {
           Child<QPushButton>(Dialog, "btnNOT").click();
           Child<QPushButton>(Dialog, "btnLeftBracket").click();
           Child<QPushButton>(Dialog, "btnRightBracket").click();
         },
         "a=\"1\" OR NOT ()"},
        {"Add twice stands side by side",
         [&] {
           // Starts again from an empty text. Add puts nothing between two conditions, so a
           // joining AND or OR has to come from its own button.
           Dialog.SetExpress("");
           Variables.setCurrentRow(1);
           Operator.setCurrentText("contains");
           Value.setText("a\"b");
           Child<QPushButton>(Dialog, "btnAdd").click();
           Child<QPushButton>(Dialog, "btnAdd").click();
         },
         "Full Name like \"%a\"b%\"Full Name like \"%a\"b%\""},
        {"a typed line break is CR LF", [&] { Memo.setPlainText("a=\"1\"\nb=\"2\""); },
         "a=\"1\"\r\nb=\"2\""},
    };
    // Checked after every step, so a failure names the first step that went wrong and shows the
    // text it left.
    for (const TStep& Step : Steps) {
      Step.Do();
      QVERIFY2(Dialog.Express() == Step.Express,
               qPrintable(QString(Step.What) + ": " + QString::fromStdString(Dialog.Express())));
    }
    // The round trip of a line break: Express holds CR LF, the memo shows LF alone, and reading it
    // back gives CR LF again.
    Dialog.SetExpress("x=\"1\"\r\ny=\"2\"");
    QCOMPARE(Memo.toPlainText(), QStringLiteral("x=\"1\"\ny=\"2\""));
    QCOMPARE(Dialog.Express(), std::string("x=\"1\"\r\ny=\"2\""));
    Child<QPushButton>(Dialog, "Button1").click();
    QVERIFY(Dialog.Accepted());
  }

  // Under the memo the dialog tells whether the text would filter the page, as the user types,
  // and never keeps "ok" from closing it.
  void FilterDialogChecksAsTheUserTypes() {
    // Bob has no Age, which is what makes the strict and the lenient reading of "Age > 30" differ:
    // strictly his empty cell is an error, leniently he is left out and 34 and 41 pass, giving 2
    // of 3.
    const QString Path = WriteFixture(FFolder, "ages.csv", "Name,Age\nAnn,34\nBob,\nCy,41\n");
    TCSVEngine Engine;
    Engine.OpenFile(Path.toStdString(), true, 0);
    // The live check counts the rows of the page that is loaded, so a page must be there before
    // the dialog opens.
    Engine.GotoPage(0);
    Engine.LoadPage();
    Engine.SetFilterText("Name=\"Ann\"");
    TfrmFilter Dialog;
    auto& Memo = Child<QPlainTextEdit>(Dialog, "memExpress");
    auto& Lenient = Child<QCheckBox>(Dialog, "chkLenientNumbers");
    auto& Ok = Child<QPushButton>(Dialog, "Button1");
    struct TStep {
      const char* What;
      std::function<void()> Do;
      QString Shown;
      bool Failed;
    };
    // The steps run in order on one dialog. The lenient box stays ticked once set, which is why
    // LenientNumbers is still true at the end; an emptied text is no error and passes all three
    // rows.
    const TStep Steps[] = {
        {"typed", [&] { Memo.setPlainText("Age > 30"); }, "\"\" is not a valid number", true},
        {"lenient", [&] { Lenient.setChecked(true); }, "2 of the 3 rows of this page pass", false},
        {"no such column", [&] { Memo.setPlainText("Town=\"Oslo\""); },
         "Express KeyWord Error:Town", true},
        {"cut short", [&] { Memo.setPlainText("Name="); }, "Express KeyWord Error:=", true},
        {"emptied", [&] { Memo.setPlainText(""); }, "3 of the 3 rows of this page pass", false},
    };
    QString AtStart;
    // Failures are gathered here and compared after the dialog is done: the QVERIFY macros return
    // without a value on failure, which a handler that returns an int cannot do.
    QStringList Wrong;
    FRecorder->OnDialog = [&](QDialog&) {
      AtStart = Dialog.CheckText();
      for (const TStep& Step : Steps) {
        Step.Do();
        // The check waits for a pause in the typing.
        if (!QTest::qWaitFor([&] { return Dialog.CheckText() == Step.Shown; }, 5000) ||
            Dialog.CheckFailed() != Step.Failed || !Ok.isEnabled())
          Wrong << QString(Step.What) + ": " + Dialog.CheckText();
      }
      // Clicks OK on a text that names no column of the file, to show that a failing text is still
      // accepted and handed back.
      Memo.setPlainText("Town=1");
      Ok.click();
      return Dialog.result();
    };
    Dialog.ShowFilter(Engine);
    QCOMPARE(Wrong, QStringList());
    QCOMPARE(AtStart, QStringLiteral("1 of the 3 rows of this page pass"));
    QVERIFY(Dialog.Accepted());
    QCOMPARE(Dialog.Express(), std::string("Town=1"));
    QVERIFY(Dialog.LenientNumbers());
    // The check changed nothing in the engine.
    QVERIFY(!Engine.LenientNumbers());
    // All three rows are still visible: neither the checks nor the accepted dialog applied a
    // filter to the engine.
    QCOMPARE(Engine.VisibleRowCount(), 3);
  }

  // The builder shows what Add would append, or why it would append nothing.
  void FilterDialogShowsTheCondition() {
    // Walks the label through what Add needs, in the order it asks: first a column, then a value,
    // then a value that suits the operator.
    const QString Path = WriteFixture(FFolder, "ids.csv", "Id,Name\n1,Ann\n");
    TCSVEngine Engine;
    Engine.OpenFile(Path.toStdString(), true, 0);
    TfrmFilter Dialog;
    Dialog.ShowFilter(Engine);
    auto& Variables = Child<QListWidget>(Dialog, "VarList");
    auto& Operator = Child<QComboBox>(Dialog, "combOperator");
    auto& Value = Child<QLineEdit>(Dialog, "txtValue");
    // A reference to the live label, so each comparison below reads the text as it stands after
    // the change just made.
    const auto& Shown = Child<QLabel>(Dialog, "lblCondition");
    QCOMPARE(Shown.text(), QStringLiteral("Add: choose a column first"));
    Variables.setCurrentRow(0);
    QCOMPARE(Shown.text(), QStringLiteral("Add: type a value"));
    Operator.setCurrentText("In");
    Value.setText("3, 5");
    QCOMPARE(Shown.text(), QStringLiteral("Add appends: Id In (3,5)"));
    // "3, x" is refused for In but is a plain text to "<>", so changing the operator alone turns
    // the refusal into a condition. The label must follow the operator as well as the value.
    Value.setText("3, x");
    QVERIFY2(Shown.text().contains("whole numbers"), qPrintable(Shown.text()));
    Operator.setCurrentText("<>");
    QCOMPARE(Shown.text(), QStringLiteral("Add appends: Id <> \"3, x\""));
    // From here the test presses Add itself and compares the result with what the label promised
    // for the same input.
    Dialog.SetExpress("");
    Operator.setCurrentText("In");
    Value.setText("3,5");
    Child<QPushButton>(Dialog, "btnAdd").click();
    QCOMPARE(Dialog.Express(), std::string("Id In (3,5)"));
    // Enter in the value box adds the condition and leaves the dialog open.
    Dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Dialog));
    // The joining AND goes in first, so that the condition added by Enter reads as the second
    // half. Key events need a shown window, hence the wait above.
    Dialog.btnAndClick();
    Value.setText("7");
    QTest::keyClick(&Value, Qt::Key_Return);
    QCOMPARE(Dialog.Express(), std::string("Id In (3,5) AND Id In (7)"));
    QVERIFY(Dialog.isVisible());
    QVERIFY(!Dialog.Accepted());
  }

  // The live check tests a large page a slice at a time between the window's events, and an
  // edit drops a check under way rather than wait for it.
  void FilterCheckNeverHoldsUpTyping() {
    // Twenty thousand rows, 0 to 19999, on one page: more than a single slice of the check gets
    // through, which the first assertion depends on. If the slice ever grows past that, this count
    // must grow with it.
    QByteArray Rows = "n\n";
    for (int Row = 0; Row < 20000; ++Row) Rows += QByteArray::number(Row) + '\n';
    const QString Path = WriteFixture(FFolder, "many.csv", Rows);
    TCSVEngine Engine;
    Engine.OpenFile(Path.toStdString(), true, 0);
    Engine.GotoPage(0);
    Engine.LoadPage();
    TfrmFilter Dialog;
    auto& Memo = Child<QPlainTextEdit>(Dialog, "memExpress");
    bool RunningAfterOneSlice = false;
    bool DroppedByAnEdit = false;
    QString Final;
    FRecorder->OnDialog = [&](QDialog&) {
      Memo.setPlainText("n > 9999");
      // Called directly so that the first slice runs now, without waiting for the pause in typing.
      // No event is processed between this line and the edit below, so the check cannot go on in
      // the meantime.
      Dialog.CheckExpress();
      RunningAfterOneSlice =
          Dialog.CheckRunning() && Dialog.CheckText().startsWith(QStringLiteral("Checking"));
      Memo.setPlainText("n > 19990");
      // Read straight after the edit, with no event loop in between: the old check has to be
      // dropped by the edit itself and not by a later timer.
      DroppedByAnEdit = !Dialog.CheckRunning();
      // The numbers above 19990 are 19991 to 19999, nine rows. Waiting for that text also shows
      // that the dropped check did not report its own, much larger count.
      if (!QTest::qWaitFor([&] { return Dialog.CheckText().startsWith(QStringLiteral("9 of")); },
                           10000))
        qWarning("the check did not end");
      Final = Dialog.CheckText();
      return static_cast<int>(QDialog::Rejected);
    };
    Dialog.ShowFilter(Engine);
    QVERIFY(RunningAfterOneSlice);
    QVERIFY(DroppedByAnEdit);
    QCOMPARE(Final, QStringLiteral("9 of the 20000 rows of this page pass"));
    QVERIFY(!Dialog.CheckRunning());
  }

  // With no file open there are no columns to choose, so Add has nothing to build on and leaves
  // the text empty even with a value typed.
  void FilterDialogWithoutFile() {
    TCSVEngine Engine;
    TfrmFilter Dialog;
    Dialog.ShowFilter(Engine);
    QCOMPARE(Child<QListWidget>(Dialog, "VarList").count(), 0);
    Child<QLineEdit>(Dialog, "txtValue").setText("v");
    Child<QPushButton>(Dialog, "btnAdd").click();
    QCOMPARE(Dialog.Express(), std::string());
  }

  // The find dialog shows the options it is given over the file's columns and, closed by a
  // find button, hands back what the controls then say; otherwise the options stay as they were.
  void FindDialogFillsAndReturns() {
    const QStringList Columns = {"Id", "Name", "City"};
    // Flattens the options into one string so that a case can be compared and printed at once: the
    // text "abc", column 1 and IgnoreCase true read "abc|1|fold".
    const auto Said = [](const TFindOptions& Options) {
      return QStringLiteral("%1|%2|%3")
          .arg(QString::fromStdString(Options.Text))
          .arg(Options.Column)
          .arg(Options.IgnoreCase ? "fold" : "case");
    };
    // TFindOptions is filled as text, column, IgnoreCase. The tick box says the opposite of the
    // last one, so folded options show a 0 for Match case. Forward is compared for accepted cases
    // alone; the value given in the others has no effect.
    const struct {
      const char* What;
      TFindOptions Given;
      const char* Shown;  // the text, the column chosen, whether Match case is ticked
      std::function<void(TfrmFind&)> Do;
      bool Accepted;
      bool Forward;
      TFindOptions Returned;
    } Cases[] = {
        {"one column, folded, to every column and matching case, backwards",
         {"abc", 1, true},
         "abc|Name|0",
         [&](TfrmFind& Dialog) {
           // The combo box lists "All columns" before the file's own, so its index is the column
           // plus one: index 0 gives column -1 and, in the next case, index 3 gives column 2,
           // City.
           Child<QComboBox>(Dialog, "combColumn").setCurrentIndex(0);
           Child<QCheckBox>(Dialog, "chkMatchCase").setChecked(true);
           Child<QPushButton>(Dialog, "btnFindPrevious").click();
         },
         true,
         false,
         {"abc", -1, false}},
        {"every column to the last one, folded, forwards",
         {"x", -1, false},
         "x|All columns|1",
         [&](TfrmFind& Dialog) {
           Child<QComboBox>(Dialog, "combColumn").setCurrentIndex(3);
           Child<QCheckBox>(Dialog, "chkMatchCase").setChecked(false);
           Child<QLineEdit>(Dialog, "txtFind").setText("Oslo");
           Child<QPushButton>(Dialog, "btnFindNext").click();
         },
         true,
         true,
         {"Oslo", 2, true}},
        {"a column this file lacks shows as every column; cancelled",
         {"x", 7, false},
         "x|All columns|1",
         [&](TfrmFind& Dialog) { Child<QPushButton>(Dialog, "btnCancel").click(); },
         false,
         true,
         {"x", 7, false}},
        {"an empty text does not close the dialog",
         {"x", 0, false},
         "x|Id|1",
         [&](TfrmFind& Dialog) {
           // Both find buttons are tried with the empty text, one by a click and one through its
           // handler. The options keep their "x" because a dialog that was not accepted must not
           // write to them.
           Child<QLineEdit>(Dialog, "txtFind").clear();
           Child<QPushButton>(Dialog, "btnFindNext").click();
           Dialog.btnFindPreviousClick();
         },
         false,
         true,
         {"x", 0, false}},
    };
    // Every case gets its own dialog, so no text, tick or result is left from the case before.
    for (const auto& Case : Cases) {
      TfrmFind Dialog;
      QString Shown;
      QStringList Listed;
      // Records what the controls show before the case touches them, then returns the result its
      // clicks have set on the dialog.
      FRecorder->OnDialog = [&](QDialog&) {
        auto& Column = Child<QComboBox>(Dialog, "combColumn");
        Shown = QStringLiteral("%1|%2|%3")
                    .arg(Child<QLineEdit>(Dialog, "txtFind").text(), Column.currentText())
                    .arg(Child<QCheckBox>(Dialog, "chkMatchCase").isChecked());
        for (int Item = 0; Item < Column.count(); ++Item) Listed << Column.itemText(Item);
        Case.Do(Dialog);
        return Dialog.result();
      };
      // Execute works on a copy. Comparing it afterwards shows both that an accepted dialog writes
      // the options and that a cancelled one leaves them, even a column 7 that the file does not
      // have.
      TFindOptions Options = Case.Given;
      const bool Accepted = Dialog.Execute(Options, Columns);
      QVERIFY2(Shown == Case.Shown, qPrintable(QString(Case.What) + ": " + Shown));
      QVERIFY2(Listed == QStringList({"All columns", "Id", "Name", "City"}), Case.What);
      QVERIFY2(Accepted == Case.Accepted, Case.What);
      QVERIFY2(!Accepted || Dialog.Forward() == Case.Forward, Case.What);
      QVERIFY2(Said(Options) == Said(Case.Returned),
               qPrintable(QString(Case.What) + ": " + Said(Options)));
    }
  }

  // The names typed are the dialog's until OK: a name typed letter by letter is one rename, a
  // name on its way past another column's ("Country" on the way to "Countryside") stops nothing,
  // and an empty or taken name keeps OK disabled and says why. Names may trade places.
  void DefineHeaderRenamesOnOk() {
    TColumns Columns;
    for (const char* Name : {"Name", "City", "Country"}) Columns.AddColumn(Name);
    TfrmDefineHeader Dialog;
    Dialog.ShowColumns(Columns);
    auto& List = Child<QListWidget>(Dialog, "lstColumn");
    auto& Edit = Child<QLineEdit>(Dialog, "txtColumnName");
    auto& Ok = Child<QPushButton>(Dialog, "Button2");
    // The first column is selected at the start, its name in the box.
    QCOMPARE(List.currentRow(), 0);
    QCOMPARE(Edit.text(), QStringLiteral("Name"));
    // The names in Columns itself, joined for comparison. They must stay "Name|City|Country"
    // through every step until OK is clicked.
    const auto Held = [&] {
      QStringList Names;
      for (int32_t Column = 0; Column < Columns.Count(); ++Column)
        Names << QString::fromStdString(Columns.At(Column).Name());
      return Names.join('|');
    };
    // The names as the dialog's list shows them, which do change with the typing.
    const auto Entries = [&] {
      QStringList Names;
      for (int Row = 0; Row < List.count(); ++Row) Names << List.item(Row)->text();
      return Names.join('|');
    };
    // The steps work on one dialog and each starts from the names the one before left. Problem is
    // compared in full, so the wording of the messages is part of what is tested.
    const struct {
      const char* What;
      std::function<void()> Do;
      const char* Entries;
      const char* Problem;  // empty: OK is enabled
    } Steps[] = {
        {"typing with nothing selected",
         [&] {
           // Without a selected column the typed text belongs to none, so the list must not
           // change.
           List.clearSelection();
           Edit.setText("Other");
         },
         "Name|City|Country", ""},
        {"selecting fills the box", [&] { List.setCurrentRow(1); }, "Name|City|Country", ""},
        {"typed over, letter by letter",
         [&] {
           Edit.selectAll();
           // Typed key by key on purpose: after seven letters the box reads "Country", the third
           // column's name, and the rest of the letters must still arrive.
           QTest::keyClicks(&Edit, "Countryside");
         },
         "Name|Countryside|Country", ""},
        {"cleared", [&] { Edit.clear(); }, "Name||Country", "A column needs a name."},
        {"blanks alone", [&] { Edit.setText("  "); }, "Name|  |Country", "A column needs a name."},
        {"another column's name in other case", [&] { Edit.setText("nAME"); }, "Name|nAME|Country",
         "Column Exists! Another column is named \"nAME\"."},
        {"its own name in other case", [&] { Edit.setText("CITY"); }, "Name|CITY|Country", ""},
        {"the name of a column being renamed", [&] { Edit.setText("Name"); }, "Name|Name|Country",
         "Column Exists! Another column is named \"Name\"."},
        {"the column in the way selected", [&] { List.setCurrentRow(0); }, "Name|Name|Country",
         "Column 2: Column Exists! Another column is named \"Name\"."},
        {"moved out of the way", [&] { Edit.setText("City"); }, "City|Name|Country", ""},
    };
    // List, message, OK button and the untouched columns are checked together after each step, so
    // the button cannot drift from the message that explains it.
    for (const auto& Step : Steps) {
      Step.Do();
      const QString Said = Entries() + " / " + Dialog.Problem();
      QVERIFY2(Entries() == Step.Entries && Dialog.Problem() == Step.Problem,
               qPrintable(QString(Step.What) + ": " + Said));
      QVERIFY2(Ok.isEnabled() == QString(Step.Problem).isEmpty(), Step.What);
      QVERIFY2(Held() == "Name|City|Country", qPrintable(QString(Step.What) + ": " + Held()));
    }
    QCOMPARE(Edit.text(), QStringLiteral("City"));
    // The pending names trade places: the first column becomes City and the second Name. Applied
    // one at a time through the duplicate check, the first rename would meet the City still held
    // by the second column.
    Ok.click();
    QCOMPARE(Dialog.result(), static_cast<int>(QDialog::Accepted));
    QCOMPARE(Held(), QStringLiteral("City|Name|Country"));
    // Lookup by name must follow the swap and ignore case. Three keys for three columns shows that
    // none was lost and no old one stayed behind.
    QCOMPARE(Columns.FindColumn("city"), &Columns.Items(0));
    QCOMPARE(Columns.FindColumn("NAME"), &Columns.Items(1));
    QCOMPARE(Columns.KeyCount(), 3);
    QVERIFY(FRecorder->Messages.isEmpty());
  }

  // Cancel, Escape and the close box leave every name as it was.
  void DefineHeaderCancelChangesNothing() {
    for (const char* How : {"Cancel", "Escape"}) {
      TColumns Columns;
      for (const char* Name : {"Name", "City"}) Columns.AddColumn(Name);
      TfrmDefineHeader Dialog;
      // The rename is typed while the dialog is open and then dropped, either by the Cancel button
      // or by reject, which is what QDialog calls for Escape.
      FRecorder->OnDialog = [&](QDialog&) {
        Child<QListWidget>(Dialog, "lstColumn").setCurrentRow(1);
        Child<QLineEdit>(Dialog, "txtColumnName").setText("Town");
        if (QString(How) == "Cancel") {
          Child<QPushButton>(Dialog, "btnCancel").click();
        } else {
          Dialog.reject();
        }
        return Dialog.result();
      };
      Dialog.ShowColumns(Columns);
      QCOMPARE(Dialog.result(), static_cast<int>(QDialog::Rejected));
      QCOMPARE(QString::fromStdString(Columns.At(1).Name()), QStringLiteral("City"));
      // Looks the typed name up as well, since a name could have reached the lookup without
      // showing in the column.
      QVERIFY(Columns.FindColumn("Town") == nullptr);
    }
  }

  // Selecting by mouse fills the box as the arrow keys do, so the next keystroke edits the
  // clicked column's name, not the one selected before.
  void DefineHeaderClickFillsTheBox() {
    // Goes to the third column by keyboard and then to the second by mouse. If the click did not
    // fill the box, the X typed later would end up in a name that began as "Country".
    TColumns Columns;
    for (const char* Name : {"Name", "City", "Country"}) Columns.AddColumn(Name);
    TfrmDefineHeader Dialog;
    Dialog.ShowColumns(Columns);
    Dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Dialog));
    auto& List = Child<QListWidget>(Dialog, "lstColumn");
    auto& Edit = Child<QLineEdit>(Dialog, "txtColumnName");
    List.setFocus();
    List.setCurrentRow(0);
    QTest::keyClick(&List, Qt::Key_Down);
    QTest::keyClick(&List, Qt::Key_Down);
    QCOMPARE(Edit.text(), QStringLiteral("Country"));
    // The click goes to the viewport, since visualItemRect gives its coordinates.
    QTest::mouseClick(List.viewport(), Qt::LeftButton, Qt::NoModifier,
                      List.visualItemRect(List.item(1)).center());
    QCOMPARE(List.currentRow(), 1);
    QCOMPARE(Edit.text(), QStringLiteral("City"));
    // Puts the caret behind the name, so that the X is appended to it and does not replace or
    // split it.
    QTest::keyClick(&Edit, Qt::Key_End);
    QTest::keyClicks(&Edit, "X");
    QCOMPARE(List.item(1)->text(), QStringLiteral("CityX"));
    // The list already shows the new name while the column keeps the old one until the dialog is
    // accepted.
    QCOMPARE(QString::fromStdString(Columns.Items(1).Name()), QStringLiteral("City"));
    // Enter is OK.
    QTest::keyClick(&Edit, Qt::Key_Return);
    QCOMPARE(QString::fromStdString(Columns.Items(1).Name()), QStringLiteral("CityX"));
    QCOMPARE(QString::fromStdString(Columns.Items(2).Name()), QStringLiteral("Country"));
    QVERIFY(FRecorder->Messages.isEmpty());
  }

  // A part's name keeps its start and its end (the part number and extension) however long it
  // is, and the tool tip holds the whole path.
  void ProgressNamesThePart_data() {
    QTest::addColumn<QString>("Name");
    QTest::addColumn<bool>("Whole");
    QTest::newRow("a usual name") << "split-export_Part12.csv" << true;
    QTest::newRow("a long name")
        << "installed-package-records-of-the-whole-estate-exported-in-parts_Part12.csv" << false;
  }
  // The tool tip is compared for both names, while the label itself must be whole for the short
  // one and shortened in the middle for the long one.
  void ProgressNamesThePart() {
    QFETCH(QString, Name);
    QFETCH(bool, Whole);
    TfrmProgress Progress;
    const QString Path = QStringLiteral("/srv/exports/") + Name;
    Progress.SetFileName(Path);
    const auto& Label = Child<QLabel>(Progress, "labName");
    QCOMPARE(Label.toolTip(), Path);
    if (Whole) {
      QCOMPARE(Label.text(), Name);
    } else {
      // U+2026 is the ellipsis character. Together the three checks place it between the start of
      // the name and the part number.
      QVERIFY2(Label.text().contains(QChar(0x2026)), qPrintable(Label.text()));
      QVERIFY2(Label.text().endsWith(QStringLiteral("_Part12.csv")), qPrintable(Label.text()));
      QVERIFY2(Label.text().startsWith(QStringLiteral("installed-package")),
               qPrintable(Label.text()));
    }
    // Holds for either name: the label has to end to the left of the bar, so a long name cannot
    // push into it.
    QVERIFY(Label.geometry().right() < Child<QProgressBar>(Progress, "pBar").x());
  }

  // The window's own wait with progress (the recorder's stands in for it elsewhere), polling a
  // pass: it ends when the poll says so, or once the user has cancelled, here from within it.
  void WaitWithProgressEndsOrIsCancelled() {
    TUiHooks::Reset();
    QWidget Owner;
    int Steps = 0;
    // The poll returns 40 twice and -1 on its third call. The negative value ends the wait, which
    // then counts as finished and returns true.
    QVERIFY(WaitPolling(&Owner, "Counting rows...", [&Steps] { return ++Steps < 3 ? 40 : -1; }));
    QCOMPARE(Steps, 3);
    // Its Cancel button, and Escape, which closes the window.
    using TCancel = void (QProgressDialog::*)();
    // Both ways out are stored as pointers to members of QProgressDialog, so that one loop body
    // can call either on the window it finds.
    for (const TCancel Cancel : {TCancel(&QProgressDialog::cancel), TCancel(&QDialog::reject)}) {
      Steps = 0;
      QString Shown;
      QVERIFY(!WaitPolling(&Owner, "Counting rows...", [&] {
        // The wait makes its window a child of Owner, which is how the poll can find it from
        // inside.
        auto* Progress = Owner.findChild<QProgressDialog*>();
        if (!Progress) qFatal("the progress window was expected");
        Shown = Progress->labelText();
        // Its button has a mnemonic, as every dialog button does.
        if (const auto* Button = Progress->findChild<QPushButton*>())
          Shown += QStringLiteral("|") + Button->text();
        // Cancels during the first poll. That call still returns 10, yet the poll must not run
        // again, so Steps ends at 1 and the wait returns false.
        if (Steps == 0) (Progress->*Cancel)();
        return ++Steps < 3 ? 10 : -1;
      }));
      QCOMPARE(Steps, 1);
      QCOMPARE(Shown, QStringLiteral("Counting rows...|&Cancel"));
    }
  }

  // With no columns the list is empty and nothing is selected; typing in the box must then pass
  // without a message.
  void DefineHeaderWithoutFile() {
    TColumns Columns;
    TfrmDefineHeader Dialog;
    Dialog.ShowColumns(Columns);
    QCOMPARE(Child<QListWidget>(Dialog, "lstColumn").count(), 0);
    Child<QLineEdit>(Dialog, "txtColumnName").setText("x");
    QVERIFY(FRecorder->Messages.isEmpty());
  }

  // Every window opens at a size that fits a 1280 x 800 screen at scale 2 (640 x 400 less the
  // frame), and each that is shown can be resized.
  void WindowsAsDesigned_data() {
    QTest::addColumn<QString>("Form");
    QTest::addColumn<QString>("Caption");
    QTest::addColumn<QSize>("Size");
    QTest::addColumn<bool>("FixedSize");
    QTest::newRow("about") << "frmAbout"
                           << "about" << QSize(389, 263) << false;
    QTest::newRow("progress") << "frmProgress"
                              << "Progress" << QSize(600, 55) << false;
    QTest::newRow("filter") << "frmFilter"
                            << "filter condition" << QSize(560, 360) << false;
    QTest::newRow("find") << "frmFind"
                          << "Find" << QSize(420, 150) << false;
    QTest::newRow("define header") << "frmDefineHeader"
                                   << "Define Header" << QSize(480, 340) << false;
    QTest::newRow("csv setting") << "frmCsvSet"
                                 << "csv setting" << QSize(600, 344) << false;
    QTest::newRow("database setting") << "frmDataBaseSet"
                                      << "frmDataBaseSet" << QSize(600, 360) << false;
    QTest::newRow("messy code fix") << "frmMessyCodeFix"
                                    << "Messy code fix" << QSize(600, 246) << false;
  }

  // Checks each window as its constructor leaves it, before it is shown: name, caption and exact
  // size. A change to a form's size has to be made in the rows above as well.
  void WindowsAsDesigned() {
    QFETCH(QString, Form);
    QFETCH(QString, Caption);
    QFETCH(QSize, Size);
    QFETCH(bool, FixedSize);
    std::unique_ptr<QWidget> Window = MakeWindow(Form);
    QVERIFY(Window);
    QCOMPARE(Window->objectName(), Form);
    QCOMPARE(Window->windowTitle(), Caption);
    QCOMPARE(Window->size(), Size);
    // 620 x 370 is the 640 x 400 of the scaled screen less 20 and 30 for the frame. It guards the
    // rows themselves, so that a larger size cannot be allowed just by editing a number.
    QVERIFY(Size.width() <= 620 && Size.height() <= 370);
    // A window is of fixed size when its smallest and largest sizes are equal.
    QCOMPARE(Window->minimumSize() == Window->maximumSize(), FixedSize);
    QVERIFY(!Window->isVisible());
  }

  // The windows the user sees, at their smallest: each fits the screen at scale 2, and every
  // text in it shows whole, the live check's longest messages included.
  void ShownWindowsFitAndShowEveryText_data() {
    QTest::addColumn<QString>("Form");
    for (const char* Form : {"frmAbout", "frmProgress", "frmFilter", "frmFind", "frmDefineHeader",
                             "frmHelp", "frmCellViewer"})
      QTest::newRow(Form) << Form;
  }

  // Two forms are first brought into the state with their longest message; then the window is
  // shrunk as far as it goes, and each visible label and button is measured there.
  void ShownWindowsFitAndShowEveryText() {
    QFETCH(QString, Form);
    const QString Path = WriteFixture(FFolder, "ages.csv", "Name,Age\nAnn,34\n");
    TCSVEngine Engine;
    Engine.OpenFile(Path.toStdString(), true, 0);
    Engine.GotoPage(0);
    Engine.LoadPage();
    std::unique_ptr<QWidget> Window = MakeWindow(Form);
    // The filter needs the engine's columns and loaded page before its check has anything to work
    // on.
    if (auto* Filter = qobject_cast<TfrmFilter*>(Window.get())) {
      Filter->ShowFilter(Engine);
      // A parse error names the rest of the text: a message of many words.
      Filter->SetExpress(
          "Name=\"Ann\" @ and then a long tail of words that the message repeats as it was "
          "typed, long enough to need more than one line of the dialog at its smallest");
      // Run directly, since there is no need to wait for the typing pause; a text that does not
      // parse fails at once.
      Filter->CheckExpress();
      QVERIFY(Filter->CheckFailed());
    }
    if (auto* Header = qobject_cast<TfrmDefineHeader*>(Window.get())) {
      Header->ShowColumns(Engine.Reader().Columns());
      Child<QListWidget>(*Header, "lstColumn").setCurrentRow(0);
      // "AGE" collides with the file's second column, Age, because names are compared without
      // case. That brings up the message about a taken name.
      Child<QLineEdit>(*Header, "txtColumnName").setText("AGE");
      QVERIFY(!Header->Problem().isEmpty());
    }
    const QSize Screen(620, 370);
    QVERIFY2(
        Window->width() <= Screen.width() && Window->height() <= Screen.height(),
        qPrintable(QStringLiteral("opens at %1x%2").arg(Window->width()).arg(Window->height())));
    Window->show();
    QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
    // The smallest size the window can be given is, in each direction, the larger of what its
    // layout asks for and what the form has set.
    const QSize Least = Window->minimumSizeHint().expandedTo(Window->minimumSize());
    QVERIFY2(Least.width() <= Screen.width() && Least.height() <= Screen.height(),
             qPrintable(QStringLiteral("at least %1x%2").arg(Least.width()).arg(Least.height())));
    QVERIFY(Window->maximumSize().width() > Least.width());
    Window->resize(Least);
    // Places the children for the new size now, so that the measurements below do not read
    // positions from before the resize.
    Window->layout()->activate();
    for (QLabel* Label : Window->findChildren<QLabel*>()) {
      if (!Label->isVisible() || Label->text().isEmpty()) continue;
      // A wrapped label is whole when it is tall enough for its text at its present width, any
      // other when it is as wide as its size hint. A label whose horizontal policy is Ignored has
      // declared that it may be narrower, so its width is not held against it.
      const bool Whole = Label->wordWrap()
                             ? Label->height() >= Label->heightForWidth(Label->width())
                             : Label->width() >= Label->sizeHint().width() ||
                                   Label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored;
      QVERIFY2(Whole, qPrintable(Label->objectName() + ": " + Label->text()));
      // A label's geometry is relative to its parent, which may be a nested widget, so it is moved
      // into the window's coordinates before the comparison.
      QVERIFY2(Window->rect().contains(Label->geometry().translated(
                   Label->parentWidget()->mapTo(Window.get(), QPoint(0, 0)))),
               qPrintable(Label->objectName()));
    }
    // QAbstractButton takes in check boxes along with push buttons. Hidden ones are passed over,
    // as they have no place on the screen.
    for (QAbstractButton* Button : Window->findChildren<QAbstractButton*>()) {
      if (!Button->isVisible()) continue;
      QVERIFY2(Button->width() >= Button->sizeHint().width(), qPrintable(Button->objectName()));
      const QRect Place(Button->mapTo(Window.get(), QPoint(0, 0)), Button->size());
      QVERIFY2(Window->rect().contains(Place), qPrintable(Button->objectName()));
    }
  }

  // Every button of a window the user sees has a mnemonic, none the same within its window.
  void EveryButtonHasAMnemonic() {
    // The windows are not shown here, so hidden buttons count too. A button that becomes visible
    // later cannot bring in a key that is already taken.
    for (const char* Form : {"frmAbout", "frmProgress", "frmFilter", "frmFind", "frmDefineHeader",
                             "frmHelp", "frmCellViewer"}) {
      std::unique_ptr<QWidget> Window = MakeWindow(Form);
      QStringList Keys;
      for (QAbstractButton* Button : Window->findChildren<QAbstractButton*>()) {
        // Takes the first ampersand that is not followed by another, since a doubled one stands
        // for the character itself. "&Cancel" gives "c"; the key is lowered because Alt with a
        // letter does not depend on case.
        const QRegularExpressionMatch Mnemonic =
            QRegularExpression(QStringLiteral("&([^&])")).match(Button->text());
        QVERIFY2(Mnemonic.hasMatch(), qPrintable(QString(Form) + ": " + Button->text()));
        const QString Key = Mnemonic.captured(1).toLower();
        QVERIFY2(!Keys.contains(Key), qPrintable(QString(Form) + ": " + Button->text()));
        Keys << Key;
      }
    }
  }

  // Tab goes through a dialog in the order of its layout.
  void TabFollowsTheLayout_data() {
    QTest::addColumn<QString>("Form");
    QTest::addColumn<QStringList>("Order");
    // Only the widgets whose order matters are named. Others, such as the operator buttons of the
    // filter, may come between them without failing the test.
    QTest::newRow("filter") << "frmFilter" << QStringList{"VarList",    "combOperator", "txtValue",
                                                          "memExpress", "Button1",      "Button2"};
    QTest::newRow("define header")
        << "frmDefineHeader" << QStringList{"lstColumn", "txtColumnName", "Button2", "btnCancel"};
  }

  void TabFollowsTheLayout() {
    QFETCH(QString, Form);
    QFETCH(QStringList, Order);
    std::unique_ptr<QWidget> Window = MakeWindow(Form);
    if (auto* Header = qobject_cast<TfrmDefineHeader*>(Window.get())) {
      TColumns Columns;
      Columns.AddColumn("Name");
      Header->ShowColumns(Columns);
    }
    Window->show();
    Window->activateWindow();
    // Tab moves the focus of the active window, and focusWidget is null while the program has
    // none, so the test cannot begin before the window is active.
    QVERIFY(QTest::qWaitForWindowActive(Window.get()));
    Window->findChild<QWidget*>(Order.front())->setFocus();
    QStringList Visited{Order.front()};
    // Goes round until the focus is back at the first widget. The limit of 20 ends the loop if it
    // never gets there.
    for (int Press = 0; Press < 20; ++Press) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      const QString Name = QApplication::focusWidget()->objectName();
      if (Name == Order.front()) break;
      Visited << Name;
    }
    // Keeps the named widgets in the order they were visited. A widget that was skipped, or
    // reached out of turn, makes this list differ from Order.
    QStringList Seen;
    for (const QString& Name : Visited)
      if (Order.contains(Name)) Seen << Name;
    QCOMPARE(Seen, Order);
  }

  void SecondaryWindowTexts() {
    TfrmAbout About;
    const QStringList Lines = {
        Child<QLabel>(About, "Label1").text(), Child<QLabel>(About, "Label2").text(),
        Child<QLabel>(About, "Label3").text(), Child<QLabel>(About, "Label4").text()};
    QCOMPARE(Lines, (QStringList{QStringLiteral("Marlow CSV ver:") + MarlowVersion,
                                 "author: Marlow CSV contributors", "Email: -", "homepage: -"}));
    // The window was not shown, so its layout has to be run by hand before the label's width means
    // anything.
    About.layout()->activate();
    QVERIFY(Child<QLabel>(About, "Label2").width() >=
            Child<QLabel>(About, "Label2").sizeHint().width());
    // A click on the label must leave the window usable: the close button still ends it as
    // accepted.
    QTest::mouseClick(&Child<QLabel>(About, "Label3"), Qt::LeftButton);
    Child<QPushButton>(About, "btnClose").click();
    QCOMPARE(About.result(), static_cast<int>(QDialog::Accepted));

    TfrmProgress Progress;
    QCOMPARE(Child<QLabel>(Progress, "labName").text(), QStringLiteral("progress"));
    QCOMPARE(Child<QProgressBar>(Progress, "pBar").value(), 0);
    QVERIFY(Progress.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(!Progress.CancelRequested());
    // The button asks for a cancel through a flag, which the work that shows the progress has to
    // read for itself.
    Child<QPushButton>(Progress, "btnClose").click();
    QVERIFY(Progress.CancelRequested());

    TfrmCsvSet CsvSet;
    auto& Separator = Child<QComboBox>(CsvSet, "ComboBox1");
    QCOMPARE(Separator.currentText(), QStringLiteral("ComboBox1"));
    QCOMPARE(Separator.count(), 4);
    QVERIFY(!Child<QCheckBox>(CsvSet, "CheckBox1").isChecked());
    // Emptied first, so that the two keys meet an empty box: the separator is a single character,
    // and the "b" is not taken.
    Separator.clearEditText();
    QTest::keyClicks(&Separator, "ab");
    QCOMPARE(Separator.currentText(), QStringLiteral("a"));

    TfrmMessyCodeFix MessyCodeFix;
    QCOMPARE(Child<QLineEdit>(MessyCodeFix, "Edit1").text(), QStringLiteral("Edit1"));
    TfrmDataBaseSet DataBaseSet;
    QCOMPARE(Child<QComboBox>(DataBaseSet, "ComboBox1").currentText(), QStringLiteral("ComboBox1"));
    TDM DataModule;
    QVERIFY(DataModule.children().isEmpty());
  }
};

// A static object, so its constructor enters the class with TRegisterTest without any call from
// this file; without it these tests would not be registered.
static TRegisterTest<TDialogsTest> RegisterDialogsTest;

}  // namespace marlow::test

#include "test_dialogs.moc"
