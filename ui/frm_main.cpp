/*
 * Builds the main window around one engine and one grid model, and hands paging, finding, viewing,
 * settings and export to helper objects that are given references to them. The constructor works
 * in a fixed order: engine and model, then the menus and file dialogs, then the helpers that take
 * these, then the signal connections, and last the stored settings. Menu commands reach their
 * handlers through Run, which puts them off while a wait is under way. FormDestroy takes things
 * apart the other way round, cutting the signals first and freeing the engine last.
 */
#include "ui/frm_main.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <algorithm>

#include "csv/exception.h"
#include "engine/csvengine.h"
#include "ui/csvgridmodel.h"
#include "ui/encodingmenu.h"
#include "ui/findcommand.h"
#include "ui/frm_cellviewer.h"
#include "ui/frm_help.h"
#include "ui/frm_profile.h"
#include "ui/pagenavigator.h"
#include "ui/scopeexit.h"
#include "ui/separatormenu.h"
#include "ui/startpanel.h"
#include "ui/uihooks.h"
#include "ui/viewcommand.h"
#include "ui_frm_main.h"

namespace marlow {

TfrmMain* frmMain = nullptr;

namespace {

// The check items remembered between runs; a new one is a line here.
struct TRememberedCheck {
  const char* Key;
  // A pointer to a member of the generated form, so the table can be constant and exist before any
  // window does; LoadSettings applies it to its own FUi.
  QAction* Ui::TfrmMain::*Action;
};
const TRememberedCheck RememberedChecks[] = {
    {"loadHeader", &Ui::TfrmMain::actLoadHeader},
    {"standardQuoting", &Ui::TfrmMain::actStandardQuoting},
};

}  // namespace

TfrmMain::TfrmMain(QWidget* Parent) : QMainWindow(Parent), FUi(std::make_unique<Ui::TfrmMain>()) {
  FUi->setupUi(this);
  // Has to come before the row panel and MakeParts, which dereference FEngine and FModel.
  FormCreate();

  FStatusPanel = new QLabel(FUi->stBar);
  FStatusPanel->setObjectName(QStringLiteral("stBarPanel"));
  FStatusPanel->setMinimumWidth(62);
  FStatusPanel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  FStatusPanel->setContentsMargins(4, 0, 8, 0);
  FUi->stBar->setMinimumHeight(29);
  // MakeParts passes *FRows to the page navigator and the find command, so the panel must exist by
  // then.
  FRows = new TRowPanel(*FEngine, *FModel, *FUi->Grid, *FUi->stBar);
  connect(FRows, &TRowPanel::IndexReady, this, [this] { TakeReadyIndex(); });
  FUi->stBar->addPermanentWidget(FStatusPanel);

  const QList<QAction*> Items = FUi->ToolBar1->actions();
  // insertWidget places the panel before the given action: with actAbout at index 9 it goes ahead
  // of item 8, and that item stays next to actAbout. The tool bar must therefore hold actAbout
  // with at least one item before it, as at() accepts no negative index.
  FUi->ToolBar1->insertWidget(Items.at(Items.indexOf(FUi->actAbout) - 1), FUi->pnlSplit);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  PopupMenu1->addAction(FUi->actCopy);
  PopupMenu1->addAction(FUi->actCopyCell);
  PopupMenu1->addAction(FUi->actCodeConvert);
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(FUi->mniCopyHeader);

  // View: columns kept in place while the others scroll.
  mnuView = new QMenu(QStringLiteral("&View"), this);
  mnuView->setObjectName(QStringLiteral("mnuView"));
  actFreezeColumns = mnuView->addAction(QStringLiteral("&Freeze columns up to this one"));
  actFreezeColumns->setObjectName(QStringLiteral("actFreezeColumns"));
  actUnfreezeColumns = mnuView->addAction(QStringLiteral("&Unfreeze columns"));
  actUnfreezeColumns->setObjectName(QStringLiteral("actUnfreezeColumns"));
  FUi->MainMenu1->insertMenu(FUi->mnuHelp->menuAction(), mnuView);
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(actFreezeColumns);
  PopupMenu1->addAction(actUnfreezeColumns);

  FSeparators = new TSeparatorMenu(*FUi->mnuSeparator, *this);
  connect(FSeparators, &TSeparatorMenu::Changed, this, [this] {
    // The open file is read again with the new choice, which is kept for it.
    if (!FFileOpened) return;
    const QString FileName = QString::fromStdString(FEngine->Reader().FileName());
    FSettings->RememberSeparator(FileName, FSeparators->Fixed());
    Open(FileName);
  });
  FEncodings = new TEncodingMenu(*FUi->mnuData, FUi->actStandardQuoting, *FUi->stBar, *this);
  connect(FEncodings, &TEncodingMenu::Changed, this, [this] {
    if (FFileOpened) Open(QString::fromStdString(FEngine->Reader().FileName()));
  });
  connect(FUi->btnNoticeClose, &QToolButton::clicked, this, [this] { ShowNotice(QString()); });
  connect(FUi->btnQuotingClose, &QToolButton::clicked, FUi->pnlQuoting, &QWidget::hide);
  connect(FUi->btnQuotingReopen, &QPushButton::clicked, this,
          [this] { Run([this] { SetStandardQuoting(true); }); });

  dlgOpen = new QFileDialog(this);
  dlgOpen->setObjectName(QStringLiteral("dlgOpen"));
  dlgOpen->setAcceptMode(QFileDialog::AcceptOpen);
  dlgOpen->setFileMode(QFileDialog::ExistingFile);
  dlgOpen->setNameFilters(
      {QStringLiteral("CSV and text files (*.csv *.txt *.tsv)"), QStringLiteral("All files (*)")});
  dlgOpen->setDefaultSuffix(QStringLiteral("csv"));
  dlgSave = new QFileDialog(this);
  dlgSave->setObjectName(QStringLiteral("dlgSave"));
  dlgSave->setAcceptMode(QFileDialog::AcceptSave);
  dlgSave->setFileMode(QFileDialog::AnyFile);
  dlgSave->setNameFilters({QStringLiteral("CSVFile (*.csv)")});
  // A name typed without a suffix gets this one: "out" becomes "out.csv".
  dlgSave->setDefaultSuffix(QStringLiteral("csv"));
  dlgSave->setViewMode(QFileDialog::Detail);
  dlgSave->setSizeGripEnabled(true);

  // Must come before ConnectHandlers: setModel creates the selection model whose currentChanged is
  // connected there.
  FUi->Grid->setModel(FModel.get());
  // Tab leaves the grid for the page navigator and the tool bar's fields instead of walking its
  // cells.
  FUi->Grid->setTabKeyNavigation(false);
  // The navigator's flat buttons would show their focus as a faint tint: a frame shows where
  // Tab has gone.
  FUi->Panel2->setStyleSheet(QStringLiteral(
      "QToolButton:focus { border: 2px solid palette(highlight); border-radius: 3px; }"));
  // Each call puts its second widget after its first, so the pairs form a chain and have to run
  // from front to back.
  QWidget::setTabOrder(FUi->Grid, FUi->sbtnFirst);
  QWidget::setTabOrder(FUi->sbtnFirst, FUi->sbtnPre);
  QWidget::setTabOrder(FUi->sbtnPre, FUi->spEdit);
  QWidget::setTabOrder(FUi->spEdit, FUi->sbtnNext);
  QWidget::setTabOrder(FUi->sbtnNext, FUi->sbtnLast);
  QWidget::setTabOrder(FUi->sbtnLast, FUi->chkSplitFile);
  QWidget::setTabOrder(FUi->chkSplitFile, FUi->spSplitSize);
  QWidget::setTabOrder(FUi->spSplitSize, FUi->combSplitUnit);
  MakeParts();
  MakeProfile();
  LoadPictures();
  ConnectHandlers();
  // Fits the designed size first; LoadSettings replaces it when a valid geometry was stored.
  setGeometry(FitOnScreen(geometry(), AvailableRoom()));
  LoadSettings();
  ShowFileCommands(false);
  FUi->chkSplitFile->setFocus();
}

// FormDestroy runs while the members and child widgets still exist; the base class deletes the
// children only afterwards.
TfrmMain::~TfrmMain() {
  FormDestroy();
}

void TfrmMain::FormCreate() {
  FFileOpened = false;
  FEngine = std::make_unique<TCSVEngine>();
  FModel = std::make_unique<TCsvGridModel>(*FEngine);
}

// A lambda connected with this window as its context counts the window as receiver, so the loop
// cuts those connections too. Connections between two children, such as PageShown to FView, are
// not touched by it.
void TfrmMain::FormDestroy() {
  // Children still signal while the window is taken apart (the page selector finishes its edit
  // when it loses the focus): nothing may reach the handlers from here on.
  for (QObject* Child : findChildren<QObject*>()) disconnect(Child, nullptr, this, nullptr);
  FHelp.reset();
  // Before the engine: a profile still running walks its file.
  delete FProfile;
  FProfile = nullptr;
  // The grid is a child widget and outlives this function, so it lets go of the model before the
  // model is freed. The model in turn goes before the engine it was built on.
  FUi->Grid->setModel(nullptr);
  FModel.reset();
  FEngine.reset();
}

// The order follows who needs whom: FSettings comes first because the start panel's list and the
// export use it, and FPages comes before FFind and FView, which take it by reference.
void TfrmMain::MakeParts() {
  FSettings = new TWindowSettings(*FUi->mnuRecent, *dlgOpen, *dlgSave, this);
  const auto OpenRecentFile = [this](const QString& Path) {
    Run([this, Path] { OpenRecent(Path); });
  };
  connect(FSettings, &TWindowSettings::OpenRequested, this, OpenRecentFile);
  // The grid's place while no file is open.
  FStart = new TStartPanel(*FUi->actOpen, FUi->Panel1);
  FUi->layPanel1->insertWidget(FUi->layPanel1->indexOf(FUi->Grid) + 1, FStart, 1);
  connect(FStart, &TStartPanel::OpenRequested, this, OpenRecentFile);
  connect(FSettings, &TWindowSettings::RecentFilesChanged, FStart,
          [this] { FStart->ShowRecentFiles(FSettings->RecentFiles()); });
  FPages =
      new TPageNavigator(*FEngine, *FModel, *FUi->Grid, *FUi->spEdit, *FUi->stBar, *FRows, *this);
  connect(FPages, &TPageNavigator::PageShown, this, [this] { ShowPageStatus(); });
  FFind = new TFindCommand(*FEngine, *FUi->Grid, *FPages, *FRows, *FUi->stBar, *this);
  FView = new TViewCommand(*FEngine, *FModel, *FUi->Grid, *FPages, *FUi->mnuData, *FUi->layPanel1,
                           *FUi->Panel2, *FUi->stBar, *this);
  // Slots run in the order they were connected, so ShowPageStatus has run before the view hears of
  // the page.
  connect(FPages, &TPageNavigator::PageShown, FView, [this] { FView->PageShown(); });
  connect(FView, &TViewCommand::ModeChanged, this, [this] { UpdateRowStatus(); });
  // This action exists only once FView does, so it is registered here instead of in
  // RememberedChecks, still ahead of the Load in LoadSettings.
  FSettings->Remember("view/wholeFile", FView->WholeFileAction());
  FExport = new TExportCommand(*FEngine, *FModel, *dlgSave,
                               {*FUi->chkSplitFile, *FUi->spSplitSize, *FUi->combSplitUnit},
                               *FSettings, *this);
}

void TfrmMain::ConnectHandlers() {
  // Turns a handler into a slot that passes it to Run. Both lambdas hold copies, because connect
  // keeps the outer one and Run may keep the inner one until a wait ends. The slot takes no
  // arguments, so the signal's own, such as the checked state, are dropped.
  const auto On = [this](void (TfrmMain::*Handler)()) {
    return [this, Handler] { Run([this, Handler] { (this->*Handler)(); }); };
  };
  const auto OnAction = [this, &On](QAction* Action, void (TfrmMain::*Handler)()) {
    connect(Action, &QAction::triggered, this, On(Handler));
  };
  OnAction(FUi->actOpen, &TfrmMain::actOpenExecute);
  OnAction(FUi->actExit, &TfrmMain::actExitExecute);
  OnAction(FUi->actClose, &TfrmMain::actCloseExecute);
  OnAction(FUi->actExport, &TfrmMain::actExportExecute);
  OnAction(FUi->actAbout, &TfrmMain::actAboutExecute);
  OnAction(FUi->actHelp, &TfrmMain::actHelpExecute);
  OnAction(FUi->actCopy, &TfrmMain::actCopyExecute);
  OnAction(actFreezeColumns, &TfrmMain::actFreezeColumnsExecute);
  OnAction(actUnfreezeColumns, &TfrmMain::actUnfreezeColumnsExecute);
  OnAction(FUi->actCopyCell, &TfrmMain::actCopyCellExecute);
  OnAction(FUi->actSetFilter, &TfrmMain::actSetFilterExecute);
  OnAction(FUi->actFilterEnable, &TfrmMain::actFilterEnableExecute);
  OnAction(FUi->actCodeConvert, &TfrmMain::actCodeConvertExecute);
  OnAction(FUi->actLoadHeader, &TfrmMain::actLoadHeaderExecute);
  OnAction(FUi->actDefineHeader, &TfrmMain::actDefineHeaderExecute);
  OnAction(FUi->mniCopyHeader, &TfrmMain::mniCopyHeaderClick);
  OnAction(FUi->actGotoRow, &TfrmMain::actGotoRowExecute);
  OnAction(FUi->actFind, &TfrmMain::actFindExecute);
  OnAction(FUi->actFindNext, &TfrmMain::actFindNextExecute);
  OnAction(FUi->actFindPrevious, &TfrmMain::actFindPreviousExecute);
  OnAction(FUi->actStandardQuoting, &TfrmMain::actStandardQuotingExecute);
  for (QAction* Key : {FUi->actGotoRow, FUi->actFind, FUi->actFindNext, FUi->actFindPrevious})
    Key->setShortcutContext(Qt::WindowShortcut);

  // The page keys work wherever the focus is in the window, the grid included.
  for (QAction* Page : {FUi->actFirstPage, FUi->actPrevPage, FUi->actNextPage, FUi->actLastPage})
    Page->setShortcutContext(Qt::WindowShortcut);
  // The page actions click the buttons instead of calling the handlers, so a disabled button stops
  // its shortcut as well, and both ways share one path through Run.
  connect(FUi->actFirstPage, &QAction::triggered, FUi->sbtnFirst, &QToolButton::click);
  connect(FUi->actPrevPage, &QAction::triggered, FUi->sbtnPre, &QToolButton::click);
  connect(FUi->actNextPage, &QAction::triggered, FUi->sbtnNext, &QToolButton::click);
  connect(FUi->actLastPage, &QAction::triggered, FUi->sbtnLast, &QToolButton::click);

  // editingFinished comes on Enter and also when the box loses the focus, so the handler can be
  // called with the page number unchanged.
  connect(FUi->spEdit, &QSpinBox::editingFinished, this, On(&TfrmMain::spEditEditingDone));
  connect(FUi->sbtnFirst, &QToolButton::clicked, this, On(&TfrmMain::sbtnFirstClick));
  connect(FUi->sbtnPre, &QToolButton::clicked, this, On(&TfrmMain::sbtnPreClick));
  connect(FUi->sbtnNext, &QToolButton::clicked, this, On(&TfrmMain::sbtnNextClick));
  connect(FUi->sbtnLast, &QToolButton::clicked, this, On(&TfrmMain::sbtnLastClick));
  connect(FUi->chkSplitFile, &QCheckBox::toggled, this, On(&TfrmMain::chkSplitFileChange));

  TCsvGrid* Grid = FUi->Grid;
  connect(Grid->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& Current) {
            // Clearing the current cell emits the signal too, with an invalid index that has no
            // column or row to pass on.
            if (!Current.isValid()) return;
            Run([this, Current] {
              GridSelectCell(TCsvGridModel::GridCol(Current), TCsvGridModel::GridRow(Current));
            });
          });
  connect(Grid, &QAbstractItemView::clicked, this, [this](const QModelIndex& Index) {
    GridMouseClickCell(TCsvGridModel::GridCol(Index), TCsvGridModel::GridRow(Index));
  });
  connect(Grid, &QAbstractItemView::entered, this, [this](const QModelIndex& Index) {
    GridMouseEnterCell(TCsvGridModel::GridCol(Index), TCsvGridModel::GridRow(Index));
  });
  // Copying from the grid triggers the menu's action, so it goes through Run like a menu choice
  // and does nothing while the action is disabled.
  connect(Grid, &TCsvGrid::CopyRequested, FUi->actCopy, &QAction::trigger);
  connect(Grid, &QAbstractItemView::activated, this, [this](const QModelIndex& Index) {
    RunGuarded(this, [&] { ShowCellViewer(this, *FEngine, Index); });
  });
  connect(Grid, &TCsvGrid::CopyCellsRequested, FUi->actCopyCell, &QAction::trigger);
  connect(Grid, &QWidget::customContextMenuRequested, this, [this, Grid](const QPoint& At) {
    // The pop-up's commands act on the column under the mouse.
    const QModelIndex Under = Grid->indexAt(At);
    // A click beside the cells leaves FCurrentCol as it was, and the commands then act on that
    // earlier column.
    if (Under.isValid()) FCurrentCol = TCsvGridModel::GridCol(Under);
    SyncCodeConvertMark();
    // For a scrolling view the position is relative to the viewport, which is why indexAt takes it
    // unchanged and the viewport maps it; the grid's own mapping would be off by its headers.
    PopupMenu1->popup(Grid->viewport()->mapToGlobal(At));
  });
  // The freeze actions also sit in PopupMenu1, but opening that does not emit this menu's
  // aboutToShow, so after a right click the column under the mouse stands.
  connect(mnuView, &QMenu::aboutToShow, this, [this, Grid] {
    // The menu's commands act on the column of the current cell.
    const QModelIndex Current = Grid->currentIndex();
    if (Current.isValid()) FCurrentCol = TCsvGridModel::GridCol(Current);
  });
  connect(FUi->mnuData, &QMenu::aboutToShow, this, [this, Grid] {
    // The menu's commands act on the column of the current cell.
    const QModelIndex Current = Grid->currentIndex();
    if (Current.isValid()) FCurrentCol = TCsvGridModel::GridCol(Current);
    SyncCodeConvertMark();
  });
}

