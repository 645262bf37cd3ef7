#pragma once
// TfrmDefineHeader: the modal dialog that renames the open file's columns in place. Every
// change of the name box is a rename of the selected column, refused with "Column Exists!"
// when the column list already holds that name. There is no cancel.

#include <QDialog>
#include <memory>

namespace Ui {
class TfrmDefineHeader;
}

namespace marlow {

class TColumns;
class TColumnItem;

class TfrmDefineHeader : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmDefineHeader(QWidget* Parent = nullptr);
  ~TfrmDefineHeader() override;

  // Lists Columns (a link, kept while the dialog lives) and shows the dialog modally.
  void ShowColumns(TColumns& Columns);
  // One entry per column, its name as text and the column item attached.
  void FillColumnList();

  void lstColumnClick();
  void txtColumnNameChange();
  void Button2Click();

 private:
  TColumnItem* SelectedItem() const;

  std::unique_ptr<Ui::TfrmDefineHeader> FUi;
  TColumns* FColumns = nullptr;  // not owned: the reader's column list
  bool FUpdating = false;        // the name box is being filled from the list, not edited
};

// The instance made at start-up; owned by the start-up, never shown (each use makes its own).
extern TfrmDefineHeader* frmDefineHeader;

}  // namespace marlow
