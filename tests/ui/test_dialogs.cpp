// The filter and define-header dialogs driven through their operations, and the secondary
// windows as designed.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "csv/columns.h"
#include "engine/csvengine.h"
#include "ui/data_module.h"
#include "ui/frm_About.h"
#include "ui/frm_CSVDSet.h"
#include "ui/frm_Ddatabasesetting.h"
#include "ui/frm_defineheader.h"
#include "ui/frm_filter.h"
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
    QTest::addColumn<QString>("Condition");
    QTest::newRow("=") << "="
                       << "name=\"abc\"";
    QTest::newRow("contains") << "contains"
                              << "name like \"%abc%\"";
    QTest::newRow("left contains") << "left contains"
                                   << "name like \"abc%\"";
    QTest::newRow("right contains") << "right contains"
                                    << "name like \"%abc\"";
    QTest::newRow(">") << ">"
                       << "name > \"abc\"";
    QTest::newRow("<") << "<"
                       << "name < \"abc\"";
    QTest::newRow(">=") << ">="
                        << "name >= \"abc\"";
    QTest::newRow("<=") << "<="
                        << "name <= \"abc\"";
    QTest::newRow("any other text") << "<>"
                                    << "";
  }

  void AddCondition() {
    QFETCH(QString, Operator);
    QFETCH(QString, Condition);
    QCOMPARE(
        QString::fromStdString(TfrmFilter::AddCondition(Operator.toStdString(), "name", "abc")),
        Condition);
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

  void FilterDialogWithoutFile() {
    TCSVEngine Engine;
    TfrmFilter Dialog;
    Dialog.ShowFilter(Engine);
    QCOMPARE(Child<QListWidget>(Dialog, "VarList").count(), 0);
    Child<QLineEdit>(Dialog, "txtValue").setText("v");
    Child<QPushButton>(Dialog, "btnAdd").click();
    QCOMPARE(Dialog.Express(), std::string());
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
                            << "filter condition" << QSize(435, 343) << true;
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
    QCOMPARE(Lines, (QStringList{"Brindle CSV ver:1.0", "author: Marlow CSV contributors",
                                 "Email: -", "homepage: -"}));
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
