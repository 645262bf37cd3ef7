#pragma once
// TViewCommand: the window's second way to look at the file beside its pages, the engine's view:
// the rows of the whole file that pass the filter, sorted by the columns the header was clicked
// on. It owns the Data menu's "Passing rows of the whole file", the header's clicks, context menu
// and dragging (sort keys, hidden and moved columns), the bar that offers a way on from an empty
// page, and the polling of a view being built, whose progress the status bar shows.

#include <QObject>
#include <QString>
#include <cstdint>
#include <vector>

#include "engine/finder.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QStatusBar;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace marlow {

class TCSVEngine;
class TCsvGrid;
class TCsvGridModel;
class TPageNavigator;

class TViewCommand : public QObject {
  Q_OBJECT

 public:
  // Every argument is a link, not owned; all must outlive the command. The offer bar goes into
  // Layout just above the grid; Navigator (the page buttons) is hidden while a view shows.
  TViewCommand(TCSVEngine& Engine, TCsvGridModel& Model, TCsvGrid& Grid, TPageNavigator& Pages,
               QMenu& DataMenu, QVBoxLayout& Layout, QWidget& Navigator, QStatusBar& Bar,
               QWidget& Owner);

  // The Data menu's check item, remembered by the window.
  QAction& WholeFileAction() { return *FWholeFile; }
  bool ViewShown() const;
  // What the offer bar says; empty when it is hidden.
  QString OfferText() const;
  // The status bar's view panel: the build's progress and rows so far, or the rows shown.
  QString StatusText() const;

  // The filter changed (or was switched): a view shows when the item is checked or a sort is
  // in force, built again for the new filter; otherwise the pages show.
  void FilterChanged();
  // After a page is shown: the offer bar, when the filter leaves the page without a row.
  void PageShown();
  // A file was opened or closed: no sort, every column shown in file order, the pages.
  void FileChanged();

  // A click on column Column's header (Adding: with Shift): first ascending, then descending,
  // then no longer a key. Without Adding the column becomes the one key.
  void HeaderClicked(int32_t Column, bool Adding);
  // Hides or shows one column; every column shown again with ShowAllColumns.
  void SetColumnHidden(int32_t Column, bool Hidden);
  void ShowAllColumns();
  // Moves the column shown at place From to place To, as a drag of its header does.
  void MoveColumn(int From, int To);
  // The column chooser, shown through the window's waits; applies what it is left with.
  void ChooseColumns();
  // The offer bar's two ways on.
  void ShowPassingRowsTogether();
  void NextPageWithARow();
  // Stops the build in hand and shows the pages again (a sort then ends in file order).
  void CancelBuild();

  // Go to Row and Find on what the view shows: the row selected and scrolled to; a row the view
  // does not hold, or no match, said in a message.
  void GotoRow(int64_t Row);
  bool Find(const TFindOptions& Options, bool Forward);
  // The view's rows FirstRow..LastRow of the grid, as Copy Select puts them.
  std::string CopyText(int32_t FirstGridRow, int32_t LastGridRow) const;

 signals:
  // The view started or the pages came back; the window updates its status.
  void ModeChanged();

 private:
  void ShowView();
  void ShowPages();
  // Takes the columns shown, in the header's order, into the engine.
  void SyncColumns();
  void Poll();
  void UpdateOffer();
  void HeaderMenu(const QPoint& At);

  TCSVEngine& FEngine;
  TCsvGridModel& FModel;
  TCsvGrid& FGrid;
  TPageNavigator& FPages;
  QWidget& FNavigator;
  QWidget& FOwner;
  QAction* FWholeFile;  // a child of the Data menu
  QFrame* FOffer;       // children of the window
  QLabel* FOfferLabel;
  QPushButton* FTogether;
  QPushButton* FNextPage;
  QLabel* FStatus;
  QToolButton* FCancel;
  QTimer* FTimer;        // a child of this object
  bool FForced = false;  // "Show the N passing rows together" made the view show
  bool FFailedShown = false;
};

}  // namespace marlow
