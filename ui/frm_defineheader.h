#pragma once
// TfrmDefineHeader: the modal dialog that renames the open file's columns. Edits are kept in the
// dialog and applied together by OK, so a name typed letter by letter is one rename and Cancel
// changes nothing. While a new name is empty or another column's (letter case aside), OK stays
// disabled and the dialog says why under the name box.

#include <QDialog>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Ui {
class TfrmDefineHeader;
}

namespace marlow {

class TColumns;

class TfrmDefineHeader : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmDefineHeader(QWidget* Parent = nullptr);
  ~TfrmDefineHeader() override;

  // Lists Columns (a link, kept while the dialog lives), the first selected, and shows the
  // dialog modally; the columns are renamed only when OK closes it.
  void ShowColumns(TColumns& Columns);
  // One entry per column, its name as text; forgets the names typed so far.
  void FillColumnList();

  // Why OK is disabled, or empty when it is not.
  QString Problem() const;

  void lstColumnClick();
  void txtColumnNameChange();
  // OK: renames every column given a new name, then closes the dialog.
  void Button2Click();
  void btnCancelClick();

 private:
  void SetName(int32_t Column, const std::string& Name);
  // The reason Column's new name cannot be taken; empty when it can or is unchanged.
  QString ProblemOf(int32_t Column) const;
  void ShowProblem();
  void ApplyNames();

  std::unique_ptr<Ui::TfrmDefineHeader> FUi;
  TColumns* FColumns = nullptr;     // not owned: the reader's column list
  bool FUpdating = false;           // the name box is being filled from the list, not edited
  std::vector<std::string> FNames;  // each column's name as the dialog has it
  std::set<int32_t> FChanged;       // the columns whose name differs from their own
  // How many of FNames have each lookup key, so that a keystroke is checked without a pass over
  // every column.
  std::unordered_map<std::string, int32_t> FKeyCount;
};

// The instance made at start-up; owned by the start-up, never shown (each use makes its own).
extern TfrmDefineHeader* frmDefineHeader;

}  // namespace marlow
