#include "ui/pagenavigator.h"

#include <QSpinBox>
#include <QStatusBar>
#include <algorithm>
#include <limits>

#include "csv/exception.h"
#include "engine/csvengine.h"
#include "ui/csvgrid.h"
#include "ui/csvgridmodel.h"
#include "ui/rowpanel.h"
#include "ui/uihooks.h"

namespace marlow {

namespace {

int ClampToInt(int64_t Value) {
  return static_cast<int>(std::clamp<int64_t>(Value, 0, std::numeric_limits<int>::max()));
}

}  // namespace

TPageNavigator::TPageNavigator(TCSVEngine& Engine, TCsvGridModel& Model, TCsvGrid& Grid,
                               QSpinBox& Selector, QStatusBar& Bar, TRowPanel& Rows, QWidget& Owner)
    : QObject(&Owner),
      FEngine(Engine),
      FModel(Model),
      FGrid(Grid),
      FSelector(Selector),
      FBar(Bar),
      FRows(Rows),
      FOwner(Owner) {}

void TPageNavigator::ShowPage(int64_t Page) {
  FSelector.setValue(ClampToInt(Page + 1));
  FEngine.GotoPage(Page);
  FEngine.LoadPage();
  RefreshPage();
}

void TPageNavigator::RefreshPage() {
  if (FEngine.FileOpened()) FEngine.ReIndex();
  FModel.LoadRows();
  FGrid.GrowColumnWidths();
  FGrid.FocusCell(1, 1);
  // Last, so that the status text names the page now shown, rows or none.
  emit PageShown();
}

void TPageNavigator::ShowFirstPage() {
  const int64_t Pages = FEngine.PageCount();
  if (Pages > 0) {
    FSelector.setMaximum(ClampToInt(Pages));
    FSelector.setMinimum(1);
    FSelector.setValue(1);
    FEngine.GotoPage(0);
    FEngine.LoadPage();
  } else {
    // A header and no data: no page to go to, and the selector cannot choose one.
    FSelector.setRange(0, 0);
    FSelector.setValue(0);
  }
  FModel.LoadRows();
  FGrid.FitColumnWidths();
  FGrid.FocusCell(1, 1);
  emit PageShown();
}

void TPageNavigator::ShowNoPage() {
  FSelector.setRange(0, 100);
  FSelector.setValue(0);
}

void TPageNavigator::SelectorDone() {
  const int Page = FSelector.value();
  if (Page < 1 || Page > FEngine.PageCount()) return;
  // The index tells the pages' states in order: the wait ends once it has reached this one.
  if (FEngine.PageWaitsForIndex(Page - 1) &&
      !WaitForIndex(QStringLiteral("Counting the rows before page %1...").arg(Page),
                    [this, Page] { return !FEngine.PageWaitsForIndex(Page - 1); })) {
    // The page shown stays, and so does the index's pass, which the next try can use.
    FSelector.setValue(ClampToInt(FEngine.Reader().LoadedPage() + 1));
    FBar.showMessage(QStringLiteral("Going to page %1 cancelled").arg(Page));
    return;
  }
  ShowPage(Page - 1);
}

void TPageNavigator::First() {
  FSelector.setValue(1);
  SelectorDone();
}

void TPageNavigator::Previous() {
  if (FSelector.value() <= FSelector.minimum()) return;
  FSelector.setValue(FSelector.value() - 1);
  SelectorDone();
}

void TPageNavigator::Next() {
  if (FSelector.value() >= FSelector.maximum()) return;
  FSelector.setValue(FSelector.value() + 1);
  SelectorDone();
}

void TPageNavigator::Last() {
  FSelector.setValue(FSelector.maximum());
  SelectorDone();
  // The last pages may hold no row start (a long last row begun before them): the last page
  // that holds one, with the page shown while it is found.
  while (FEngine.PageRowCount() == 0 && FEngine.Reader().LoadedPage() > 0 &&
         FEngine.Reader().LoadedPage() + 1 == FSelector.value()) {
    FSelector.setValue(FSelector.value() - 1);
    SelectorDone();
  }
}

bool TPageNavigator::WaitForIndex(const QString& Label, const std::function<bool()>& Enough) {
  if (FEngine.TotalRows() >= 0) return true;
  return WaitPolling(&FOwner, Label, [this, Enough] {
    const TJobStatus Index = FEngine.JobStatus(TJobKind::Index);
    if (Index.State != TJobState::Running || (Enough && Enough())) return -1;
    // Never 100 while the pass runs: a full bar closes the progress window, and under the default
    // rules a last scan for quotes follows the count.
    return Index.TotalBytes > 0 ? std::min(Index.Percent(), 99) : 0;
  });
}

void TPageNavigator::GotoRow(int64_t Row) {
  if (!WaitForIndex(QStringLiteral("Counting rows..."))) {
    FBar.showMessage(QStringLiteral("Go to row cancelled"));
    return;
  }
  const TRowPlace Place = FEngine.PlaceOfRow(Row);
  ShowPage(Place.Page);
  const int32_t Visible = FEngine.VisibleRowAtOrAfter(Place.Line);
  if (Visible < 0) {
    TUiHooks::ShowMessage(&FOwner,
                          QStringLiteral("Row ") + TRowPanel::GroupDigits(Row) +
                              QStringLiteral(" and the rows after it on its page do not pass "
                                             "the filter"),
                          TMessageKind::Plain);
    return;
  }
  const QModelIndex Current = FGrid.currentIndex();
  FGrid.FocusCell(Current.isValid() ? TCsvGridModel::GridCol(Current) : 1,
                  TCsvGridModel::GridIndex(Visible));
  FRows.Update();
}

}  // namespace marlow
