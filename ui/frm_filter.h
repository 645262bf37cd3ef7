#pragma once
// TfrmFilter: the modal dialog that composes a filter expression from the column list, an
// operator and a value, plus the connective and bracket buttons, showing the condition that Add
// would append. As the text changes it says under the memo whether the expression would filter
// the page shown, but it never refuses one: the filter is installed, and its errors reported,
// when filtering is switched on.

#include <QDialog>
#include <QString>
#include <QTimer>
#include <memory>
#include <string>

namespace Ui {
class TfrmFilter;
}

namespace marlow {

class TCSVEngine;
class TFilterCheck;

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
  // `Age > 5`. "like" takes the value as its pattern, "In" a list of whole numbers separated by
  // commas (`Id In (1,7)`), empty when the value is not one.
  static std::string AddCondition(const std::string& Operator, const std::string& Name,
                                  const std::string& Value);
  // What Add would append now, or why it would append nothing.
  QString ConditionText() const;

  // The memo's whole text, its line breaks as CR LF.
  const std::string& Express() const { return FExpress; }
  // Stores Text and replaces the memo's text with it.
  void SetExpress(const std::string& Text);
  // True once "ok" closed the dialog.
  bool Accepted() const { return FAccepted; }
  // The check box, which starts as the engine's LenientNumbers.
  bool LenientNumbers() const;
  void SetLenientNumbers(bool On);

  // Starts testing Express on the engine's page and shows the outcome: the message switching
  // filtering on would raise, or how many of the page's rows pass. The rows are tested a slice
  // at a time between the window's events, so a large page never holds up the typing; an edit
  // drops a check under way. Runs by itself a moment after the last change of the text or the
  // check box; never raises.
  void CheckExpress();
  // Whether a check has rows of the page still to test.
  bool CheckRunning() const { return FCheck != nullptr; }
  // What the check shows; empty before it ran.
  QString CheckText() const;
  // Whether that was a failure.
  bool CheckFailed() const { return FCheckFailed; }

  void memExpressChange();
  void btnAddClick();
  void btnAndClick() { SetExpress(FExpress + " AND "); }
  void btnORClick() { SetExpress(FExpress + " OR "); }
  void btnNOTClick() { SetExpress(FExpress + "NOT "); }
  void btnLeftBracketClick() { SetExpress(FExpress + "("); }
  void btnRightBracketClick() { SetExpress(FExpress + ")"); }
  void Button1Click();
  void Button2Click();

 protected:
  // Enter in the value box is Add, not "ok": the condition typed goes into the expression.
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void CheckSlice();
  void ShowCheck(const QString& Text, bool Failed);
  void ShowCondition();

  std::unique_ptr<Ui::TfrmFilter> FUi;
  std::string FExpress;
  TCSVEngine* FEngine = nullptr;  // not owned: the engine whose columns are listed
  bool FAccepted = false;
  bool FCheckFailed = false;
  // Typing restarts it, so that a page is tested once the user pauses rather than per key.
  QTimer FCheckTimer;
  std::unique_ptr<TFilterCheck> FCheck;  // the check under way, if any
  QTimer FSliceTimer;                    // the next slice of it, once the events are handled
};

// The instance made at start-up; owned by the start-up, never shown (each use makes its own).
extern TfrmFilter* frmFilter;

}  // namespace marlow
