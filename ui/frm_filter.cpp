#include "ui/frm_filter.h"

#include <QCheckBox>
#include <QTextCursor>
#include <exception>

#include "engine/csvengine.h"
#include "ui/autosize.h"
#include "ui/uihooks.h"
#include "ui_frm_filter.h"

namespace marlow {

TfrmFilter* frmFilter = nullptr;

namespace {

// The tokenizer reads a CR LF pair as a line break between tokens, and fails on a lone LF.
std::string ToCrLf(const QString& Text) {
  QString Result = Text;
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
  return Digit;
}

}  // namespace

TfrmFilter::TfrmFilter(QWidget* Parent) : QDialog(Parent), FUi(std::make_unique<Ui::TfrmFilter>()) {
  FUi->setupUi(this);
  AutoSizeLabels(*this);
  connect(FUi->memExpress, &QPlainTextEdit::textChanged, this, [this] { memExpressChange(); });
  FCheckTimer.setSingleShot(true);
  FCheckTimer.setInterval(250);
  connect(&FCheckTimer, &QTimer::timeout, this, [this] { CheckExpress(); });
  connect(FUi->chkLenientNumbers, &QCheckBox::toggled, &FCheckTimer,
          static_cast<void (QTimer::*)()>(&QTimer::start));
  connect(FUi->btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(FUi->btnAnd, &QPushButton::clicked, this, [this] { btnAndClick(); });
  connect(FUi->btnOR, &QPushButton::clicked, this, [this] { btnORClick(); });
  connect(FUi->btnNOT, &QPushButton::clicked, this, [this] { btnNOTClick(); });
  connect(FUi->btnLeftBracket, &QPushButton::clicked, this, [this] { btnLeftBracketClick(); });
  connect(FUi->btnRightBracket, &QPushButton::clicked, this, [this] { btnRightBracketClick(); });
  connect(FUi->Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(FUi->Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
}

TfrmFilter::~TfrmFilter() = default;

void TfrmFilter::ShowFilter(TCSVEngine& Engine) {
  SetExpress(Engine.FilterText());
  FEngine = &Engine;
  SetLenientNumbers(Engine.LenientNumbers());
  GetVariableList();
  CheckExpress();
  TUiHooks::ExecDialog(*this);
  FCheckTimer.stop();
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
  if (!FEngine) return;
  QString Text;
  FCheckFailed = false;
  try {
    const int64_t Passing = FEngine->CheckFilter(FExpress, LenientNumbers());
    Text = QStringLiteral("%1 of the %2 rows of this page pass")
               .arg(Passing)
               .arg(FEngine->PageRowCount());
  } catch (const Exception& E) {
    Text = QString::fromStdString(E.Message());
    FCheckFailed = true;
  } catch (const std::exception& E) {
    Text = QString::fromStdString(E.what());
    FCheckFailed = true;
  }
  FUi->lblCheck->setText(Text);
  // Red says the filter would stop; the box never blocks "ok".
  FUi->lblCheck->setStyleSheet(FCheckFailed ? QStringLiteral("color: #b00020") : QString());
}

void TfrmFilter::GetVariableList() {
  if (!FEngine) return;
  for (int32_t Column = 0; Column < FEngine->ColumnCount(); ++Column) {
    FUi->VarList->addItem(QString::fromStdString(FEngine->ColumnName(Column)));
  }
}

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
  static constexpr TForm Forms[] = {
      {"=", "=", "\"", "\""},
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
  FExpress = Text;
}

void TfrmFilter::memExpressChange() {
  FExpress = ToCrLf(FUi->memExpress->toPlainText());
  if (FEngine) FCheckTimer.start();
}

void TfrmFilter::btnAddClick() {
  const QListWidgetItem* Variable = FUi->VarList->currentItem();
  if (!Variable || !Variable->isSelected()) return;
  if (FUi->txtValue->text().isEmpty()) return;
  const std::string Condition =
      AddCondition(FUi->combOperator->currentText().toStdString(), Variable->text().toStdString(),
                   FUi->txtValue->text().toStdString());
  if (!Condition.empty()) SetExpress(FExpress + Condition);
}

void TfrmFilter::Button1Click() {
  FAccepted = true;
  accept();
}

void TfrmFilter::Button2Click() {
  FAccepted = false;
  reject();
}

}  // namespace marlow
