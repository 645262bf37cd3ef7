/*
 * Switches the grid between one page of the file and the engine's view of the whole file. Header
 * clicks, the menu item and filter changes meet in FilterChanged, which picks ShowView, ShowPages
 * or just the offer bar. ShowView starts a build in the engine and a timer; Poll then takes in the
 * rows found so far until the build stops running. The model's view mode records which of the two
 * shows, so ShowView and ShowPages change it together with the engine's view. Hidden and moved
 * columns live in the grid's header, and SyncColumns copies them into the engine.
 */
#include "ui/viewcommand.h"

#include <QAction>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "csv/exception.h"
#include "engine/csvengine.h"
#include "ui/columnchooser.h"
#include "ui/csvgrid.h"
#include "ui/csvgridmodel.h"
#include "ui/pagenavigator.h"
#include "ui/rowpanel.h"
#include "ui/uihooks.h"

namespace marlow {

namespace {

// ShowView calls Poll once directly; this is the wait between the calls that follow.
constexpr int PollMilliseconds = 100;

// Multiplies before dividing, so 1 of 3 gives 33 and not 0. A Total of 0 counts as finished and
// gives 100, and a Done past Total is held at 100.
int Percent(int64_t Done, int64_t Total) {
  return Total > 0 ? static_cast<int>(std::min<int64_t>(100, Done * 100 / Total)) : 100;
}

}  // namespace

// FOffer is declared before the label and buttons that take it as their parent. Members are
// initialised in the order of their declaration, so that order in the header has to stay.
TViewCommand::TViewCommand(TCSVEngine& Engine, TCsvGridModel& Model, TCsvGrid& Grid,
                           TPageNavigator& Pages, QMenu& DataMenu, QVBoxLayout& Layout,
                           QWidget& Navigator, QStatusBar& Bar, QWidget& Owner)
    : QObject(&Owner),
      FEngine(Engine),
      FModel(Model),
      FGrid(Grid),
      FPages(Pages),
      FNavigator(Navigator),
      FOwner(Owner),
      FWholeFile(new QAction(QStringLiteral("Passing rows of the &whole file"), &DataMenu)),
      FOffer(new QFrame(&Owner)),
      FOfferLabel(new QLabel(FOffer)),
      FTogether(new QPushButton(FOffer)),
      FNextPage(new QPushButton(QStringLiteral("Next page with a passing row"), FOffer)),
      FStatus(new QLabel(&Bar)),
      FCancel(new QToolButton(&Bar)),
      FTimer(new QTimer(this)) {
  // The sort's memory and the folder of its temporary files are settings of their own: bytes,
  // and a folder (empty: the system's).
  const QSettings Settings;
  // A stored text that is no number reads as 0. The floor of 1 << 20 bytes then applies, as it
  // does to a stored 1000, which becomes 1048576.
  const qlonglong Budget =
      Settings.value(QStringLiteral("view/memoryBudget"), qlonglong{DefaultMemoryBudget})
          .toLongLong();
  FEngine.SetMemoryBudget(std::max<qlonglong>(Budget, qlonglong{1} << 20));
  FEngine.SetTempFolder(Settings.value(QStringLiteral("view/tempFolder")).toString().toStdString());
  FWholeFile->setObjectName(QStringLiteral("actWholeFileView"));
  FWholeFile->setCheckable(true);
  FWholeFile->setToolTip(
      QStringLiteral("Every filter shows the rows of the whole file that pass it, together"));
  DataMenu.addAction(FWholeFile);
  // The signal also comes when code sets the check mark, not just on a click. FForced is cleared
  // first, since otherwise unchecking the item would leave the view wanted while the filter is on.
  connect(FWholeFile, &QAction::toggled, this, [this] {
    TUiHooks::RunWhenIdle(this, [this] {
      FForced = false;
      FilterChanged();
    });
  });

  FOffer->setObjectName(QStringLiteral("pnlViewOffer"));
  FOffer->setStyleSheet(
      QStringLiteral("#pnlViewOffer { background: #e8f0fe; border: 1px solid "
                     "#9ab4e6; }"));
  auto* Row = new QHBoxLayout(FOffer);
  Row->setContentsMargins(8, 4, 8, 4);
  Row->addWidget(FOfferLabel, 1);
  Row->addWidget(FTogether);
  Row->addWidget(FNextPage);
  // indexOf answers -1 when the grid is not directly in Layout; the bar then goes to the top.
  Layout.insertWidget(std::max(0, Layout.indexOf(&Grid)), FOffer);
  FOffer->hide();
  connect(FTogether, &QPushButton::clicked, this,
          [this] { TUiHooks::RunWhenIdle(this, [this] { ShowPassingRowsTogether(); }); });
  connect(FNextPage, &QPushButton::clicked, this,
          [this] { TUiHooks::RunWhenIdle(this, [this] { NextPageWithARow(); }); });

  FCancel->setText(QStringLiteral("Cancel"));
  FCancel->setToolTip(QStringLiteral("Stop building the view and show the pages"));
  Bar.addPermanentWidget(FStatus);
  Bar.addPermanentWidget(FCancel);
  FStatus->hide();
  FCancel->hide();
  connect(FCancel, &QToolButton::clicked, this, [this] { CancelBuild(); });
  connect(FTimer, &QTimer::timeout, this, [this] { Poll(); });

  QHeaderView* Header = FGrid.horizontalHeader();
  Header->setSectionsMovable(true);
  Header->setSectionsClickable(true);
  Header->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Header, &QHeaderView::sectionClicked, this, [this](int Section) {
    // Shift is read at the click itself, because the handler may be held until a wait ends and the
    // key may be up by then.
    const bool Adding = QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier);
    TUiHooks::RunWhenIdle(this, [this, Section, Adding] {
      try {
        HeaderClicked(Section, Adding);
      } catch (const Exception& e) {
        TUiHooks::ShowMessage(&FOwner, QString::fromStdString(e.Message()), TMessageKind::Error);
      }
    });
  });
  // Dragging and moveSection both raise this signal, so code that moves a section needs no
  // SyncColumns call of its own.
  connect(Header, &QHeaderView::sectionMoved, this, [this] { SyncColumns(); });
  connect(Header, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& At) { HeaderMenu(At); });
}

