#include "ui/frm_defineheader.h"

#include "csv/columns.h"
#include "ui/autosize.h"
#include "ui/scopeexit.h"
#include "ui/uihooks.h"
#include "ui_frm_defineheader.h"

namespace marlow {

TfrmDefineHeader* frmDefineHeader = nullptr;

TfrmDefineHeader::TfrmDefineHeader(QWidget* Parent)
    : QDialog(Parent), FUi(std::make_unique<Ui::TfrmDefineHeader>()) {
  FUi->setupUi(this);
  AutoSizeLabels(*this);
  // A mouse click makes the entry current before it selects it, so the current-row change
  // alone would find nothing selected; the selection's change comes after both.
  connect(FUi->lstColumn, &QListWidget::itemSelectionChanged, this, [this] { lstColumnClick(); });
  connect(FUi->txtColumnName, &QLineEdit::textChanged, this, [this] { txtColumnNameChange(); });
  connect(FUi->Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  FUi->lstColumn->setFocus();
}

TfrmDefineHeader::~TfrmDefineHeader() = default;

void TfrmDefineHeader::ShowColumns(TColumns& Columns) {
  FUpdating = false;
  FColumns = &Columns;
  FillColumnList();
  TUiHooks::ExecDialog(*this);
}

void TfrmDefineHeader::FillColumnList() {
  FUi->lstColumn->clear();
  if (!FColumns) return;
  for (int32_t Index = 0; Index < FColumns->Count(); ++Index) {
    TColumnItem& Item = FColumns->Items(Index);
    FUi->lstColumn->addItem(QString::fromStdString(Item.Name()));
    FUi->lstColumn->item(Index)->setData(Qt::UserRole,
                                         QVariant::fromValue(static_cast<void*>(&Item)));
  }
}

TColumnItem* TfrmDefineHeader::SelectedItem() const {
  const QListWidgetItem* Entry = FUi->lstColumn->currentItem();
  if (!Entry || !Entry->isSelected()) return nullptr;
  return static_cast<TColumnItem*>(Entry->data(Qt::UserRole).value<void*>());
}

void TfrmDefineHeader::lstColumnClick() {
  const TColumnItem* Item = SelectedItem();
  if (!Item) return;
  FUpdating = true;
  TScopeExit Done([this] { FUpdating = false; });
  FUi->txtColumnName->setText(QString::fromStdString(Item->Name()));
}

void TfrmDefineHeader::txtColumnNameChange() {
  if (FUpdating) return;
  TColumnItem* Item = SelectedItem();
  if (!Item) return;
  if (Item->Rename(FUi->txtColumnName->text().toStdString())) {
    FUi->lstColumn->currentItem()->setText(QString::fromStdString(Item->Name()));
  } else {
    TUiHooks::ShowMessage(this, QStringLiteral("Column Exists!"), TMessageKind::Plain);
  }
}

void TfrmDefineHeader::Button2Click() {
  accept();
}

}  // namespace marlow