// Handler may refer to a temporary of the caller, so the lambda copies it: the call can come after
// Run has returned.
void TfrmMain::Run(const std::function<void()>& Handler) {
  // While a wait runs (a find, the row index, an export), the engine is in the middle of a
  // walk, or a worker owns it: whatever the user starts meanwhile runs after it.
  TUiHooks::RunWhenIdle(this, [this, Handler] { RunGuarded(this, Handler); });
}

bool TfrmMain::Exporting() const {
  return FExport->Running();
}

QStringList TfrmMain::RecentFiles() const {
  return FSettings->RecentFiles();
}

void TfrmMain::SetFindOptions(const TFindOptions& Options) {
  FFind->SetOptions(Options);
}

const TFindOptions& TfrmMain::FindOptions() const {
  return FFind->Options();
}

QString TfrmMain::StatusText() const {
  return FStatusPanel->text();
}

void TfrmMain::SetStatusText(const QString& Text) {
  FStatusPanel->setText(Text);
  emit StatusChanged(Text);
}

QString TfrmMain::RowStatusText() const {
  return FRows->Text();
}

void TfrmMain::UpdateRowStatus() {
  FRows->Update();
}

// While a wait is under way this returns before the file is opened, so a caller cannot count on
// the new file being there; the name is copied for the same reason.
void TfrmMain::Open(const QString& FileName) {
  Run([this, FileName] { OpenChosenFile(FileName); });
}

