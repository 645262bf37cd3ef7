/*
 * Carries a search from the dialog through the engine to the grid. Ask fills in the options and
 * calls Find, which starts at the current cell, lets the engine search behind a progress wait, and
 * turns the file row of a match back into a page and a visible row. FOptions lasts between calls,
 * so Find can repeat a search.
 */
#include "ui/findcommand.h"

#include <QStatusBar>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "csv/exception.h"
#include "engine/csvengine.h"
#include "ui/csvgrid.h"
#include "ui/csvgridmodel.h"
#include "ui/frm_find.h"
#include "ui/pagenavigator.h"
#include "ui/rowpanel.h"
#include "ui/uihooks.h"

namespace marlow {

TFindCommand::TFindCommand(TCSVEngine& Engine, TCsvGrid& Grid, TPageNavigator& Pages,
                           TRowPanel& Rows, QStatusBar& Bar, QWidget& Owner)
    : QObject(&Owner),
      FEngine(Engine),
      FGrid(Grid),
      FPages(Pages),
      FRows(Rows),
      FBar(Bar),
      FOwner(Owner) {}

void TFindCommand::NewFile() {
  FOptions.Column = -1;
  if (TCsvGridModel* Model = FGrid.GridModel()) Model->SetMarked(nullptr);
}

void TFindCommand::Ask() {
  QStringList Columns;
  for (int32_t Column = 0; Column < FEngine.ColumnCount(); ++Column)
    Columns << QString::fromStdString(FEngine.ColumnName(Column));
  TfrmFind Dialog(&FOwner);
  // The test for empty text also keeps Ask and Find from calling each other in turn, since Find
  // comes back here when it has no text.
  if (!Dialog.Execute(FOptions, Columns) || FOptions.Text.empty()) return;
  Find(Dialog.Forward());
}

bool TFindCommand::Find(bool Forward) {
  if (FOptions.Text.empty()) {
    Ask();
    return false;
  }
  if (!FPages.WaitForIndex(QStringLiteral("Counting rows..."))) {
    FBar.showMessage(QStringLiteral("Find cancelled"));
    return false;
  }
  const QModelIndex Current = FGrid.currentIndex();
  FEngine.WaitForIndex();
  // The grid counts visible rows and the search counts rows of the file, so the row is translated;
  // a negative result is treated as no cell chosen.
  int64_t Row = Current.isValid() ? FEngine.FileRowOf(Current.row()) : -1;
  int32_t Column = Current.isValid() ? Current.column() : -1;
  if (Row < 0) {
    // No cell chosen: from the start, or from the end backwards.
    Row = Forward ? 0 : INT64_MAX;
    Column = -1;
  }
  std::optional<TFindMatch> Match;
  bool Cancelled = false;
  const bool Finished = TUiHooks::WaitWithProgress(
      &FOwner, QStringLiteral("Finding..."), [&](const TUiHooks::TProgressStep& Step) {
        // Progress as a percentage, 50 of 200 bytes giving 25; a total of 0 gives 0 instead of a
        // division by zero.
        const TFindProgressEvent OnProgress = [&Step](const TFindProgress& Done) {
          return Step(
              Done.TotalBytes > 0 ? static_cast<int>(Done.BytesWalked * 100 / Done.TotalBytes) : 0);
        };
        // A cancel is turned into a flag here, so that it does not pass through the wait as an
        // exception; other exceptions do.
        try {
          Match = Forward ? FEngine.FindNext(FOptions, Row, Column, OnProgress)
                          : FEngine.FindPrevious(FOptions, Row, Column, OnProgress);
        } catch (const ECancelled&) {
          Cancelled = true;
        }
      });
  if (Cancelled || !Finished) {
    FRows.SetText(QStringLiteral("Find cancelled"));
    return false;
  }
  if (!Match) {
    if (TCsvGridModel* Model = FGrid.GridModel()) Model->SetMarked(nullptr);
    TUiHooks::ShowMessage(&FOwner, QStringLiteral("not found"), TMessageKind::Plain);
    return false;
  }
  // Every match on the screen is marked, on this page and on those shown after it.
  if (TCsvGridModel* Model = FGrid.GridModel()) Model->SetMarked(&FOptions);
  const TRowPlace Place = FEngine.PlaceOfRow(Match->Row);
  // Place.Line belongs to Place.Page, so that page has to be on show before the line is turned
  // into a visible row.
  if (Place.Page != FEngine.Reader().LoadedPage()) FPages.ShowPage(Place.Page);
  const int32_t Visible = FEngine.VisibleRowAtOrAfter(Place.Line);
  // The cell found is the current one and the one selected, so that Ctrl+C copies it.
  FGrid.FocusCell(TCsvGridModel::GridIndex(Match->Column), TCsvGridModel::GridIndex(Visible),
                  false);
  FGrid.scrollTo(FGrid.currentIndex());
  FRows.Update();
  return true;
}

}  // namespace marlow