bool TViewCommand::ViewShown() const {
  return FModel.ViewMode();
}

// isHidden tells whether the bar itself was hidden, so the text is also given while the window is
// not on the screen yet.
QString TViewCommand::OfferText() const {
  return FOffer->isHidden() ? QString() : FOfferLabel->text();
}

QString TViewCommand::StatusText() const {
  return FStatus->isHidden() ? QString() : FStatus->text();
}

// Sections are put back from left to right: when Section is moved, the places before it are
// already right. From the order 2, 0, 1, moving 0 to the front gives 0, 2, 1, and moving 1 to
// place 1 gives 0, 1, 2.
void TViewCommand::FileChanged() {
  FForced = false;
  QHeaderView* Header = FGrid.horizontalHeader();
  for (int Section = 0; Section < Header->count(); ++Section) {
    Header->setSectionHidden(Section, false);
    Header->moveSection(Header->visualIndex(Section), Section);
  }
  // ShowPages ends in UpdateOffer, which may show the bar again, so the bar is hidden after it.
  if (ViewShown()) ShowPages();
  FOffer->hide();
}

void TViewCommand::FilterChanged() {
  if (!FEngine.FileOpened()) return;
  if (!FEngine.FilterEnabled()) FForced = false;
  // A sort key is enough to want the view, even with the filter off. The check item and FForced
  // count only while the filter is on, so switching it off with no sort brings back the pages.
  const bool Wanted = !FEngine.SortKeys().empty() ||
                      (FEngine.FilterEnabled() && (FWholeFile->isChecked() || FForced));
  if (Wanted)
    ShowView();
  else if (ViewShown())
    ShowPages();
  else
    UpdateOffer();
}

void TViewCommand::PageShown() {
  UpdateOffer();
}

