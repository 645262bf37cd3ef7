#pragma once
// TPageNavigator: moving between the open file's pages, the page selector and the buttons beside
// it, and Go to Row. Every page change runs through ShowPage, so the selector, the engine's
// loaded page and the grid always agree.

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

class QSpinBox;
class QStatusBar;
class QWidget;

namespace marlow {

class TCSVEngine;
class TCsvGrid;
class TCsvGridModel;
class TRowPanel;

class TPageNavigator : public QObject {
  Q_OBJECT

 public:
  // Every argument is a link, not owned; all must outlive the navigator. Owner is the window
  // the waits and messages belong to.
  TPageNavigator(TCSVEngine& Engine, TCsvGridModel& Model, TCsvGrid& Grid, QSpinBox& Selector,
                 QStatusBar& Bar, TRowPanel& Rows, QWidget& Owner);

  // Shows page Page (from 0): the selector set to it, the page read and its rows shown, the
  // focus on its first cell.
  void ShowPage(int64_t Page);
  // After the visible rows of the loaded page may have changed: the grid takes them again and
  // the focus goes to the first cell.
  void RefreshPage();
  // Bounds the selector by a newly opened file's pages and shows the first one.
  void ShowFirstPage();
  // No file: the selector as before the first open.
  void ShowNoPage();

  // The page the selector names, once the user has finished editing it; a page beyond the file
  // changes nothing.
  void SelectorDone();
  void First();
  void Previous();
  void Next();
  // The last page that holds a row start.
  void Last();
  // Shows row Row (from 1) of the file: its page, the row selected. With a filter on, the first
  // visible row at or after it on that page; none there is said in a message.
  void GotoRow(int64_t Row);
  // Waits for the row index with progress (Label says what waits); false when the user
  // cancelled. Returns at once when the index is ready, and as soon as Enough, when given,
  // holds.
  bool WaitForIndex(const QString& Label, const std::function<bool()>& Enough = {});

 signals:
  // A page has been shown (or shown again); the grid's current cell is on it, or it has none.
  void PageShown();

 private:
  TCSVEngine& FEngine;
  TCsvGridModel& FModel;
  TCsvGrid& FGrid;
  QSpinBox& FSelector;
  QStatusBar& FBar;
  TRowPanel& FRows;
  QWidget& FOwner;
};

}  // namespace marlow