// Shrinks Wanted to Room less the frame, then moves it inside; it never enlarges. In a room of 800
// by 600 at 0,0, a window of 400 by 300 wanted at 700,500 lands at 384,252, since 800 - 16 - 400 =
// 384 and 600 - 48 - 300 = 252. One of 1000 by 700 becomes 784 by 552 at 0,0.
QRect TfrmMain::FitOnScreen(const QRect& Wanted, const QRect& Room) {
  // The window manager's frame around the client area, which Qt knows only once it is shown.
  constexpr int FrameWidth = 16;
  constexpr int FrameHeight = 48;
  const QSize Size = Wanted.size().boundedTo(
      QSize(std::max(Room.width() - FrameWidth, 1), std::max(Room.height() - FrameHeight, 1)));
  // QRect's right() is left plus width minus 1, hence the + 1. The inner max keeps the upper bound
  // from falling below the lower one, which std::clamp requires.
  const int Left = std::clamp(Wanted.x(), Room.left(),
                              std::max(Room.left(), Room.right() + 1 - FrameWidth - Size.width()));
  const int Top = std::clamp(Wanted.y(), Room.top(),
                             std::max(Room.top(), Room.bottom() + 1 - FrameHeight - Size.height()));
  return QRect(QPoint(Left, Top), Size);
}