// Starts a build, also when a view already shows, for a new filter or sort. When StartView throws,
// the sort keys are dropped, so the next filter change does not try the same sort again.
void TViewCommand::ShowView() {
  FFailedShown = false;
  try {
    FEngine.StartView();
  } catch (const Exception& e) {
    // Called after a filter change too, where nothing may escape: the pages stay.
    FEngine.SetSortKeys({});
    if (ViewShown()) ShowPages();
    TUiHooks::ShowMessage(&FOwner, QString::fromStdString(e.Message()), TMessageKind::Error);
    return;
  }
  // The mode is switched before the rows are loaded, and Poll needs it too, as it stops the timer
  // when no view shows.
  FModel.SetViewMode(true);
  FModel.LoadViewRows();
  FNavigator.hide();
  FOffer->hide();
  FStatus->show();
  FCancel->show();
  // Fills the status text at once instead of after the first interval. If the build is already
  // over here, the timer started next fires once more and that Poll stops it.
  Poll();
  FTimer->start(PollMilliseconds);
  if (FModel.rowCount() > 0) FGrid.FocusCell(1, 1);
  emit ModeChanged();
}

// The view mode is left before UpdateOffer runs, because UpdateOffer offers nothing while a view
// shows. The menu item keeps its check mark, so after a cancelled build the next filter change
// builds the view again.
void TViewCommand::ShowPages() {
  FTimer->stop();
  FEngine.CloseView();
  FModel.SetViewMode(false);
  FModel.LoadRows();
  FNavigator.show();
  FStatus->hide();
  FCancel->hide();
  FForced = false;
  if (FModel.rowCount() > 0) FGrid.FocusCell(1, 1);
  UpdateOffer();
  emit ModeChanged();
}

// Dropping the keys first keeps a later FilterChanged from starting the cancelled sort again.
void TViewCommand::CancelBuild() {
  FEngine.SetSortKeys({});
  ShowPages();
  FModel.Repaint();
}

void TViewCommand::Poll() {
  if (!ViewShown()) {
    FTimer->stop();
    return;
  }
  // The state is read before the rows are loaded. In the other order a build could end between the
  // two steps, and its last rows would be missed, since the timer stops on that state.
  const TJobState State = FEngine.ViewState();
  const int Before = FModel.rowCount();
  FModel.LoadViewRows();
  // ShowView could not focus a cell while the grid was empty, so the first rows to arrive get the
  // focus here. Later polls leave the user's cell alone.
  if (Before == 0 && FModel.rowCount() > 0) FGrid.FocusCell(1, 1);
  const QString Rows = TRowPanel::GroupDigits(FEngine.ViewRowsFound());
  const bool Sorted = !FEngine.SortKeys().empty();
  if (State == TJobState::Running) {
    const int Done = Percent(FEngine.ViewBytesDone(), FEngine.ViewTotalBytes());
    FStatus->setText(FEngine.ViewPhase() == TViewPhase::Sorting
                         ? QStringLiteral("sorting %1 rows").arg(Rows)
                         : QStringLiteral("view %1% built, %2 rows so far").arg(Done).arg(Rows));
    return;
  }
  FTimer->stop();
  FCancel->hide();
  if (State == TJobState::Failed && !FFailedShown) {
    // A sort that could not finish (a full disk, a file changed) leaves the file in file order.
    FFailedShown = true;
    // The text is taken before ShowPages closes the view it belongs to. The pages are back before
    // the message box opens, so the user does not face a failed view behind it.
    const QString Message = QString::fromStdString(FEngine.ViewError());
    FEngine.SetSortKeys({});
    ShowPages();
    FModel.Repaint();
    TUiHooks::ShowMessage(&FOwner, Message, TMessageKind::Error);
    return;
  }
  FStatus->setText(QStringLiteral("%1 rows of the whole file%2")
                       .arg(TRowPanel::GroupDigits(FEngine.ViewRowCount()))
                       .arg(Sorted ? QStringLiteral(", sorted") : QString()));
}

