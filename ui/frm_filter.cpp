/*
 * Lets the user write a filter by hand or add conditions from a column, an operator and a value,
 * and tries it on the rows of the page meanwhile. FExpress follows the text box through
 * memExpressChange, which drops the running check and starts FCheckTimer. CheckExpress then makes
 * a new TFilterCheck, and CheckSlice works through it in short turns of the event loop, driven by
 * FSliceTimer, until it is done or fails. A check works on the engine, so ShowFilter stops both
 * timers and drops the check once the dialog has closed.
 */
#include "ui/frm_filter.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTextCursor>
#include <exception>

#include "csv/exception.h"
#include "engine/csvengine.h"
#include "engine/filtercheck.h"
#include "ui/uihooks.h"
#include "ui_frm_filter.h"

namespace marlow {

TfrmFilter* frmFilter = nullptr;

namespace {

// The tokenizer reads a CR LF pair as a line break between tokens, and fails on a lone LF.
std::string ToCrLf(const QString& Text) {
  QString Result = Text;
  // Pairs are reduced to LF first; otherwise the second step would turn an existing CR LF into CR
  // CR LF.
  Result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  Result.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return Result.toStdString();
}

// A number of the filter language: digits with at most one decimal point, at least one digit,
// after an optional minus.
bool ReadsAsNumber(const std::string& Value) {
  size_t At = !Value.empty() && Value[0] == '-' ? 1 : 0;
  bool Digit = false;
  bool Point = false;
  for (; At < Value.size(); ++At) {
    const char c = Value[At];
    if (c >= '0' && c <= '9') {
      Digit = true;
    } else if (c == '.' && !Point) {
      Point = true;
    } else {
      return false;
    }
  }
  // "-.5" and "5." pass, while "-", "." and the empty string hold no digit and fail.
  return Digit;
}

// The list of "In": whole numbers separated by commas, blanks around them allowed; written
// without the blanks, as the language reads it. Empty when Value is no such list.
std::string InList(const std::string& Value) {
  // " 1, 7 ,42" becomes "1,7,42". One empty item, as in "1,,2" or after a final comma, rejects the
  // whole list, and so does one character that is not a digit, a minus included.
  std::string List;
  size_t Begin = 0;
  for (;;) {
    size_t End = Value.find(',', Begin);
    if (End == std::string::npos) End = Value.size();
    size_t First = Begin, Last = End;
    while (First < Last && (Value[First] == ' ' || Value[First] == '\t')) ++First;
    while (Last > First && (Value[Last - 1] == ' ' || Value[Last - 1] == '\t')) --Last;
    if (First == Last) return {};
    for (size_t At = First; At < Last; ++At)
      if (Value[At] < '0' || Value[At] > '9') return {};
    if (!List.empty()) List += ',';
    List.append(Value, First, Last - First);
    if (End == Value.size()) return List;
    Begin = End + 1;
  }
}

// A slice of the live check ends after a few milliseconds, so that a keystroke waits no longer
// than a frame however slow a row's test is, or after a bounded number of rows when the test is
// quick; the clock is read every CheckStepRows rows.
constexpr int64_t CheckStepRows = 256;
// A slice is at most 16384 / 256 = 64 steps. The time is read only between steps, so a slice can
// run over by one step.
constexpr int64_t CheckSliceRows = 16384;
constexpr qint64 CheckSliceMilliseconds = 8;

}  // namespace

TfrmFilter::TfrmFilter(QWidget* Parent) : QDialog(Parent), FUi(std::make_unique<Ui::TfrmFilter>()) {
  FUi->setupUi(this);
  connect(FUi->memExpress, &QPlainTextEdit::textChanged, this, [this] { memExpressChange(); });
  // Each edit restarts this timer, so the check begins 250 ms after the last keystroke rather than
  // on every one.
  FCheckTimer.setSingleShot(true);
  FCheckTimer.setInterval(250);
  connect(&FCheckTimer, &QTimer::timeout, this, [this] { CheckExpress(); });
  FSliceTimer.setSingleShot(true);
  // An interval of 0 fires once the pending events are handled, so typing and painting get their
  // turn between slices.
  FSliceTimer.setInterval(0);
  connect(&FSliceTimer, &QTimer::timeout, this, [this] { CheckSlice(); });
  connect(FUi->chkLenientNumbers, &QCheckBox::toggled, this, [this] {
    // The running check was made with the old setting; if a slice is still due, CheckSlice finds
    // no check and returns.
    FCheck.reset();
    FCheckTimer.start();
  });
  connect(FUi->VarList, &QListWidget::itemSelectionChanged, this, [this] { ShowCondition(); });
  connect(FUi->combOperator, &QComboBox::currentIndexChanged, this, [this] { ShowCondition(); });
  connect(FUi->txtValue, &QLineEdit::textChanged, this, [this] { ShowCondition(); });
  FUi->txtValue->installEventFilter(this);
  connect(FUi->btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(FUi->btnAnd, &QPushButton::clicked, this, [this] { btnAndClick(); });
  connect(FUi->btnOR, &QPushButton::clicked, this, [this] { btnORClick(); });
  connect(FUi->btnNOT, &QPushButton::clicked, this, [this] { btnNOTClick(); });
  connect(FUi->btnLeftBracket, &QPushButton::clicked, this, [this] { btnLeftBracketClick(); });
  connect(FUi->btnRightBracket, &QPushButton::clicked, this, [this] { btnRightBracketClick(); });
  connect(FUi->Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(FUi->Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  ShowCondition();
}

TfrmFilter::~TfrmFilter() = default;

void TfrmFilter::ShowFilter(TCSVEngine& Engine) {
  SetExpress(Engine.FilterText());
  FEngine = &Engine;
  SetLenientNumbers(Engine.LenientNumbers());
  GetVariableList();
  // Called directly so that the dialog opens with a first result; this also stops the timer that
  // filling in the fields may have started.
  CheckExpress();
  TUiHooks::ExecDialog(*this);
  FCheckTimer.stop();
  FSliceTimer.stop();
  FCheck.reset();
}

bool TfrmFilter::LenientNumbers() const {
  return FUi->chkLenientNumbers->isChecked();
}

void TfrmFilter::SetLenientNumbers(bool On) {
  FUi->chkLenientNumbers->setChecked(On);
}

QString TfrmFilter::CheckText() const {
  return FUi->lblCheck->text();
}

void TfrmFilter::CheckExpress() {
  FCheckTimer.stop();
  FSliceTimer.stop();
  FCheck.reset();
  if (!FEngine) return;
  try {
    FCheck = std::make_unique<TFilterCheck>(*FEngine, FExpress, LenientNumbers());
  } catch (const Exception& E) {
    ShowCheck(QString::fromStdString(E.Message()), true);
    return;
  } catch (const std::exception& E) {
    ShowCheck(QString::fromStdString(E.what()), true);
    return;
  }
  CheckSlice();
}

void TfrmFilter::CheckSlice() {
  if (!FCheck) return;
  QElapsedTimer Clock;
  Clock.start();
  try {
    for (int64_t Rows = 0; Rows < CheckSliceRows && Clock.elapsed() < CheckSliceMilliseconds;
         Rows += CheckStepRows) {
      // A true from Step ends the slice early; Done then decides between the final text and
      // another slice.
      if (FCheck->Step(CheckStepRows)) break;
    }
  } catch (const Exception& E) {
    // An exception ends this check: with FCheck gone and the slice timer not restarted, the
    // message stays until something sets a new one.
    FCheck.reset();
    ShowCheck(QString::fromStdString(E.Message()), true);
    return;
  } catch (const std::exception& E) {
    FCheck.reset();
    ShowCheck(QString::fromStdString(E.what()), true);
    return;
  }
  if (FCheck->Done()) {
    // Built before the reset, because the counts are read from the check.
    const QString Text = QStringLiteral("%1 of the %2 rows of this page pass")
                             .arg(FCheck->Passing())
                             .arg(FCheck->Total());
    FCheck.reset();
    ShowCheck(Text, false);
    return;
  }
  ShowCheck(QStringLiteral("Checking: %1 of the %2 rows of this page tested, %3 pass so far")
                .arg(FCheck->Tested())
                .arg(FCheck->Total())
                .arg(FCheck->Passing()),
            false);
  FSliceTimer.start();
}

void TfrmFilter::ShowCheck(const QString& Text, bool Failed) {
  FCheckFailed = Failed;
  FUi->lblCheck->setText(Text);
  // Red says the filter would stop; the box never blocks "ok".
  FUi->lblCheck->setStyleSheet(Failed ? QStringLiteral("color: #b00020") : QString());
}

void TfrmFilter::GetVariableList() {
  if (!FEngine) return;
  for (int32_t Column = 0; Column < FEngine->ColumnCount(); ++Column) {
    FUi->VarList->addItem(QString::fromStdString(FEngine->ColumnName(Column)));
  }
}

// "contains" with Name and the value ab gives Name like "%ab%". For ">", the value 30 gives Name >
// 30, while abc is put in quotes. An unknown operator or a bad list gives an empty string, which
// the callers take as nothing to add.
std::string TfrmFilter::AddCondition(const std::string& Operator, const std::string& Name,
                                     const std::string& Value) {
  struct TForm {
    const char* Operator;
    const char* AfterName;
    const char* Open;
    const char* Close;
    // A quoted value compares as text, byte by byte ("5" > "30"), so an ordering takes a number
    // as a number.
    bool Ordering = false;
  };
  if (Operator == "In") {
    const std::string List = InList(Value);
    return List.empty() ? std::string() : Name + " In (" + List + ")";
  }
  static constexpr TForm Forms[] = {
      {"=", "=", "\"", "\""},
      {"<>", " <> ", "\"", "\""},
      {"like", " like ", "\"", "\""},
      {"contains", " like ", "\"%", "%\""},
      {"left contains", " like ", "\"", "%\""},
      {"right contains", " like ", "\"%", "\""},
      {">", " > ", "\"", "\"", true},
      {"<", " < ", "\"", "\"", true},
      {">=", " >= ", "\"", "\"", true},
      {"<=", " <= ", "\"", "\"", true},
  };
  for (const TForm& Form : Forms) {
    if (Operator != Form.Operator) continue;
    if (Form.Ordering && ReadsAsNumber(Value)) return Name + Form.AfterName + Value;
    return Name + Form.AfterName + Form.Open + Value + Form.Close;
  }
  return {};
}

void TfrmFilter::SetExpress(const std::string& Text) {
  QString Shown = QString::fromStdString(Text);
  Shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  FUi->memExpress->setPlainText(Shown);
  FUi->memExpress->moveCursor(QTextCursor::End);
  // Set after setPlainText, whose textChanged runs memExpressChange: that stores the box's text
  // with its line breaks rewritten, and this puts back the text as given.
  FExpress = Text;
}

void TfrmFilter::memExpressChange() {
  FExpress = ToCrLf(FUi->memExpress->toPlainText());
  FSliceTimer.stop();
  FCheck.reset();
  // Without an engine there are no rows to test, so no check is scheduled.
  if (FEngine) FCheckTimer.start();
}

// Makes the same tests as btnAddClick in the same order, so that the hint shows what the button
// would do; a change to one belongs in the other too.
QString TfrmFilter::ConditionText() const {
  const QListWidgetItem* Variable = FUi->VarList->currentItem();
  if (!Variable || !Variable->isSelected()) return QStringLiteral("Add: choose a column first");
  if (FUi->txtValue->text().isEmpty()) return QStringLiteral("Add: type a value");
  const std::string Condition =
      AddCondition(FUi->combOperator->currentText().toStdString(), Variable->text().toStdString(),
                   FUi->txtValue->text().toStdString());
  if (Condition.empty()) {
    if (FUi->combOperator->currentText() == QLatin1String("In"))
      return QStringLiteral("Add: In takes whole numbers separated by commas, such as 1,7,42");
    return QStringLiteral("Add: nothing");
  }
  return QStringLiteral("Add appends: ") + QString::fromStdString(Condition);
}

bool TfrmFilter::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FUi->txtValue && Event->type() == QEvent::KeyPress) {
    const int Key = static_cast<QKeyEvent*>(Event)->key();
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
      btnAddClick();
      // The key stops here, so that Enter in the value box does not go on to press the dialog's
      // default button.
      return true;
    }
  }
  return QDialog::eventFilter(Watched, Event);
}

void TfrmFilter::ShowCondition() {
  FUi->lblCondition->setText(ConditionText());
}

void TfrmFilter::btnAddClick() {
  const QListWidgetItem* Variable = FUi->VarList->currentItem();
  if (!Variable || !Variable->isSelected()) return;
  if (FUi->txtValue->text().isEmpty()) return;
  const std::string Condition =
      AddCondition(FUi->combOperator->currentText().toStdString(), Variable->text().toStdString(),
                   FUi->txtValue->text().toStdString());
  // Appended as it stands, with no blank or joining word, so whatever has to separate two
  // conditions must already be in the text.
  if (!Condition.empty()) SetExpress(FExpress + Condition);
}

void TfrmFilter::Button1Click() {
  // Set before accept, which ends the modal wait in ShowFilter.
  FAccepted = true;
  accept();
}

void TfrmFilter::Button2Click() {
  FAccepted = false;
  reject();
}

}  // namespace marlow
