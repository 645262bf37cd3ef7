/*
 * Lets the user edit a working copy of the column names and writes the changes to the columns in
 * one go. FillColumnList takes the copy, selecting a row puts its name in the box, and typing goes
 * through SetName, which keeps FNames, FChanged and FKeyCount in step. ShowProblem then reads
 * those to enable OK or say what is wrong, and ApplyNames does the renaming.
 */
#include "ui/frm_defineheader.h"

#include "csv/columns.h"
#include "csv/exception.h"
#include "ui/scopeexit.h"
#include "ui/uihooks.h"
#include "ui_frm_defineheader.h"

namespace marlow {

TfrmDefineHeader* frmDefineHeader = nullptr;

namespace {

// Two names clash when their keys are equal, so letter case and line breaks do not tell them
// apart.
std::string KeyOf(const std::string& Name) {
  return UpperKey(StripLineBreaks(Name));
}

// A name of blanks alone names nothing the user can see in the header or type in a filter.
bool IsBlankName(const std::string& Name) {
  for (const char c : StripLineBreaks(Name))
    if (c != ' ' && c != '\t') return false;
  return true;
}

}  // namespace

TfrmDefineHeader::TfrmDefineHeader(QWidget* Parent)
    : QDialog(Parent), FUi(std::make_unique<Ui::TfrmDefineHeader>()) {
  FUi->setupUi(this);
  FUi->lblProblem->setStyleSheet(QStringLiteral("color: #b00020"));
  FUi->lblProblem->hide();
  // A mouse click makes the entry current before it selects it, so the current-row change
  // alone would find nothing selected; the selection's change comes after both.
  connect(FUi->lstColumn, &QListWidget::itemSelectionChanged, this, [this] { lstColumnClick(); });
  connect(FUi->txtColumnName, &QLineEdit::textChanged, this, [this] { txtColumnNameChange(); });
  connect(FUi->Button2, &QPushButton::clicked, this,
          [this] { RunGuarded(this, [this] { Button2Click(); }); });
  connect(FUi->btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  FUi->lstColumn->setFocus();
}

TfrmDefineHeader::~TfrmDefineHeader() = default;

void TfrmDefineHeader::ShowColumns(TColumns& Columns) {
  FUpdating = false;
  FColumns = &Columns;
  FillColumnList();
  // The name box shows a name to edit from the start.
  if (FUi->lstColumn->count() > 0) FUi->lstColumn->setCurrentRow(0);
  TUiHooks::ExecDialog(*this);
}

void TfrmDefineHeader::FillColumnList() {
  FUi->lstColumn->clear();
  FNames.clear();
  FChanged.clear();
  FKeyCount.clear();
  if (FColumns) {
    FNames.reserve(static_cast<size_t>(FColumns->Count()));
    for (int32_t Index = 0; Index < FColumns->Count(); ++Index) {
      const std::string& Name = FColumns->At(Index).Name();
      FNames.push_back(Name);
      ++FKeyCount[KeyOf(Name)];
      FUi->lstColumn->addItem(QString::fromStdString(Name));
    }
  }
  ShowProblem();
}

void TfrmDefineHeader::lstColumnClick() {
  const int32_t Row = FUi->lstColumn->currentRow();
  if (Row < 0 || !FUi->lstColumn->currentItem()->isSelected()) return;
  // Filling the box emits textChanged just as typing does; the flag makes txtColumnNameChange
  // ignore it, and the scope exit clears the flag on an exception too.
  FUpdating = true;
  TScopeExit Done([this] { FUpdating = false; });
  FUi->txtColumnName->setText(QString::fromStdString(FNames[static_cast<size_t>(Row)]));
  ShowProblem();
}

void TfrmDefineHeader::txtColumnNameChange() {
  if (FUpdating) return;
  const int32_t Row = FUi->lstColumn->currentRow();
  if (Row < 0 || !FUi->lstColumn->currentItem()->isSelected()) return;
  SetName(Row, FUi->txtColumnName->text().toStdString());
  FUi->lstColumn->currentItem()->setText(FUi->txtColumnName->text());
  ShowProblem();
}

// Moves one count from the old name's key to the new one's. With columns A and B, typing "a" for B
// brings the count of A's key to 2; typing the column's own name again takes it out of FChanged.
void TfrmDefineHeader::SetName(int32_t Column, const std::string& Name) {
  std::string& Held = FNames[static_cast<size_t>(Column)];
  if (--FKeyCount[KeyOf(Held)] == 0) FKeyCount.erase(KeyOf(Held));
  Held = Name;
  ++FKeyCount[KeyOf(Held)];
  if (Held == FColumns->At(Column).Name()) {
    FChanged.erase(Column);
  } else {
    FChanged.insert(Column);
  }
}

QString TfrmDefineHeader::ProblemOf(int32_t Column) const {
  // Only changed columns are judged, so duplicate or blank names that the columns already had do
  // not disable OK.
  if (FChanged.count(Column) == 0) return {};
  const std::string& Name = FNames[static_cast<size_t>(Column)];
  if (IsBlankName(Name)) return QStringLiteral("A column needs a name.");
  if (FKeyCount.at(KeyOf(Name)) > 1)
    return QStringLiteral("Column Exists! Another column is named \"%1\".")
        .arg(QString::fromStdString(Name));
  return {};
}

QString TfrmDefineHeader::Problem() const {
  const int32_t Row = FUi->lstColumn->currentRow();
  // The selected column's problem comes first, as it is the one being edited; the others follow in
  // column order, numbered from 1.
  if (Row >= 0) {
    if (const QString Own = ProblemOf(Row); !Own.isEmpty()) return Own;
  }
  for (const int32_t Column : FChanged) {
    if (const QString Other = ProblemOf(Column); !Other.isEmpty())
      return QStringLiteral("Column %1: %2").arg(Column + 1).arg(Other);
  }
  return {};
}

void TfrmDefineHeader::ShowProblem() {
  const QString Text = Problem();
  FUi->lblProblem->setText(Text);
  FUi->lblProblem->setVisible(!Text.isEmpty());
  FUi->Button2->setEnabled(Text.isEmpty());
}

void TfrmDefineHeader::ApplyNames() {
  if (!FColumns || FChanged.empty()) return;
  // Tested before the first rename, so that names with a known problem leave the columns
  // untouched.
  if (!Problem().isEmpty()) throw Exception(Problem().toStdString());
  // Names may move between columns (A and B swapped), so each renamed column first takes a name
  // that no column holds; the second round then finds every new name free.
  for (const int32_t Column : FChanged) {
    // For column 2 this is the character \x01 followed by "2", lengthened by further \x01
    // characters while a column has that name.
    std::string Interim = "\x01" + std::to_string(Column);
    while (FColumns->ColumnExists(Interim)) Interim += '\x01';
    FColumns->Items(Column).Rename(Interim);
  }
  for (const int32_t Column : FChanged) {
    if (!FColumns->Items(Column).Rename(FNames[static_cast<size_t>(Column)]))
      throw Exception("Column Exists!");
  }
  FChanged.clear();
}

void TfrmDefineHeader::Button2Click() {
  if (!FUi->Button2->isEnabled()) return;
  // Comes before accept, so that an exception from the renaming leaves the dialog open.
  ApplyNames();
  accept();
}

void TfrmDefineHeader::btnCancelClick() {
  reject();
}

}  // namespace marlow