void TViewCommand::UpdateOffer() {
  // The bar is for a loaded file in page mode whose filter leaves the current page without a
  // visible row; in any other state it is hidden.
  const bool Empty = FEngine.FileOpened() && FEngine.FilterEnabled() && !ViewShown() &&
                     FEngine.PageCount() > 0 && FEngine.VisibleRowCount() == 0;
  if (!Empty) {
    FOffer->hide();
    return;
  }
  FOfferLabel->setText(QStringLiteral("No row of this page passes the filter."));
  // The number goes on the button once the count is ready; until then the button has a text
  // without a figure.
  const bool Counted = FEngine.JobStatus(TJobKind::FilterCount).State == TJobState::Ready;
  FTogether->setText(Counted ? QStringLiteral("Show the %1 passing rows together")
                                   .arg(TRowPanel::GroupDigits(FEngine.FilterCount()))
                             : QStringLiteral("Show the passing rows together"));
  // Pages count from 0: with 5 pages and page 4 loaded, 4 + 1 < 5 is false and the button is
  // disabled.
  FNextPage->setEnabled(FEngine.Reader().LoadedPage() + 1 < FEngine.PageCount());
  FOffer->show();
  // The count may still be running: the button's figure follows it.
  if (!Counted)
    QTimer::singleShot(500, this, [this] {
      // UpdateOffer sets up the next look itself while the count is not ready, so this repeats
      // every half second. It ends when the figure is there or the bar is hidden.
      if (!FOffer->isHidden()) UpdateOffer();
    });
}

// FForced keeps the view through later filter changes without checking the menu item; ShowPages
// clears it.
void TViewCommand::ShowPassingRowsTogether() {
  FForced = true;
  ShowView();
}

void TViewCommand::NextPageWithARow() {
  // The search loads pages into the engine one after another, so the page it started from is kept
  // as From - 1 for the way back.
  const int64_t From = FEngine.Reader().LoadedPage() + 1;
  int64_t Found = -1;
  TUiHooks::WaitWithProgress(&FOwner, QStringLiteral("Looking for a page with a passing row..."),
                             [&](const TUiHooks::TProgressStep& Step) {
                               for (int64_t Page = From; Page < FEngine.PageCount(); ++Page) {
                                 // Step comes before the page is loaded, so a cancel costs no
                                 // further load. With From 3 and 13 pages, page 5 reports 2 of 10,
                                 // or 20.
                                 if (!Step(Percent(Page - From, FEngine.PageCount() - From)))
                                   return;
                                 FEngine.GotoPage(Page);
                                 FEngine.LoadPage();
                                 if (FEngine.VisibleRowCount() > 0) {
                                   Found = Page;
                                   return;
                                 }
                               }
                             });
  if (Found < 0) {
    // The page shown stays what it was.
    FPages.ShowPage(From - 1);
    TUiHooks::ShowMessage(&FOwner, QStringLiteral("No later page holds a passing row"),
                          TMessageKind::Plain);
    return;
  }
  FPages.ShowPage(Found);
}

// Works on a copy of the keys and hands the whole list back, then lets FilterChanged decide. Once
// the last key is gone the pages return, unless the filter still wants the view.
void TViewCommand::HeaderClicked(int32_t Column, bool Adding) {
  if (!FEngine.FileOpened() || Column < 0 || Column >= FEngine.ColumnCount()) return;
  std::vector<TSortKey> Keys = FEngine.SortKeys();
  const auto Found = std::find_if(Keys.begin(), Keys.end(),
                                  [Column](const TSortKey& k) { return k.Column == Column; });
  // A key keeps its place in the list when it turns descending, so its rank in the sort stays.
  // With keys 2 and 5 ascending, a Shift click on 2 gives 2 descending, 5 ascending; another one
  // leaves just 5.
  if (Adding) {
    if (Found == Keys.end())
      Keys.push_back(TSortKey{Column, false});
    else if (!Found->Descending)
      Found->Descending = true;
    else
      Keys.erase(Found);
  } else if (Keys.size() == 1 && Found != Keys.end()) {
    if (!Found->Descending)
      Found->Descending = true;
    else
      Keys.clear();
  } else {
    // This also covers a plain click on one of several keys: the others go and the column starts
    // again ascending.
    Keys = {TSortKey{Column, false}};
  }
  FEngine.SetSortKeys(Keys);
  FModel.Repaint();
  FilterChanged();
}