// Tries the window's own screen, then the primary one, then a fixed rectangle, so FitOnScreen gets
// a usable room even without a screen.
QRect TfrmMain::AvailableRoom() const {
  const QScreen* Screen = screen() ? screen() : QGuiApplication::primaryScreen();
  return Screen ? Screen->availableGeometry() : QRect(0, 0, 800, 600);
}

void TfrmMain::LoadSettings() {
  const QRect Placed = TWindowSettings::Geometry();
  // The stored place is fitted again because the screen may have changed since. The room is that
  // of the window's present screen, so a place stored on another screen is moved onto this one.
  if (Placed.isValid()) setGeometry(FitOnScreen(Placed, AvailableRoom()));
  for (const TRememberedCheck& Check : RememberedChecks)
    FSettings->Remember(Check.Key, *(FUi.get()->*Check.Action));
  FSettings->Load();
  FEngine->SetLenientNumbers(TWindowSettings::LenientNumbers());
  // No file is open yet: this sets the rules the first one is read with.
  FEngine->SetStandardQuoting(FUi->actStandardQuoting->isChecked());
}

// During a wait the close is refused and asked for again once idle; that second close comes back
// here and, with nothing busy, saves the geometry and goes through.
void TfrmMain::closeEvent(QCloseEvent* Event) {
  if (TUiHooks::Busy()) {
    Event->ignore();
    TUiHooks::RunWhenIdle(this, [this] { close(); });
    return;
  }
  // normalGeometry is the size outside the maximised state, so closing a maximised window does not
  // store the screen-filling size.
  TWindowSettings::SaveGeometry(normalGeometry());
  QMainWindow::closeEvent(Event);
}

// Only the first item counts: a web link followed by a local file is refused. Without the
// acceptance here, Qt delivers no drop.
void TfrmMain::dragEnterEvent(QDragEnterEvent* Event) {
  const QMimeData* Data = Event->mimeData();
  if (Data->hasUrls() && !Data->urls().isEmpty() && Data->urls().constFirst().isLocalFile()) {
    Event->acceptProposedAction();
  }
}

void TfrmMain::dropEvent(QDropEvent* Event) {
  const QMimeData* Data = Event->mimeData();
  if (!Data->hasUrls() || Data->urls().isEmpty() || !Data->urls().constFirst().isLocalFile())
    return;
  Event->acceptProposedAction();
  // Of several files dropped together the first is opened and the others are ignored.
  Open(Data->urls().constFirst().toLocalFile());
}

}  // namespace marlow
