// The filter, find and define-header dialogs driven through their operations, and the secondary
// windows as designed.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "csv/columns.h"
#include "engine/csvengine.h"
#include "engine/version.h"
#include "ui/data_module.h"
#include "ui/frm_About.h"
#include "ui/frm_CSVDSet.h"
#include "ui/frm_Ddatabasesetting.h"
#include "ui/frm_defineheader.h"
#include "ui/frm_filter.h"
#include "ui/frm_find.h"
#include "ui/frm_messycodefix.h"
#include "ui/frm_progress.h"
#include "uitest.h"

namespace marlow::test {

namespace {

template <typename T>
T& Child(QObject& Parent, const char* Name) {
  T* Found = Parent.findChild<T*>(QString::fromLatin1(Name));
  if (!Found) qFatal("no child %s", Name);
  return *Found;
}

}  // namespace

class TDialogsTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir FFolder;
  std::unique_ptr<TUiRecorder> FRecorder;

 private slots:
  void init() { FRecorder = std::make_unique<TUiRecorder>(); }
  void cleanup() { FRecorder.reset(); }

  void AddCondition_data() {
    QTest::addColumn<QString>("Operator");
    QTest::addColumn<QString>("Value");
    QTest::addColumn<QString>("Condition");
    const auto Row = [](const char* Name, const char* Operator, const char* Value,
                        const char* Condition) {
      QTest::newRow(Name) << Operator << Value << Condition;
    };
    Row("=", "=", "abc", "name=\"abc\"");
    Row("contains", "contains", "abc", "name like \"%abc%\"");
    Row("left contains", "left contains", "abc", "name like \"abc%\"");
    Row("right contains", "right contains", "abc", "name like \"%abc\"");
    Row(">", ">", "abc", "name > \"abc\"");
    Row("<", "<", "abc", "name < \"abc\"");
    Row(">=", ">=", "abc", "name >= \"abc\"");
    Row("<=", "<=", "abc", "name <= \"abc\"");
    Row("any other text", "<>", "abc", "");
    // An ordering compares a number as a number, not byte by byte as text.
    Row("> a whole number", ">", "5", "name > 5");
    Row("< a decimal", "<", "2.5", "name < 2.5");
    Row(">= a negative number", ">=", "-40", "name >= -40");
    Row("<= a leading point", "<=", ".5", "name <= .5");
    Row("= keeps its quotes", "=", "5", "name=\"5\"");
    Row("contains keeps its quotes", "contains", "5", "name like \"%5%\"");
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
    QCOMPARE(Engine.CountRows(), 2);
  }

  void FilterDialogComposes() {
    const QString Path = WriteFixture(FFolder, "cols.csv", "City,Full Name\nOslo,A B\n");
    TCSVEngine Engine;
    Engine.OpenFile(Path.toStdString(), true, 0);
    Engine.SetFilterText("City=\"Rome\"");
    TfrmFilter Dialog;
    QString ShownAtStart;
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
    QCOMPARE(Operator.count(), 8);
    auto& Memo = Child<QPlainTextEdit>(Dialog, "memExpress");
    Dialog.SetExpress("");

    struct TStep {
      const char* What;
      std::function<void()> Do;
      std::string Express;
    };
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
    for (const TStep& Step : Steps) {
      Step.Do();
      QVERIFY2(Dialog.Express() == Step.Express,
               qPrintable(QString(Step.What) + ": " + QString::fromStdString(Dialog.Express())));
    }
    Dialog.SetExpress("x=\"1\"\r\ny=\"2\"");
    QCOMPARE(Memo.toPlainText(), QStringLiteral("x=\"1\"\ny=\"2\""));
    QCOMPARE(Dialog.Express(), std::string("x=\"1\"\r\ny=\"2\""));
    Child<QPushButton>(Dialog, "Button1").click();
    QVERIFY(Dialog.Accepted());
  }