void TViewCommand::SetColumnHidden(int32_t Column, bool Hidden) {
  QHeaderView* Header = FGrid.horizontalHeader();
  if (Column < 0 || Column >= Header->count()) return;
  // The last column shown stays.
  if (Hidden && Header->count() - Header->hiddenSectionCount() <= 1) return;
  Header->setSectionHidden(Column, Hidden);
  // Hiding a section raises no sectionMoved, so the engine has to be told here.
  SyncColumns();
}

void TViewCommand::ShowAllColumns() {
  QHeaderView* Header = FGrid.horizontalHeader();
  for (int Section = 0; Section < Header->count(); ++Section)
    Header->setSectionHidden(Section, false);
  SyncColumns();
}

// From and To are places on the screen, not column numbers; the header's sectionMoved signal then
// runs SyncColumns.
void TViewCommand::MoveColumn(int From, int To) {
  FGrid.horizontalHeader()->moveSection(From, To);
}

// Walks the header by place and collects the column numbers shown. File order with nothing hidden
// is passed as an empty list. With column 1 of three hidden the engine gets 0, 2.
void TViewCommand::SyncColumns() {
  const QHeaderView* Header = FGrid.horizontalHeader();
  std::vector<int32_t> Order;
  bool Plain = true;
  for (int Visual = 0; Visual < Header->count(); ++Visual) {
    const int Logical = Header->logicalIndex(Visual);
    if (Header->isSectionHidden(Logical)) {
      Plain = false;
      continue;
    }
    Plain = Plain && Logical == Visual;
    Order.push_back(Logical);
  }
  FEngine.SetColumnOrder(Plain ? std::vector<int32_t>() : Order);
}

void TViewCommand::ChooseColumns() {
  if (!FEngine.FileOpened()) return;
  const QHeaderView* Header = FGrid.horizontalHeader();
  QStringList Names;
  std::vector<bool> Shown;
  for (int32_t c = 0; c < FEngine.ColumnCount(); ++c) {
    Names << QString::fromStdString(FEngine.ColumnName(c));
    Shown.push_back(!Header->isSectionHidden(c));
  }
  TColumnChooser Chooser(Names, Shown, &FOwner);
  if (TUiHooks::ExecDialog(Chooser) != QDialog::Accepted) return;
  const std::vector<bool> Chosen = Chooser.Chosen();
  // A choice without any column is ignored and the header stays as it was, as SetColumnHidden also
  // keeps one column.
  if (std::none_of(Chosen.begin(), Chosen.end(), [](bool b) { return b; })) return;
  for (size_t c = 0; c < Chosen.size(); ++c)
    FGrid.horizontalHeader()->setSectionHidden(static_cast<int>(c), !Chosen[c]);
  SyncColumns();
}

void TViewCommand::HeaderMenu(const QPoint& At) {
  if (!FEngine.FileOpened()) return;
  QHeaderView* Header = FGrid.horizontalHeader();
  // Right of the last column this is -1, and the menu then has no Hide entry.
  const int Column = Header->logicalIndexAt(At);
  // popup returns at once, so the menu must outlive this call: it is made on the heap and deletes
  // itself when closed.
  auto* Menu = new QMenu(&FOwner);
  Menu->setAttribute(Qt::WA_DeleteOnClose);
  if (Column >= 0) {
    const QString Name = QString::fromStdString(FEngine.ColumnName(Column));
    Menu->addAction(QStringLiteral("Hide \"%1\"").arg(Name), this,
                    [this, Column] { SetColumnHidden(Column, true); });
  }
  Menu->addAction(QStringLiteral("Show all columns"), this, [this] { ShowAllColumns(); });
  Menu->addAction(QStringLiteral("Columns..."), this,
                  [this] { TUiHooks::RunWhenIdle(this, [this] { ChooseColumns(); }); });
  Menu->popup(Header->viewport()->mapToGlobal(At));
}

