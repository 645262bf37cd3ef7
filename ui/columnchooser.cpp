/*
 * Fills a list with one checkable item a column and lets a search hide items without removing
 * them, so an item's row stays its column number. The search box and the two buttons use the same
 * Search() and CheckListed() that other code can call. OK and Cancel only set the dialog's result;
 * the caller reads the choice from Chosen().
 */
#include "ui/columnchooser.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace marlow {

TColumnChooser::TColumnChooser(const QStringList& Names, const std::vector<bool>& Shown,
                               QWidget* Parent)
    : QDialog(Parent), FSearch(new QLineEdit(this)), FList(new QListWidget(this)) {
  setWindowTitle(QStringLiteral("Columns"));
  FSearch->setPlaceholderText(QStringLiteral("Search the column names"));
  FSearch->setClearButtonEnabled(true);
  // A long list is laid out a screen at a time, not all at once.
  FList->setUniformItemSizes(true);
  for (int c = 0; c < Names.size(); ++c) {
    auto* Item = new QListWidgetItem(Names.at(c), FList);
    Item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    // A Shown shorter than Names leaves the remaining columns unchecked.
    Item->setCheckState(static_cast<size_t>(c) < Shown.size() && Shown[static_cast<size_t>(c)]
                            ? Qt::Checked
                            : Qt::Unchecked);
  }
  auto* All = new QPushButton(QStringLiteral("Show listed"), this);
  auto* None = new QPushButton(QStringLiteral("Hide listed"), this);
  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  auto* Row = new QHBoxLayout;
  Row->addWidget(All);
  Row->addWidget(None);
  Row->addStretch();
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(FSearch);
  Layout->addWidget(FList);
  Layout->addLayout(Row);
  Layout->addWidget(Buttons);
  connect(FSearch, &QLineEdit::textChanged, this, &TColumnChooser::Search);
  connect(All, &QPushButton::clicked, this, [this] { CheckListed(true); });
  connect(None, &QPushButton::clicked, this, [this] { CheckListed(false); });
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  resize(360, 480);
}

void TColumnChooser::Search(const QString& Text) {
  // When called from code, this puts the text in the box too. setText emits textChanged, which
  // enters Search again; the texts are then equal, so the recursion stops there.
  if (FSearch->text() != Text) FSearch->setText(Text);
  for (int c = 0; c < FList->count(); ++c) {
    QListWidgetItem* Item = FList->item(c);
    // Hiding leaves the check state alone, so a column chosen before the search stays chosen.
    // Empty text lists everything again.
    Item->setHidden(!Text.isEmpty() && !Item->text().contains(Text, Qt::CaseInsensitive));
  }
}

void TColumnChooser::CheckListed(bool On) {
  for (int c : Listed()) SetChecked(c, On);
}

void TColumnChooser::SetChecked(int Column, bool On) {
  // A number outside the list is ignored.
  if (Column < 0 || Column >= FList->count()) return;
  FList->item(Column)->setCheckState(On ? Qt::Checked : Qt::Unchecked);
}

std::vector<int> TColumnChooser::Listed() const {
  std::vector<int> Columns;
  for (int c = 0; c < FList->count(); ++c)
    if (!FList->item(c)->isHidden()) Columns.push_back(c);
  return Columns;
}

std::vector<bool> TColumnChooser::Chosen() const {
  // Hidden items count as well: the result has one entry for each column, whatever the search
  // lists.
  std::vector<bool> Shown(static_cast<size_t>(FList->count()));
  for (int c = 0; c < FList->count(); ++c)
    Shown[static_cast<size_t>(c)] = FList->item(c)->checkState() == Qt::Checked;
  return Shown;
}

}  // namespace marlow
