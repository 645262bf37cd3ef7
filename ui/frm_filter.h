#pragma once
// TfrmFilter: the modal dialog that composes a filter expression from the column list, an
// operator and a value, plus the connective and bracket buttons. It only produces text; the
// expression is checked when filtering is switched on.

#include <QDialog>
#include <memory>
#include <string>

namespace Ui {
class TfrmFilter;
}

namespace marlow {

class TCSVEngine;

class TfrmFilter : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmFilter(QWidget* Parent = nullptr);
  ~TfrmFilter() override;

  // Starts from Engine's filter text and lists its column names, then shows the dialog modally.
  // Engine is a link kept while the dialog lives.
  void ShowFilter(TCSVEngine& Engine);
  // Appends the engine's column names to the variable list, in column order.
  void GetVariableList();
  // The condition for one column: AddCondition("contains", "name", "abc") ==
  // `name like "%abc%"`; empty for an operator the dialog does not offer. The ordering
  // operators take a value that reads as a number unquoted: AddCondition(">", "Age", "5") ==
  // `Age > 5`.
  static std::string AddCondition(const std::string& Operator, const std::string& Name,
                                  const std::string& Value);

  // The memo's whole text, its line breaks as CR LF.
  const std::string& Express() const { return FExpress; }
  // Stores Text and replaces the memo's text with it.
  void SetExpress(const std::string& Text);
  // True once "ok" closed the dialog.
  bool Accepted() const { return FAccepted; }

  void memExpressChange();
  void btnAddClick();
  void btnAndClick() { SetExpress(FExpress + " AND "); }
  void btnORClick() { SetExpress(FExpress + " OR "); }
  void btnNOTClick() { SetExpress(FExpress + "NOT "); }
  void btnLeftBracketClick() { SetExpress(FExpress + "("); }
  void btnRightBracketClick() { SetExpress(FExpress + ")"); }
  void Button1Click();
  void Button2Click();

 private:
  std::unique_ptr<Ui::TfrmFilter> FUi;
  std::string FExpress;
  TCSVEngine* FEngine = nullptr;  // not owned: the engine whose columns are listed
  bool FAccepted = false;
};

// The instance made at start-up; owned by the start-up, never shown (each use makes its own).
extern TfrmFilter* frmFilter;

}  // namespace marlow