void TViewCommand::GotoRow(int64_t Row) {
  // The place in the view counts from 0 and the grid's rows from 1, hence At + 1 below. A place
  // past the rows the model has loaded so far is treated like a row that is not there.
  const int64_t At = FEngine.ViewRowOf(Row);
  if (At < 0 || At >= FModel.rowCount()) {
    TUiHooks::ShowMessage(
        &FOwner,
        QStringLiteral("Row %1 is not among the rows shown").arg(TRowPanel::GroupDigits(Row)),
        TMessageKind::Plain);
    return;
  }
  const QModelIndex Current = FGrid.currentIndex();
  FGrid.FocusCell(Current.isValid() ? TCsvGridModel::GridCol(Current) : 1,
                  static_cast<int32_t>(At + 1));
  FGrid.scrollTo(FGrid.currentIndex());
}

bool TViewCommand::Find(const TFindOptions& Options, bool Forward) {
  if (Options.Text.empty()) return false;
  const QModelIndex Current = FGrid.currentIndex();
  // Read once: rows that a running build adds later are not part of this search.
  const int64_t Rows = FModel.rowCount();
  const int32_t Columns = FEngine.ColumnCount();
  std::vector<int32_t> Shown = FEngine.ColumnOrder();
  // Sorted for the binary_search below, which skips hidden columns. The search therefore goes
  // through a row in column number order, even when headers were moved.
  std::sort(Shown.begin(), Shown.end());
  int64_t Row = Current.isValid() ? Current.row() : (Forward ? 0 : Rows - 1);
  // The loop steps before it looks, so the current cell itself is not matched again. Without a
  // current cell the start lies just outside the row, at -1 or Columns, and the first step lands
  // on its first or last column.
  int32_t Column = Current.isValid() ? Current.column() : (Forward ? -1 : Columns);
  TCellMatcher Matcher(Options);
  int64_t FoundRow = -1;
  int32_t FoundColumn = -1;
  const bool Finished = TUiHooks::WaitWithProgress(
      &FOwner, QStringLiteral("Finding..."), [&](const TUiHooks::TProgressStep& Step) {
        for (int64_t Walked = 0; Row >= 0 && Row < Rows; ++Walked) {
          // Asks at the first row and then once in 1024 rows, to keep the cost of Step low.
          // Backward, the distance from the end counts: row 150 of 200 gives 50 of 200, or 25.
          if ((Walked & 1023) == 0 &&
              !Step(Percent(Forward ? Row : Rows - Row, std::max<int64_t>(Rows, 1))))
            return;
          for (Column += Forward ? 1 : -1; Column >= 0 && Column < Columns;
               Column += Forward ? 1 : -1) {
            if (Options.Column >= 0 && Column != Options.Column) continue;
            if (!std::binary_search(Shown.begin(), Shown.end(), Column)) continue;
            if (Matcher.Matches(FEngine.ViewCell(Row, Column))) {
              FoundRow = Row;
              FoundColumn = Column;
              return;
            }
          }
          Row += Forward ? 1 : -1;
          // Back to just outside the next row, on the side the search enters from. The search does
          // not wrap around: it ends when Row leaves the range.
          Column = Forward ? -1 : Columns;
        }
      });
  if (!Finished) return false;
  if (FoundRow < 0) {
    TUiHooks::ShowMessage(&FOwner, QStringLiteral("not found"), TMessageKind::Plain);
    return false;
  }
  FGrid.FocusCell(FoundColumn + 1, static_cast<int32_t>(FoundRow + 1));
  FGrid.scrollTo(FGrid.currentIndex());
  return true;
}

// Grid rows 3 to 5 are rows 2 to 4 of the view. A first row below 1 gives empty text.
std::string TViewCommand::CopyText(int32_t FirstGridRow, int32_t LastGridRow) const {
  if (FirstGridRow < 1) return {};
  return FEngine.ViewCopyText(FirstGridRow - 1, LastGridRow - 1);
}

}  // namespace marlow
