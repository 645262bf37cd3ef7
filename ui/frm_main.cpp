#include "ui/frm_main.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressDialog>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <optional>

#include "csv/exception.h"
#include "engine/csvengine.h"
#include "engine/separator.h"
#include "ui/csvgridmodel.h"
#include "ui/exportjob.h"
#include "ui/frm_About.h"
#include "ui/frm_cellviewer.h"
#include "ui/frm_defineheader.h"
#include "ui/frm_filter.h"
#include "ui/frm_find.h"
#include "ui/frm_help.h"
#include "ui/frm_progress.h"
#include "ui/scopeexit.h"
#include "ui/separatormenu.h"
#include "ui/uihooks.h"
#include "ui_frm_main.h"

namespace marlow {

TfrmMain* frmMain = nullptr;

namespace {

const QString Caption = QStringLiteral("Marlow CSV ");

// The keys of the user's settings.
constexpr const char* GeometryKey = "window/geometry";
constexpr const char* OpenFolderKey = "folders/open";
constexpr const char* ExportFolderKey = "folders/export";
constexpr const char* RecentFilesKey = "recentFiles";
constexpr const char* LenientNumbersKey = "filter/lenientNumbers";

// The check items remembered between runs; a new one is a line here.
struct TRememberedCheck {
  const char* Key;
  QAction* Ui::TfrmMain::*Action;
};
const TRememberedCheck RememberedChecks[] = {
    {"loadHeader", &Ui::TfrmMain::actLoadHeader},
    {"standardQuoting", &Ui::TfrmMain::actStandardQuoting},
};

// ImageList1: the pictures by their index in the designs, from the desktop's theme when it has
// them and from Qt's own set otherwise.
struct TPicture {
  int Index;
  const char* ThemeName;
  QStyle::StandardPixmap Fallback;
};

constexpr TPicture ImageList1[] = {
    {0, "document-open", QStyle::SP_DialogOpenButton},
    {3, "application-exit", QStyle::SP_DialogCloseButton},
    {4, "document-close", QStyle::SP_DialogDiscardButton},
    {5, "document-save-as", QStyle::SP_DialogSaveButton},
    {6, "help-about", QStyle::SP_MessageBoxInformation},
    {7, "help-contents", QStyle::SP_DialogHelpButton},
    {8, "edit-copy", QStyle::SP_FileDialogDetailedView},
    {10, "view-filter", QStyle::SP_DialogApplyButton},
    {11, "edit-find", QStyle::SP_FileDialogContentsView},
    {14, "tools-check-spelling", QStyle::SP_BrowserReload},
    {15, "format-justify-fill", QStyle::SP_FileDialogListView},
    {16, "edit-copy", QStyle::SP_FileDialogDetailedView},
    {17, "document-properties", QStyle::SP_FileDialogInfoView},
};

QIcon ThemeIcon(const QStyle& Style, const char* ThemeName, QStyle::StandardPixmap Fallback) {
  return QIcon::fromTheme(QString::fromLatin1(ThemeName), Style.standardIcon(Fallback));
}

int ClampToInt(int64_t Value) {
  return static_cast<int>(std::clamp<int64_t>(Value, 0, std::numeric_limits<int>::max()));
}

}  // namespace

TfrmMain::TfrmMain(QWidget* Parent) : QMainWindow(Parent), FUi(std::make_unique<Ui::TfrmMain>()) {
  FUi->setupUi(this);
  FormCreate();

  FStatusPanel = new QLabel(FUi->stBar);
  FStatusPanel->setObjectName(QStringLiteral("stBarPanel"));
  FStatusPanel->setMinimumWidth(62);
  FStatusPanel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  FStatusPanel->setContentsMargins(4, 0, 8, 0);
  FUi->stBar->setMinimumHeight(29);
  FRowPanel = new QLabel(FUi->stBar);
  FRowPanel->setObjectName(QStringLiteral("stBarRow"));
  FRowPanel->setContentsMargins(4, 0, 8, 0);
  FUi->stBar->addPermanentWidget(FRowPanel);
  FUi->stBar->addPermanentWidget(FStatusPanel);
  // The engine's background passes are polled, never heard from: they run on their own threads.
  FStatusTimer = new QTimer(this);
  FStatusTimer->setInterval(250);
  connect(FStatusTimer, &QTimer::timeout, this, [this] { UpdateRowStatus(); });

  const QList<QAction*> Items = FUi->ToolBar1->actions();
  FUi->ToolBar1->insertWidget(Items.at(Items.indexOf(FUi->actAbout) - 1), FUi->pnlSplit);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  PopupMenu1->addAction(FUi->actCopy);
  PopupMenu1->addAction(FUi->actCodeConvert);
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(FUi->mniCopyHeader);

  FSeparators = new TSeparatorMenu(*FUi->mnuSeparator, *this);
  connect(FSeparators, &TSeparatorMenu::Changed, this, [this] {
    // The open file is read again with the new choice.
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
  dlgSave->setDefaultSuffix(QStringLiteral("csv"));
  dlgSave->setViewMode(QFileDialog::Detail);
  dlgSave->setSizeGripEnabled(true);

  FUi->Grid->setModel(FModel.get());
  // Tab leaves the grid for the page navigator and the tool bar's fields instead of walking its
  // cells.
  FUi->Grid->setTabKeyNavigation(false);
  QWidget::setTabOrder(FUi->Grid, FUi->sbtnFirst);
  QWidget::setTabOrder(FUi->sbtnFirst, FUi->sbtnPre);
  QWidget::setTabOrder(FUi->sbtnPre, FUi->spEdit);
  QWidget::setTabOrder(FUi->spEdit, FUi->sbtnNext);
  QWidget::setTabOrder(FUi->sbtnNext, FUi->sbtnLast);
  QWidget::setTabOrder(FUi->sbtnLast, FUi->chkSplitFile);
  QWidget::setTabOrder(FUi->chkSplitFile, FUi->spSplitSize);
  QWidget::setTabOrder(FUi->spSplitSize, FUi->combSplitUnit);
  LoadPictures();
  ConnectHandlers();
  setGeometry(FitOnScreen(geometry(), AvailableRoom()));
  LoadSettings();
  FUi->chkSplitFile->setFocus();
}

TfrmMain::~TfrmMain() {
  FormDestroy();
}

void TfrmMain::FormCreate() {
  FFileOpened = false;
  FEngine = std::make_unique<TCSVEngine>();
  FModel = std::make_unique<TCsvGridModel>(*FEngine);
}

void TfrmMain::FormDestroy() {
  // Children still signal while the window is taken apart (the page selector finishes its edit
  // when it loses the focus): nothing may reach the handlers from here on.
  for (QObject* Child : findChildren<QObject*>()) disconnect(Child, nullptr, this, nullptr);
  FHelp.reset();
  FUi->Grid->setModel(nullptr);
  FModel.reset();
  FEngine.reset();
}

void TfrmMain::LoadPictures() {
  const QStyle& Style = *style();
  for (QAction* Action : findChildren<QAction*>()) {
    const QVariant Index = Action->property("imageIndex");
    if (!Index.isValid()) continue;
    for (const TPicture& Picture : ImageList1) {
      if (Picture.Index == Index.toInt()) {
        Action->setIcon(ThemeIcon(Style, Picture.ThemeName, Picture.Fallback));
      }
    }
  }
  FUi->sbtnFirst->setIcon(ThemeIcon(Style, "go-first", QStyle::SP_MediaSkipBackward));
  FUi->sbtnPre->setIcon(ThemeIcon(Style, "go-previous", QStyle::SP_ArrowLeft));
  FUi->sbtnNext->setIcon(ThemeIcon(Style, "go-next", QStyle::SP_ArrowRight));
  FUi->sbtnLast->setIcon(ThemeIcon(Style, "go-last", QStyle::SP_MediaSkipForward));
}

void TfrmMain::ConnectHandlers() {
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
  connect(FUi->actFirstPage, &QAction::triggered, FUi->sbtnFirst, &QToolButton::click);
  connect(FUi->actPrevPage, &QAction::triggered, FUi->sbtnPre, &QToolButton::click);
  connect(FUi->actNextPage, &QAction::triggered, FUi->sbtnNext, &QToolButton::click);
  connect(FUi->actLastPage, &QAction::triggered, FUi->sbtnLast, &QToolButton::click);

  connect(FUi->spEdit, &QSpinBox::editingFinished, this, On(&TfrmMain::spEditEditingDone));
  connect(FUi->sbtnFirst, &QToolButton::clicked, this, On(&TfrmMain::sbtnFirstClick));
  connect(FUi->sbtnPre, &QToolButton::clicked, this, On(&TfrmMain::sbtnPreClick));
  connect(FUi->sbtnNext, &QToolButton::clicked, this, On(&TfrmMain::sbtnNextClick));
  connect(FUi->sbtnLast, &QToolButton::clicked, this, On(&TfrmMain::sbtnLastClick));
  connect(FUi->chkSplitFile, &QCheckBox::toggled, this, On(&TfrmMain::chkSplitFileChange));

  TCsvGrid* Grid = FUi->Grid;
  connect(Grid->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& Current) {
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
  connect(Grid, &TCsvGrid::CopyRequested, FUi->actCopy, &QAction::trigger);
  connect(Grid, &QAbstractItemView::activated, this, [this](const QModelIndex& Index) {
    RunGuarded(this, [&] { ShowCellViewer(this, *FEngine, Index); });
  });
  connect(Grid, &QWidget::customContextMenuRequested, this, [this, Grid](const QPoint& At) {
    // The pop-up's commands act on the column under the mouse.
    const QModelIndex Under = Grid->indexAt(At);
    if (Under.isValid()) FCurrentCol = TCsvGridModel::GridCol(Under);
    SyncCodeConvertMark();
    PopupMenu1->popup(Grid->viewport()->mapToGlobal(At));
  });
  connect(FUi->mnuData, &QMenu::aboutToShow, this, [this, Grid] {
    // The menu's commands act on the column of the current cell.
    const QModelIndex Current = Grid->currentIndex();
    if (Current.isValid()) FCurrentCol = TCsvGridModel::GridCol(Current);
    SyncCodeConvertMark();
  });
}

void TfrmMain::Run(const std::function<void()>& Handler) {
  // The export's worker owns the engine until it ends; whatever the user starts meanwhile
  // runs after it.
  if (FExporting) {
    FPending.push_back(Handler);
    return;
  }
  RunGuarded(this, Handler);
}

void TfrmMain::RunPending() {
  while (!FExporting && !FPending.empty()) {
    const std::function<void()> Handler = std::move(FPending.front());
    FPending.erase(FPending.begin());
    RunGuarded(this, Handler);
  }
}

QString TfrmMain::StatusText() const {
  return FStatusPanel->text();
}

void TfrmMain::SetStatusText(const QString& Text) {
  FStatusPanel->setText(Text);
  emit StatusChanged(Text);
}

void TfrmMain::Open(const QString& FileName) {
  Run([this, FileName] { OpenChosenFile(FileName); });
}

QRect TfrmMain::FitOnScreen(const QRect& Wanted, const QRect& Room) {
  // The window manager's frame around the client area, which Qt knows only once it is shown.
  constexpr int FrameWidth = 16;
  constexpr int FrameHeight = 48;
  const QSize Size = Wanted.size().boundedTo(
      QSize(std::max(Room.width() - FrameWidth, 1), std::max(Room.height() - FrameHeight, 1)));
  const int Left = std::clamp(Wanted.x(), Room.left(),
                              std::max(Room.left(), Room.right() + 1 - FrameWidth - Size.width()));
  const int Top = std::clamp(Wanted.y(), Room.top(),
                             std::max(Room.top(), Room.bottom() + 1 - FrameHeight - Size.height()));
  return QRect(QPoint(Left, Top), Size);
}

QRect TfrmMain::AvailableRoom() const {
  const QScreen* Screen = screen() ? screen() : QGuiApplication::primaryScreen();
  return Screen ? Screen->availableGeometry() : QRect(0, 0, 800, 600);
}

int64_t TfrmMain::SplitSizeLimit(int Size, const QString& Unit) {
  const int64_t Count = Size;
  if (Unit == QLatin1String("KB")) return Count * 1024;
  if (Unit == QLatin1String("MB")) return Count * 1048576;
  if (Unit == QLatin1String("GB")) return Count * 1073741824;
  return 0;
}

void TfrmMain::actOpenExecute() {
  const QString FileName = TUiHooks::ChooseFile(*dlgOpen);
  if (FileName.isEmpty()) return;
  RememberFolder(OpenFolderKey, FileName);
  OpenChosenFile(FileName);
}

void TfrmMain::LoadSettings() {
  QSettings Settings;
  const QRect Placed = Settings.value(QLatin1String(GeometryKey)).toRect();
  if (Placed.isValid()) setGeometry(FitOnScreen(Placed, AvailableRoom()));
  for (const TRememberedCheck& Check : RememberedChecks) {
    QAction* Item = FUi.get()->*Check.Action;
    Item->setChecked(Settings.value(QLatin1String(Check.Key), Item->isChecked()).toBool());
    connect(Item, &QAction::toggled, this,
            [Key = Check.Key](bool On) { QSettings().setValue(QLatin1String(Key), On); });
  }
  const QString OpenFolder = Settings.value(QLatin1String(OpenFolderKey)).toString();
  if (!OpenFolder.isEmpty()) dlgOpen->setDirectory(OpenFolder);
  const QString ExportFolder = Settings.value(QLatin1String(ExportFolderKey)).toString();
  if (!ExportFolder.isEmpty()) dlgSave->setDirectory(ExportFolder);
  FEngine->SetLenientNumbers(Settings.value(QLatin1String(LenientNumbersKey), false).toBool());
  // No file is open yet: this sets the rules the first one is read with.
  FEngine->SetStandardQuoting(FUi->actStandardQuoting->isChecked());
  FRecentFiles =
      Settings.value(QLatin1String(RecentFilesKey)).toStringList().mid(0, MaxRecentFiles);
  ShowRecentFiles();
}

void TfrmMain::SaveGeometry() {
  QSettings().setValue(QLatin1String(GeometryKey), normalGeometry());
}

void TfrmMain::RememberFolder(const char* Key, const QString& FileName) {
  const QString Folder = QFileInfo(FileName).absolutePath();
  QSettings().setValue(QLatin1String(Key), Folder);
  (Key == OpenFolderKey ? dlgOpen : dlgSave)->setDirectory(Folder);
}

void TfrmMain::RememberRecentFile(const QString& FileName) {
  const QString Path = QFileInfo(FileName).absoluteFilePath();
  FRecentFiles.removeAll(Path);
  FRecentFiles.prepend(Path);
  while (FRecentFiles.size() > MaxRecentFiles) FRecentFiles.removeLast();
  QSettings().setValue(QLatin1String(RecentFilesKey), FRecentFiles);
  ShowRecentFiles();
}

void TfrmMain::ShowRecentFiles() {
  QMenu* Menu = FUi->mnuRecent;
  Menu->clear();
  for (int Index = 0; Index < FRecentFiles.size(); ++Index) {
    const QString Path = FRecentFiles.at(Index);
    // Numbered 1 to 9, then 0, as mnemonics.
    const QString Text = QStringLiteral("&%1 %2").arg((Index + 1) % 10).arg(Path);
    connect(Menu->addAction(Text), &QAction::triggered, this, [this, Path] { Open(Path); });
  }
  Menu->setEnabled(!FRecentFiles.isEmpty());
}

char TfrmMain::ChooseSeparator(const QString& FileName) {
  FUi->stBar->clearMessage();
  if (const char Fixed = FSeparators->Fixed()) return Fixed;
  bool Found = false;
  const char Separator = TSeparatorMenu::ForFile(FileName, FEngine->Reader().Separator(), Found);
  if (Found)
    FUi->stBar->showMessage(QStringLiteral("Separator: %1, found in the first lines")
                                .arg(QString::fromStdString(SeparatorName(Separator))));
  return Separator;
}

void TfrmMain::OpenChosenFile(const QString& FileName) {
  FUi->actFilterEnable->setChecked(false);
  try {
    FEngine->SetSeparator(ChooseSeparator(FileName));
    FEngine->OpenFile(FileName.toStdString(), FUi->actLoadHeader->isChecked(),
                      TCSVEngine::DefaultPageSize);
  } catch (...) {
    // The engine has no file open any more: the window must not show the old one's rows.
    ShowNoFile();
    throw;
  }
  ShowOpenedFile(FileName);
  RememberRecentFile(FileName);
}

void TfrmMain::actStandardQuotingExecute() {
  SetStandardQuoting(FUi->actStandardQuoting->isChecked());
}

void TfrmMain::SetStandardQuoting(bool On) {
  // The item, and with it the choice kept between runs, follows the engine's rules, which
  // change even when the reopen fails.
  FUi->actStandardQuoting->setChecked(On);
  if (On == FEngine->StandardQuoting()) return;
  if (!FFileOpened) {
    FEngine->SetStandardQuoting(On);
    return;
  }
  const QString FileName = QString::fromStdString(FEngine->Reader().FileName());
  // The engine opens the file again, filter off.
  FUi->actFilterEnable->setChecked(false);
  try {
    FEngine->SetStandardQuoting(On);
  } catch (...) {
    ShowNoFile();
    throw;
  }
  ShowOpenedFile(FileName);
}

void TfrmMain::ShowOpenedFile(const QString& FileName) {
  FModel->SetFileOpened(true);
  FModel->LoadColumns();
  const int64_t Pages = FEngine->PageCount();
  FPageTotal = static_cast<int32_t>(Pages);
  QSpinBox* Selector = FUi->spEdit;
  if (Pages > 0) {
    Selector->setMaximum(ClampToInt(Pages));
    Selector->setMinimum(1);
    Selector->setValue(1);
    FEngine->GotoPage(Selector->value() - 1);
    FEngine->LoadPage();
  } else {
    // A header and no data: no page to go to, and the selector cannot choose one.
    Selector->setRange(0, 0);
    Selector->setValue(0);
  }
  FModel->LoadRows();
  FUi->Grid->FitColumnWidths();
  FUi->Grid->FocusCell(1, 1);
  SetStatusText(QString::number(Pages > 0 ? 1 : 0) + QStringLiteral(" records  page ") +
                QString::number(Selector->value()) + QStringLiteral(" of  ") +
                QString::number(Pages));
  FFileOpened = true;
  // A column chosen for Find in the last file is another column, or none, in this one.
  FFind.Column = -1;
  ShowNotice(QString::fromStdString(FEngine->FileNotice()));
  FUi->pnlQuoting->hide();
  FIndexTaken = false;
  FStatusTimer->start();
  UpdateRowStatus();
  setWindowTitle(Caption + FileName);
}

void TfrmMain::TakeReadyIndex() {
  FIndexTaken = true;
  // The row header now shows each row's number in the file.
  FModel->Repaint();
  // Under the default rules such a file shows its records cut at the line breaks inside quotes;
  // a bar, not a box, as the file reads well enough to look at either way.
  if (FEngine->StandardQuotingSuggested()) FUi->pnlQuoting->show();
}

bool TfrmMain::QuotingOffered() const {
  return !FUi->pnlQuoting->isHidden();
}

void TfrmMain::ShowNoFile() {
  FUi->actFilterEnable->setChecked(false);
  FFileOpened = false;
  FPageTotal = 0;
  FModel->ShowDesignedGrid();
  FUi->spEdit->setRange(0, 100);
  FUi->spEdit->setValue(0);
  SetStatusText(QString());
  FUi->stBar->clearMessage();
  ShowNotice(QString());
  FUi->pnlQuoting->hide();
  FStatusTimer->stop();
  FRowPanel->setText(QString());
  setWindowTitle(Caption);
}

void TfrmMain::ShowNotice(const QString& Text) {
  FUi->lblNotice->setText(Text);
  FUi->pnlNotice->setVisible(!Text.isEmpty());
}

QString TfrmMain::NoticeText() const {
  return FUi->pnlNotice->isHidden() ? QString() : FUi->lblNotice->text();
}

QString TfrmMain::StatusMessage() const {
  return FUi->stBar->currentMessage();
}

void TfrmMain::RefreshPage() {
  if (FEngine->FileOpened()) FEngine->ReIndex();
  FModel->LoadRows();
  FUi->Grid->GrowColumnWidths();
  // Last, so that the status text names the page now shown.
  FUi->Grid->FocusCell(1, 1);
}

void TfrmMain::spEditEditingDone() {
  if (!FFileOpened) return;
  const int Page = FUi->spEdit->value();
  if (Page < 1 || Page > FEngine->PageCount()) return;
  // The index tells the pages' states in order: the wait ends once it has reached this one.
  if (FEngine->PageWaitsForIndex(Page - 1) &&
      !WaitForIndexShowingProgress(
          QStringLiteral("Counting the rows before page %1...").arg(Page),
          [this, Page] { return !FEngine->PageWaitsForIndex(Page - 1); })) {
    // The page shown stays, and so does the index's pass, which the next try can use.
    FUi->spEdit->setValue(ClampToInt(FEngine->Reader().LoadedPage() + 1));
    FUi->stBar->showMessage(QStringLiteral("Going to page %1 cancelled").arg(Page));
    return;
  }
  FEngine->GotoPage(Page - 1);
  FEngine->LoadPage();
  RefreshPage();
}

void TfrmMain::sbtnFirstClick() {
  FUi->spEdit->setValue(1);
  spEditEditingDone();
}

void TfrmMain::sbtnPreClick() {
  QSpinBox* Selector = FUi->spEdit;
  if (Selector->value() <= Selector->minimum()) return;
  Selector->setValue(Selector->value() - 1);
  spEditEditingDone();
}

void TfrmMain::sbtnNextClick() {
  QSpinBox* Selector = FUi->spEdit;
  if (Selector->value() >= Selector->maximum()) return;
  Selector->setValue(Selector->value() + 1);
  spEditEditingDone();
}

void TfrmMain::sbtnLastClick() {
  FUi->spEdit->setValue(FUi->spEdit->maximum());
  spEditEditingDone();
}

void TfrmMain::GridSelectCell([[maybe_unused]] int32_t ACol, int32_t ARow) {
  SetStatusText(QString::number(ARow) + QStringLiteral(" records  ") + QStringLiteral("page ") +
                QString::number(FUi->spEdit->value()) + QStringLiteral(" of  ") +
                QString::number(FPageTotal));
  UpdateRowStatus();
}

QString TfrmMain::GroupDigits(int64_t Value) {
  QString Digits = QString::number(Value < 0 ? -Value : Value);
  for (int At = Digits.size() - 3; At > 0; At -= 3) Digits.insert(At, QLatin1Char(','));
  return Value < 0 ? QLatin1Char('-') + Digits : Digits;
}

QString TfrmMain::RowStatusText() const {
  return FRowPanel->text();
}

void TfrmMain::UpdateRowStatus() {
  if (!FFileOpened || !FEngine->FileOpened()) {
    FRowPanel->setText(QString());
    FStatusTimer->stop();
    return;
  }
  auto Percent = [](int64_t Done, int64_t Total) {
    return QString::number(Total > 0 ? Done * 100 / Total : 100) + QLatin1Char('%');
  };
  bool Running = false;
  QString Text;
  switch (FEngine->IndexState()) {
    case TJobState::Running:
      Running = true;
      Text = QStringLiteral("counting rows ") +
             Percent(FEngine->IndexBytesDone(), FEngine->IndexTotalBytes());
      break;
    case TJobState::Failed:
      Text = QString::fromStdString(FEngine->IndexError());
      break;
    case TJobState::Ready: {
      if (!FIndexTaken) TakeReadyIndex();
      const QModelIndex Current = FUi->Grid->currentIndex();
      const int64_t Row = Current.isValid() ? FEngine->FileRowOf(Current.row()) : -1;
      Text = (Row > 0 ? QStringLiteral("row ") + GroupDigits(Row) : QStringLiteral("rows")) +
             QStringLiteral(" of ") + GroupDigits(FEngine->TotalRows());
      break;
    }
    default:
      break;
  }
  if (FEngine->FilterEnabled()) {
    QString Passing;
    switch (FEngine->FilterCountState()) {
      case TJobState::Running:
        Running = true;
        Passing = QStringLiteral("filtering ") +
                  Percent(FEngine->FilterCountBytesDone(), FEngine->FilterCountTotalBytes());
        break;
      case TJobState::Ready:
        Passing = GroupDigits(FEngine->FilterCount()) + QStringLiteral(" pass the filter");
        break;
      case TJobState::Failed:
        Passing = QString::fromStdString(FEngine->FilterCountError());
        break;
      default:
        break;
    }
    if (!Passing.isEmpty()) Text += (Text.isEmpty() ? QString() : QStringLiteral("  ")) + Passing;
  }
  FRowPanel->setText(Text);
  if (!Running) FStatusTimer->stop();
}

bool TfrmMain::WaitForIndexShowingProgress(const QString& Label,
                                           const std::function<bool()>& Enough) {
  if (FEngine->TotalRows() >= 0) return true;
  return TUiHooks::WaitWithProgress(this, Label, [this, Enough] {
    if (FEngine->IndexState() != TJobState::Running || (Enough && Enough())) return -1;
    const int64_t Total = FEngine->IndexTotalBytes();
    // Never 100 while the pass runs: a full bar closes the progress window, and under the default
    // rules a last scan for quotes follows the count.
    return Total > 0
               ? static_cast<int>(std::min<int64_t>(FEngine->IndexBytesDone() * 100 / Total, 99))
               : 0;
  });
}

void TfrmMain::GotoRow(int64_t Row) {
  if (!FFileOpened) throw Exception(TCSVEngine::NoFileMessage);
  if (!WaitForIndexShowingProgress(QStringLiteral("Counting rows..."))) {
    FUi->stBar->showMessage(QStringLiteral("Go to row cancelled"));
    return;
  }
  const TRowPlace Place = FEngine->PlaceOfRow(Row);
  FUi->spEdit->setValue(ClampToInt(Place.Page + 1));
  FEngine->GotoPage(Place.Page);
  FEngine->LoadPage();
  RefreshPage();
  const int32_t Visible = FEngine->VisibleRowAtOrAfter(Place.Line);
  if (Visible < 0) {
    TUiHooks::ShowMessage(this,
                          QStringLiteral("Row ") + GroupDigits(Row) +
                              QStringLiteral(" and the rows after it on its page do not pass "
                                             "the filter"),
                          TMessageKind::Plain);
    return;
  }
  const QModelIndex Current = FUi->Grid->currentIndex();
  FUi->Grid->FocusCell(Current.isValid() ? TCsvGridModel::GridCol(Current) : 1,
                       TCsvGridModel::GridIndex(Visible));
  UpdateRowStatus();
}

void TfrmMain::actGotoRowExecute() {
  if (!FFileOpened) return;
  const QString Text = TUiHooks::AskText(this, QStringLiteral("Go to row:"), QString());
  if (Text.isNull()) return;
  bool Number = false;
  const qlonglong Row = Text.trimmed().remove(QLatin1Char(',')).toLongLong(&Number);
  if (!Number) {
    throw Exception(FormatMessage("\"%s\" is not a row number", {Text.toStdString()}));
  }
  GotoRow(Row);
}

void TfrmMain::actFindExecute() {
  if (!FFileOpened) return;
  QStringList Columns;
  for (int32_t Column = 0; Column < FEngine->ColumnCount(); ++Column)
    Columns << QString::fromStdString(FEngine->ColumnName(Column));
  TfrmFind Dialog(this);
  if (!Dialog.Execute(FFind, Columns) || FFind.Text.empty()) return;
  FindInFile(Dialog.Forward());
}

bool TfrmMain::FindInFile(bool Forward) {
  if (!FFileOpened) return false;
  if (FFind.Text.empty()) {
    actFindExecute();
    return false;
  }
  if (!WaitForIndexShowingProgress(QStringLiteral("Counting rows..."))) {
    FUi->stBar->showMessage(QStringLiteral("Find cancelled"));
    return false;
  }
  const QModelIndex Current = FUi->Grid->currentIndex();
  FEngine->WaitForIndex();
  int64_t Row = Current.isValid() ? FEngine->FileRowOf(Current.row()) : -1;
  int32_t Column = Current.isValid() ? Current.column() : -1;
  if (Row < 0) {
    // No cell chosen: from the start, or from the end backwards.
    Row = Forward ? 0 : INT64_MAX;
    Column = -1;
  }
  QProgressDialog Progress(QStringLiteral("Finding..."), QStringLiteral("Cancel"), 0, 100, this);
  Progress.setWindowModality(Qt::WindowModal);
  Progress.setMinimumDuration(500);
  // Escape rejects the dialog, which only hides it: the search must stop too.
  connect(&Progress, &QDialog::rejected, &Progress, &QProgressDialog::cancel);
  const TFindProgressEvent OnProgress = [&Progress](const TFindProgress& Step) {
    Progress.setValue(
        Step.TotalBytes > 0 ? static_cast<int>(Step.BytesWalked * 100 / Step.TotalBytes) : 0);
    QCoreApplication::processEvents();
    return !Progress.wasCanceled();
  };
  std::optional<TFindMatch> Match;
  try {
    Match = Forward ? FEngine->FindNext(FFind, Row, Column, OnProgress)
                    : FEngine->FindPrevious(FFind, Row, Column, OnProgress);
  } catch (const ECancelled&) {
    FRowPanel->setText(QStringLiteral("Find cancelled"));
    return false;
  }
  Progress.reset();
  if (!Match) {
    TUiHooks::ShowMessage(this, QStringLiteral("not found"), TMessageKind::Plain);
    return false;
  }
  const TRowPlace Place = FEngine->PlaceOfRow(Match->Row);
  if (Place.Page != FEngine->Reader().LoadedPage()) {
    FUi->spEdit->setValue(ClampToInt(Place.Page + 1));
    FEngine->GotoPage(Place.Page);
    FEngine->LoadPage();
    RefreshPage();
  }
  const int32_t Visible = FEngine->VisibleRowAtOrAfter(Place.Line);
  FUi->Grid->FocusCell(TCsvGridModel::GridIndex(Match->Column), TCsvGridModel::GridIndex(Visible));
  FUi->Grid->scrollTo(FUi->Grid->currentIndex());
  UpdateRowStatus();
  return true;
}

void TfrmMain::chkSplitFileChange() {
  const bool Ticked = FUi->chkSplitFile->isChecked();
  FUi->spSplitSize->setEnabled(Ticked);
  FUi->combSplitUnit->setEnabled(Ticked);
}

void TfrmMain::actCopyExecute() {
  auto [First, Last] = FUi->Grid->SelectionRows();
  std::string Text;
  if (First >= 1)
    Text = FEngine->CopyText(TCsvGridModel::EngineIndex(First), TCsvGridModel::EngineIndex(Last));
  QGuiApplication::clipboard()->setText(QString::fromStdString(Text));
}

void TfrmMain::mniCopyHeaderClick() {
  QGuiApplication::clipboard()->setText(QString::fromStdString(FEngine->HeaderText()));
}

void TfrmMain::actExitExecute() {
  if (TUiHooks::Confirm(this, QStringLiteral("are you sure exit this program?"))) {
    QCoreApplication::quit();
  }
}

void TfrmMain::actCloseExecute() {
  FEngine->CloseFile();
  ShowNoFile();
}

void TfrmMain::actHelpExecute() {
  if (!FHelp) FHelp = std::make_unique<TfrmHelp>(this);
  FHelp->show();
  FHelp->raise();
  FHelp->activateWindow();
}

void TfrmMain::SyncFilterMark() {
  const bool On = FEngine->FilterEnabled();
  if (FUi->actFilterEnable->isChecked() == On) return;
  FUi->actFilterEnable->setChecked(On);
  if (!FEngine->FileOpened()) return;
  // A failed switch may have left the page's rows half tested; without a test they all show.
  FEngine->ReIndex();
  FModel->LoadRows();
}

void TfrmMain::actSetFilterExecute() {
  const auto Dialog = std::make_unique<TfrmFilter>();
  Dialog->ShowFilter(*FEngine);
  if (!Dialog->Accepted()) return;
  const bool Lenient = Dialog->LenientNumbers();
  if (Dialog->Express() == FEngine->FilterText() && Lenient == FEngine->LenientNumbers()) return;
  if (Lenient != FEngine->LenientNumbers()) {
    FEngine->SetLenientNumbers(Lenient);
    QSettings().setValue(QLatin1String(LenientNumbersKey), Lenient);
  }
  FEngine->SetFilterText(Dialog->Express());
  if (FEngine->FilterEnabled()) {
    TScopeExit Sync([this] { SyncFilterMark(); });
    FEngine->SetFilterEnabled(false);
    FEngine->SetFilterEnabled(true);
    RefreshPage();
    StartFilterCount();
  }
}

void TfrmMain::actFilterEnableExecute() {
  TScopeExit Sync([this] { SyncFilterMark(); });
  FEngine->SetFilterEnabled(FUi->actFilterEnable->isChecked());
  RefreshPage();
  StartFilterCount();
}

void TfrmMain::StartFilterCount() {
  if (!FEngine->FileOpened()) return;
  FEngine->StartFilterCount();
  FStatusTimer->start();
  UpdateRowStatus();
}

void TfrmMain::actDefineHeaderExecute() {
  const auto Dialog = std::make_unique<TfrmDefineHeader>();
  TScopeExit ShowNames([this] { FModel->Repaint(); });
  Dialog->ShowColumns(FEngine->Reader().Columns());
}

void TfrmMain::actExportExecute() {
  if (!FEngine->FileOpened()) throw Exception(TCSVEngine::NoFileMessage);
  const QString FileName = TUiHooks::ChooseFile(*dlgSave);
  if (FileName.isEmpty()) return;
  RememberFolder(ExportFolderKey, FileName);
  const bool Split = FUi->chkSplitFile->isChecked();
  const int64_t SizeLimit =
      Split ? SplitSizeLimit(FUi->spSplitSize->value(), FUi->combSplitUnit->currentText()) : 0;
  // Parts of an earlier, longer export would stay beside the new ones: the user decides.
  if (Split) {
    QString Stale;
    for (const std::string& Part : TCSVEngine::StalePartFiles(FileName.toStdString()))
      Stale += QStringLiteral("\n") + QString::fromStdString(Part);
    if (!Stale.isEmpty() &&
        !TUiHooks::Confirm(this, QStringLiteral("These part files exist already; those the export "
                                                "does not need will stay as they are:") +
                                     Stale + QStringLiteral("\n\nExport?")))
      return;
  }
  TExportJob Job(*FEngine);
  RunExport(Job, FileName.toStdString(), Split, SizeLimit);
  if (Job.Failed()) throw Exception(Job.Report().toStdString());
  TUiHooks::ShowMessage(this, Job.Report(), TMessageKind::Plain);
}

void TfrmMain::RunExport(TExportJob& Job, const std::string& FileName, bool Split,
                         int64_t SizeLimit) {
  TfrmProgress Progress(this);
  Progress.SetFileName(
      QString::fromStdString(Split ? TCSVEngine::GetPartFileName(FileName, 1) : FileName));
  connect(&Progress, &QDialog::rejected, &Job, &TExportJob::Cancel);
  connect(&Job, &TExportJob::Progress, &Progress,
          [&Progress](int Percent, const QString& CurrentFile) {
            Progress.SetPosition(Percent);
            if (CurrentFile != Progress.FileName()) Progress.SetFileName(CurrentFile);
          });
  connect(&Job, &TExportJob::Finished, &Progress, &QDialog::accept);

  FExporting = true;
  FModel->SetFrozen(true);
  TScopeExit Done([this, &Job] {
    // The worker must have let go of the engine before the window reads it again.
    Job.Cancel();
    Job.Wait();
    FModel->SetFrozen(false);
    FExporting = false;
    // The engine has loaded the page again; show it afresh.
    FModel->LoadRows();
    QMetaObject::invokeMethod(
        this, [this] { RunPending(); }, Qt::QueuedConnection);
  });
  // The walk begins once the progress window is up, so that its "Close" always has a worker to
  // stop; the engine asks at the walk's start whether to go on.
  const auto Start = [&] { Job.Start(FileName, Split, SizeLimit); };
  QTimer::singleShot(0, &Progress, Start);
  TUiHooks::ExecDialog(Progress);
  Start();
  if (Job.Running()) {
    // Closed before the end ("Close" cancels): wait for the worker without blocking the window.
    QEventLoop Wait;
    connect(&Job, &TExportJob::Finished, &Wait, &QEventLoop::quit);
    if (Job.Running()) Wait.exec();
  }
}

void TfrmMain::actCodeConvertExecute() {
  const int32_t Column = TCsvGridModel::EngineIndex(FCurrentCol);
  if (Column < 0 || Column >= FEngine->ColumnCount()) return;
  TScopeExit Sync([this] { SyncCodeConvertMark(); });
  FEngine->SetColumnRepair(Column, FUi->actCodeConvert->isChecked());
  // The grid holds the texts it painted; drop them so the column shows the new text.
  FModel->Repaint();
}

void TfrmMain::SyncCodeConvertMark() {
  const int32_t Column = TCsvGridModel::EngineIndex(FCurrentCol);
  FUi->actCodeConvert->setChecked(FEngine->ColumnRepair(Column));
}

void TfrmMain::actAboutExecute() {
  if (frmAbout) TUiHooks::ExecDialog(*frmAbout);
}

void TfrmMain::closeEvent(QCloseEvent* Event) {
  if (FExporting) {
    Event->ignore();
    FPending.push_back([this] { close(); });
    return;
  }
  SaveGeometry();
  QMainWindow::closeEvent(Event);
}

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
  Open(Data->urls().constFirst().toLocalFile());
}

}  // namespace marlow
