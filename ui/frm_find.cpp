/*
 * Loads find options into the dialog's controls and reads them back. Execute fills the controls,
 * waits in the modal loop and copies the choices out only when the dialog was accepted. Both find
 * buttons end in Finish, which notes the direction and then accepts.
 */
#include "ui/frm_find.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "ui/uihooks.h"
#include "ui_frm_find.h"

namespace marlow {

TfrmFind::TfrmFind(QWidget* Parent) : QDialog(Parent), FUi(std::make_unique<Ui::TfrmFind>()) {
  FUi->setupUi(this);
  connect(FUi->txtFind, &QLineEdit::textChanged, this, [this] { txtFindChange(); });
  connect(FUi->btnFindNext, &QPushButton::clicked, this, [this] { btnFindNextClick(); });
  connect(FUi->btnFindPrevious, &QPushButton::clicked, this, [this] { btnFindPreviousClick(); });
  connect(FUi->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // textChanged comes only when the text differs, so the buttons' first state is set by hand.
  txtFindChange();
}

TfrmFind::~TfrmFind() = default;

bool TfrmFind::Execute(TFindOptions& Options, const QStringList& Columns) {
  SetOptions(Options, Columns);
  FUi->txtFind->selectAll();
  FUi->txtFind->setFocus();
  if (TUiHooks::ExecDialog(*this) != QDialog::Accepted) return false;
  // The parameter hides the method of the same name, hence this->.
  Options = this->Options();
  return true;
}

void TfrmFind::SetOptions(const TFindOptions& Options, const QStringList& Columns) {
  FUi->txtFind->setText(QString::fromStdString(Options.Text));
  FUi->combColumn->clear();
  FUi->combColumn->addItem(QStringLiteral("All columns"));
  FUi->combColumn->addItems(Columns);
  const bool Listed = Options.Column >= 0 && Options.Column < Columns.size();
  // Entry 0 is "All columns", so column 2 sits at index 3; -1 or a column past the list selects 0.
  FUi->combColumn->setCurrentIndex(Listed ? Options.Column + 1 : 0);
  FUi->chkMatchCase->setChecked(!Options.IgnoreCase);
}

TFindOptions TfrmFind::Options() const {
  TFindOptions Result;
  Result.Text = FUi->txtFind->text().toStdString();
  // The reverse shift: index 3 gives column 2 and index 0 gives -1. A combo box without a current
  // entry reports -1, which max turns into "All columns" rather than -2.
  Result.Column = std::max(FUi->combColumn->currentIndex(), 0) - 1;
  Result.IgnoreCase = !FUi->chkMatchCase->isChecked();
  return Result;
}

void TfrmFind::Finish(bool Forward) {
  // Enter in an empty box would close the dialog with nothing to look for.
  if (FUi->txtFind->text().isEmpty()) return;
  FForward = Forward;
  accept();
}

void TfrmFind::txtFindChange() {
  const bool Any = !FUi->txtFind->text().isEmpty();
  FUi->btnFindNext->setEnabled(Any);
  FUi->btnFindPrevious->setEnabled(Any);
}

}  // namespace marlow