  // Under the memo the dialog tells whether the text would filter the page, as the user types,
  // and never keeps "ok" from closing it.
  void FilterDialogChecksAsTheUserTypes() {
    const QString Path = WriteFixture(FFolder, "ages.csv", "Name,Age\nAnn,34\nBob,\nCy,41\n");
    TCSVEngine Engine;
    Engine.OpenFile(Path.toStdString(), true, 0);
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
    const TStep Steps[] = {
        {"typed", [&] { Memo.setPlainText("Age > 30"); }, "\"\" is not a valid number", true},
        {"lenient", [&] { Lenient.setChecked(true); }, "2 of the 3 rows of this page pass", false},
        {"no such column", [&] { Memo.setPlainText("Town=\"Oslo\""); },
         "Express KeyWord Error:Town", true},
        {"cut short", [&] { Memo.setPlainText("Name="); }, "Express KeyWord Error:=", true},
        {"emptied", [&] { Memo.setPlainText(""); }, "3 of the 3 rows of this page pass", false},
    };
    QString AtStart;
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
    QCOMPARE(Engine.VisibleRowCount(), 3);
  }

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
    const auto Said = [](const TFindOptions& Options) {
      return QStringLiteral("%1|%2|%3")
          .arg(QString::fromStdString(Options.Text))
          .arg(Options.Column)
          .arg(Options.IgnoreCase ? "fold" : "case");
    };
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
           Child<QLineEdit>(Dialog, "txtFind").clear();
           Child<QPushButton>(Dialog, "btnFindNext").click();
           Dialog.btnFindPreviousClick();
         },
         false,
         true,
         {"x", 0, false}},
    };
    for (const auto& Case : Cases) {
      TfrmFind Dialog;
      QString Shown;
      QStringList Listed;
      FRecorder->OnDialog = [&](QDialog&) {
        auto& Column = Child<QComboBox>(Dialog, "combColumn");
        Shown = QStringLiteral("%1|%2|%3")
                    .arg(Child<QLineEdit>(Dialog, "txtFind").text(), Column.currentText())
                    .arg(Child<QCheckBox>(Dialog, "chkMatchCase").isChecked());
        for (int Item = 0; Item < Column.count(); ++Item) Listed << Column.itemText(Item);
        Case.Do(Dialog);
        return Dialog.result();
      };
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

  void DefineHeaderRenames() {
    TColumns Columns;
    Columns.AddColumn("Name");
    Columns.AddColumn("City");
    TfrmDefineHeader Dialog;
    Dialog.ShowColumns(Columns);
    auto& List = Child<QListWidget>(Dialog, "lstColumn");
    auto& Edit = Child<QLineEdit>(Dialog, "txtColumnName");
    const auto Names = [&] {
      return QStringList{QString::fromStdString(Columns.Items(0).Name()),
                         QString::fromStdString(Columns.Items(1).Name()), List.item(0)->text(),
                         List.item(1)->text()};
    };

    struct TStep {
      const char* What;
      std::function<void()> Do;
      QStringList Names;  // both columns, then both list entries
      int Messages;       // "Column Exists!" shown so far
    };
    const TStep Steps[] = {
        {"typing with nothing selected",
         [&] { Edit.setText("Other"); },
         {"Name", "City", "Name", "City"},
         0},
        {"selecting fills the box and renames nothing",
         [&] { List.setCurrentRow(1); },
         {"Name", "City", "Name", "City"},
         0},
        {"each keystroke renames",
         [&] { QTest::keyClick(&Edit, Qt::Key_Backspace); },
         {"Name", "Cit", "Name", "Cit"},
         0},
        {"another column's name in other case",
         [&] { Edit.setText("nAME"); },
         {"Name", "Cit", "Name", "Cit"},
         1},
        {"its own name in another case is its to take",
         [&] { Edit.setText("CIT"); },
         {"Name", "CIT", "Name", "CIT"},
         1},
        {"clearing renames to the empty name", [&] { Edit.clear(); }, {"Name", "", "Name", ""}, 1},
        {"Save does nothing",
         [&] { Child<QPushButton>(Dialog, "Button1").click(); },
         {"Name", "", "Name", ""},
         1},
        {"a new name", [&] { Edit.setText("Town"); }, {"Name", "Town", "Name", "Town"}, 1},
    };
    for (const TStep& Step : Steps) {
      Step.Do();
      QVERIFY2(Names() == Step.Names, qPrintable(QString(Step.What) + ": " + Names().join('|')));
      QVERIFY2(FRecorder->Messages.size() == Step.Messages, Step.What);
    }
    QCOMPARE(Edit.text(), QStringLiteral("Town"));
    QVERIFY(FRecorder->Messages.count("Column Exists!") == 1);
    QCOMPARE(Columns.FindColumn("town"), &Columns.Items(1));
  }

  // Selecting by mouse fills the box as the arrow keys do, so the next keystroke renames the
  // clicked column from its own name, not from the one selected before.
  void DefineHeaderClickFillsTheBox() {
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
    QTest::mouseClick(List.viewport(), Qt::LeftButton, Qt::NoModifier,
                      List.visualItemRect(List.item(1)).center());
    QCOMPARE(List.currentRow(), 1);
    QCOMPARE(Edit.text(), QStringLiteral("City"));
    QTest::keyClick(&Edit, Qt::Key_End);
    QTest::keyClicks(&Edit, "X");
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
      QVERIFY2(Label.text().contains(QChar(0x2026)), qPrintable(Label.text()));
      QVERIFY2(Label.text().endsWith(QStringLiteral("_Part12.csv")), qPrintable(Label.text()));
      QVERIFY2(Label.text().startsWith(QStringLiteral("installed-package")),
               qPrintable(Label.text()));
    }
    QVERIFY(Label.geometry().right() < Child<QProgressBar>(Progress, "pBar").x());
  }

  // The window's own wait with progress (the recorder's stands in for it elsewhere), polling a
  // pass: it ends when the poll says so, or once the user has cancelled, here from within it.
  void WaitWithProgressEndsOrIsCancelled() {
    TUiHooks::Reset();
    QWidget Owner;
    int Steps = 0;
    QVERIFY(WaitPolling(&Owner, "Counting rows...", [&Steps] { return ++Steps < 3 ? 40 : -1; }));
    QCOMPARE(Steps, 3);
    // Its Cancel button, and Escape, which closes the window.
    using TCancel = void (QProgressDialog::*)();
    for (const TCancel Cancel : {TCancel(&QProgressDialog::cancel), TCancel(&QDialog::reject)}) {
      Steps = 0;
      QString Shown;
      QVERIFY(!WaitPolling(&Owner, "Counting rows...", [&] {
        auto* Progress = Owner.findChild<QProgressDialog*>();
        if (!Progress) qFatal("the progress window was expected");
        Shown = Progress->labelText();
        if (Steps == 0) (Progress->*Cancel)();
        return ++Steps < 3 ? 10 : -1;
      }));
      QCOMPARE(Steps, 1);
      QCOMPARE(Shown, QStringLiteral("Counting rows..."));
    }
  }

  void DefineHeaderWithoutFile() {
    TColumns Columns;
    TfrmDefineHeader Dialog;
    Dialog.ShowColumns(Columns);
    QCOMPARE(Child<QListWidget>(Dialog, "lstColumn").count(), 0);
    Child<QLineEdit>(Dialog, "txtColumnName").setText("x");
    QVERIFY(FRecorder->Messages.isEmpty());
  }

  void WindowsAsDesigned_data() {
    QTest::addColumn<QString>("Form");
    QTest::addColumn<QString>("Caption");
    QTest::addColumn<QSize>("Size");
    QTest::addColumn<bool>("FixedSize");
    QTest::newRow("about") << "frmAbout"
                           << "about" << QSize(389, 263) << true;
    QTest::newRow("progress") << "frmProgress"
                              << "Progress" << QSize(701, 55) << true;
    QTest::newRow("filter") << "frmFilter"
                            << "filter condition" << QSize(435, 389) << true;
    QTest::newRow("find") << "frmFind"
                          << "Find" << QSize(420, 150) << false;
    QTest::newRow("define header") << "frmDefineHeader"
                                   << "Define Header" << QSize(620, 410) << false;
    QTest::newRow("csv setting") << "frmCsvSet"
                                 << "csv setting" << QSize(643, 344) << false;
    QTest::newRow("database setting") << "frmDataBaseSet"
                                      << "frmDataBaseSet" << QSize(828, 439) << false;
    QTest::newRow("messy code fix") << "frmMessyCodeFix"
                                    << "Messy code fix" << QSize(751, 246) << false;
  }

  void WindowsAsDesigned() {
    QFETCH(QString, Form);
    QFETCH(QString, Caption);
    QFETCH(QSize, Size);
    QFETCH(bool, FixedSize);
    std::unique_ptr<QWidget> Window;
    if (Form == "frmAbout") Window = std::make_unique<TfrmAbout>();
    if (Form == "frmProgress") Window = std::make_unique<TfrmProgress>();
    if (Form == "frmFilter") Window = std::make_unique<TfrmFilter>();
    if (Form == "frmFind") Window = std::make_unique<TfrmFind>();
    if (Form == "frmDefineHeader") Window = std::make_unique<TfrmDefineHeader>();
    if (Form == "frmCsvSet") Window = std::make_unique<TfrmCsvSet>();
    if (Form == "frmDataBaseSet") Window = std::make_unique<TfrmDataBaseSet>();
    if (Form == "frmMessyCodeFix") Window = std::make_unique<TfrmMessyCodeFix>();
    QVERIFY(Window);
    QCOMPARE(Window->objectName(), Form);
    QCOMPARE(Window->windowTitle(), Caption);
    QCOMPARE(Window->size(), Size);
    QCOMPARE(Window->minimumSize() == Window->maximumSize(), FixedSize);
    QVERIFY(!Window->isVisible());
  }

  void SecondaryWindowTexts() {
    TfrmAbout About;
    const QStringList Lines = {
        Child<QLabel>(About, "Label1").text(), Child<QLabel>(About, "Label2").text(),
        Child<QLabel>(About, "Label3").text(), Child<QLabel>(About, "Label4").text()};
    QCOMPARE(Lines, (QStringList{QStringLiteral("Marlow CSV ver:") + MarlowVersion,
                                 "author: Marlow CSV contributors", "Email: -", "homepage: -"}));
    QCOMPARE(Child<QLabel>(About, "Label2").width(),
             Child<QLabel>(About, "Label2").sizeHint().width());
    QTest::mouseClick(&Child<QLabel>(About, "Label3"), Qt::LeftButton);
    Child<QPushButton>(About, "btnClose").click();
    QCOMPARE(About.result(), static_cast<int>(QDialog::Accepted));

    TfrmProgress Progress;
    QCOMPARE(Child<QLabel>(Progress, "labName").text(), QStringLiteral("progress"));
    QCOMPARE(Child<QProgressBar>(Progress, "pBar").value(), 0);
    QVERIFY(Progress.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(!Progress.CancelRequested());
    Child<QPushButton>(Progress, "btnClose").click();
    QVERIFY(Progress.CancelRequested());

    TfrmCsvSet CsvSet;
    auto& Separator = Child<QComboBox>(CsvSet, "ComboBox1");
    QCOMPARE(Separator.currentText(), QStringLiteral("ComboBox1"));
    QCOMPARE(Separator.count(), 4);
    QVERIFY(!Child<QCheckBox>(CsvSet, "CheckBox1").isChecked());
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

static TRegisterTest<TDialogsTest> RegisterDialogsTest;

}  // namespace marlow::test

#include "test_dialogs.moc"
