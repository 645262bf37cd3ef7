#pragma once
// TFindCommand: Find, Find Next and Find Previous. The search runs over the whole file from the
// current cell on, across pages, with progress through TUiHooks; the match is selected and
// scrolled to.

#include <QObject>

#include "engine/finder.h"

class QStatusBar;
class QWidget;

namespace marlow {

class TCSVEngine;
class TCsvGrid;
class TPageNavigator;
class TRowPanel;

class TFindCommand : public QObject {
  Q_OBJECT

 public:
  // Every argument is a link, not owned; all must outlive the command. Owner is the window the
  // dialog, the waits and the messages belong to.
  TFindCommand(TCSVEngine& Engine, TCsvGrid& Grid, TPageNavigator& Pages, TRowPanel& Rows,
               QStatusBar& Bar, QWidget& Owner);

  // What Find, Find Next and Find Previous look for.
  void SetOptions(const TFindOptions& Options) { FOptions = Options; }
  const TFindOptions& Options() const { return FOptions; }
  // A new file: a column chosen for the last one is another column, or none, in this one, and
  // nothing is marked.
  void NewFile();

  // Asks what to find in the Find dialog, then finds it in the direction chosen.
  void Ask();
  // The next (or previous) match from the current cell on: selected and scrolled to; "not
  // found" when there is none, "Find cancelled" when the user stopped it. True when found.
  bool Find(bool Forward);

 private:
  TCSVEngine& FEngine;
  TCsvGrid& FGrid;
  TPageNavigator& FPages;
  TRowPanel& FRows;
  QStatusBar& FBar;
  QWidget& FOwner;
  TFindOptions FOptions;
};

}  // namespace marlow
