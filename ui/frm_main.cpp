#include "ui/frm_main.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <limits>

#include "csv/exception.h"
#include "engine/csvengine.h"
#include "ui/csvgridmodel.h"
#include "ui/frm_About.h"
#include "ui/frm_defineheader.h"
#include "ui/frm_filter.h"
#include "ui/frm_help.h"
#include "ui/frm_progress.h"
#include "ui/scopeexit.h"
#include "ui/uihooks.h"
#include "ui_frm_main.h"

namespace marlow {

TfrmMain* frmMain = nullptr;

namespace {

const QString Caption = QStringLiteral("Marlow CSV ");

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
  FUi->stBar->addPermanentWidget(FStatusPanel);

  const QList<QAction*> Items = FUi->ToolBar1->actions();
  FUi->ToolBar1->insertWidget(Items.at(Items.indexOf(FUi->actAbout) - 1), FUi->pnlSplit);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  PopupMenu1->addAction(FUi->actCopy);
  PopupMenu1->addAction(FUi->actCodeConvert);
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(FUi->mniCopyHeader);

  dlgOpen = new QFileDialog(this);
  dlgOpen->setObjectName(QStringLiteral("dlgOpen"));
  dlgOpen->setAcceptMode(QFileDialog::AcceptOpen);
  dlgOpen->setFileMode(QFileDialog::ExistingFile);
  dlgOpen->setNameFilters({QStringLiteral("Comma Separated Values File(csv) (*.csv)"),
                           QStringLiteral("Text Tab separated Values File (*.txt)")});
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
  LoadPictures();
  ConnectHandlers();
  move(293, 153);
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
  connect(Grid, &QWidget::customContextMenuRequested, this,
          [this, Grid](const QPoint& At) { PopupMenu1->popup(Grid->viewport()->mapToGlobal(At)); });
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
}

void TfrmMain::Open(const QString& FileName) {
  Run([this, FileName] { OpenChosenFile(FileName); });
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
  OpenChosenFile(FileName);
}

void TfrmMain::OpenChosenFile(const QString& FileName) {
  const QString Extension = QFileInfo(FileName).suffix().toLower();
  if (Extension == QLatin1String("csv")) {
    FEngine->SetSeparator(',');
  } else if (Extension == QLatin1String("txt")) {
    FEngine->SetSeparator('\t');
  }
  FUi->actFilterEnable->setChecked(false);
  try {
    FEngine->OpenFile(FileName.toStdString(), FUi->actLoadHeader->isChecked(), PageSize);
  } catch (...) {
    // The engine has no file open any more: the window must not show the old one's rows.
    ShowNoFile();
    throw;
  }

  FModel->SetFileOpened(true);
  FModel->SetColCount(FEngine->ColumnCount() + 1);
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
  FModel->SetRowCount(static_cast<int32_t>(FEngine->PageRowCount()) + 1);
  FModel->Repaint();
  FUi->Grid->FitColumnWidths();
  FUi->Grid->FocusCell(1, 1);
  SetStatusText(QString::number(Pages > 0 ? 1 : 0) + QStringLiteral(" records  page ") +
                QString::number(Selector->value()) + QStringLiteral(" of  ") +
                QString::number(Pages));
  FFileOpened = true;
  setWindowTitle(Caption + FileName);
}

void TfrmMain::ShowNoFile() {
  FUi->actFilterEnable->setChecked(false);
  FFileOpened = false;
  FPageTotal = 0;
  FModel->SetFileOpened(false);
  FModel->SetColCount(5);
  FModel->SetRowCount(5);
  FUi->spEdit->setRange(0, 100);
  FUi->spEdit->setValue(0);
  SetStatusText(QString());
  setWindowTitle(Caption);
}

void TfrmMain::RefreshPage() {
  if (FEngine->FileOpened()) FEngine->ReIndex();
  FModel->SetRowCount(FEngine->VisibleRowCount() + 1);
  FModel->Repaint();
  // Last, so that the status text names the page now shown.
  FUi->Grid->FocusCell(1, 1);
}

void TfrmMain::spEditEditingDone() {
  if (!FFileOpened) return;
  const int Page = FUi->spEdit->value();
  if (Page < 1 || Page > FEngine->PageCount()) return;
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
}

void TfrmMain::chkSplitFileChange() {
  const bool Ticked = FUi->chkSplitFile->isChecked();
  FUi->spSplitSize->setEnabled(Ticked);
  FUi->combSplitUnit->setEnabled(Ticked);
}

void TfrmMain::actCopyExecute() {
  auto [First, Last] = FUi->Grid->SelectionRows();
  std::string Text;
  if (First >= 1) {
    int32_t FirstRow = TCsvGridModel::EngineIndex(First);
    int32_t LastRow = TCsvGridModel::EngineIndex(Last);
    if (FirstRow > LastRow) std::swap(FirstRow, LastRow);
    const int32_t Columns = FEngine->ColumnCount();
    for (int32_t Row = FirstRow; Row <= LastRow; ++Row) {
      for (int32_t Column = 0; Column < Columns; ++Column) {
        if (Column != 0) Text += '\t';
        Text += FEngine->GetCell(Row, Column);
      }
      Text += "\r\n";
    }
  }
  QGuiApplication::clipboard()->setText(QString::fromStdString(Text));
}

void TfrmMain::mniCopyHeaderClick() {
  std::string Text;
  for (int32_t Column = 0; Column < FEngine->ColumnCount(); ++Column) {
    if (Column != 0) Text += '\t';
    Text += FEngine->ColumnName(Column);
  }
  Text += "\r\n";
  QGuiApplication::clipboard()->setText(QString::fromStdString(Text));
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
  FModel->SetRowCount(FEngine->VisibleRowCount() + 1);
  FModel->Repaint();
}

void TfrmMain::actSetFilterExecute() {
  const auto Dialog = std::make_unique<TfrmFilter>();
  Dialog->ShowFilter(*FEngine);
  if (!Dialog->Accepted() || Dialog->Express() == FEngine->FilterText()) return;
  FEngine->SetFilterText(Dialog->Express());
  if (FEngine->FilterEnabled()) {
    TScopeExit Sync([this] { SyncFilterMark(); });
    FEngine->SetFilterEnabled(false);
    FEngine->SetFilterEnabled(true);
    RefreshPage();
  }
}

void TfrmMain::actFilterEnableExecute() {
  TScopeExit Sync([this] { SyncFilterMark(); });
  FEngine->SetFilterEnabled(FUi->actFilterEnable->isChecked());
  RefreshPage();
}

void TfrmMain::actDefineHeaderExecute() {
  const auto Dialog = std::make_unique<TfrmDefineHeader>();
  TScopeExit ShowNames([this] { FModel->Repaint(); });
  Dialog->ShowColumns(FEngine->Reader().Columns());
}

void TfrmMain::actExportExecute() {
  if (!FEngine->FileOpened()) throw Exception("you didn't open csv file");
  const QString FileName = TUiHooks::ChooseFile(*dlgSave);
  if (FileName.isEmpty()) return;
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
  RunExport(FileName.toStdString(), Split, SizeLimit);
  TUiHooks::ShowMessage(this, QStringLiteral("Export completed!"), TMessageKind::Plain);
}

void TfrmMain::RunExport(const std::string& FileName, bool Split, int64_t SizeLimit) {
  // Written by the worker, read by the UI thread.
  struct TShared {
    std::atomic<bool> Cancel{false};
    std::atomic<int64_t> Walked{0};
    std::atomic<int64_t> Total{0};
    std::atomic<int32_t> PartNo{1};
  };
  struct TOutcome {
    bool Failed = false;
    std::string Message;
  };
  const auto Shared = std::make_shared<TShared>();

  TfrmProgress Progress(this);
  Progress.SetFileName(
      QString::fromStdString(Split ? TCSVEngine::GetPartFileName(FileName, 1) : FileName));
  connect(&Progress, &QDialog::rejected, &Progress, [Shared] { Shared->Cancel = true; });

  FExporting = true;
  FModel->SetFrozen(true);
  TScopeExit Done([this] {
    FModel->SetFrozen(false);
    FExporting = false;
    // The engine has loaded the page again; show it afresh.
    FModel->SetRowCount(FEngine->VisibleRowCount() + 1);
    FModel->Repaint();
    QMetaObject::invokeMethod(
        this, [this] { RunPending(); }, Qt::QueuedConnection);
  });

  TCSVEngine* Engine = FEngine.get();
  QFutureWatcher<TOutcome> Watcher;
  connect(&Watcher, &QFutureWatcherBase::finished, &Progress, &QDialog::accept);
  bool Started = false;
  // The walk begins once the progress window is up, so that its "Close" always has a worker to
  // stop; the engine asks at the walk's start whether to go on.
  const auto Start = [&] {
    if (Started) return;
    Started = true;
    Watcher.setFuture(QtConcurrent::run([Engine, FileName, Split, SizeLimit, Shared]() {
      TOutcome Outcome;
      try {
        Engine->ExportCsv(FileName, Split, SizeLimit, [&Shared](const TExportProgress& Step) {
          Shared->Walked = Step.BytesWalked;
          Shared->Total = Step.TotalBytes;
          Shared->PartNo = Step.PartNo;
          return !Shared->Cancel.load();
        });
      } catch (const std::exception& E) {
        Outcome.Failed = true;
        Outcome.Message = E.what();
      } catch (...) {
        Outcome.Failed = true;
        Outcome.Message = "Unknown error";
      }
      return Outcome;
    }));
  };
  // However this function ends, the worker has let go of the engine before the window goes on.
  TScopeExit Join([&Watcher, &Shared, &Started] {
    if (!Started || Watcher.future().isFinished()) return;
    Shared->Cancel = true;
    Watcher.future().waitForFinished();
  });
  QTimer::singleShot(0, &Progress, Start);

  QTimer Poll;
  int32_t ShownPart = 1;
  connect(&Poll, &QTimer::timeout, &Progress, [&] {
    const int64_t Total = Shared->Total;
    Progress.SetPosition(Total > 0 ? static_cast<int>(Shared->Walked * 100 / Total) : 0);
    if (Split && Shared->PartNo != ShownPart) {
      ShownPart = Shared->PartNo;
      Progress.SetFileName(
          QString::fromStdString(TCSVEngine::GetPartFileName(FileName, ShownPart)));
    }
  });
  Poll.start(100);

  TUiHooks::ExecDialog(Progress);
  Start();
  if (!Watcher.future().isFinished()) {
    // Closed before the end ("Close" cancels): wait for the worker without blocking the window.
    QEventLoop Wait;
    connect(&Watcher, &QFutureWatcherBase::finished, &Wait, &QEventLoop::quit);
    if (!Watcher.future().isFinished()) Wait.exec();
  }
  const TOutcome Outcome = Watcher.future().result();
  if (Outcome.Failed) throw Exception(Outcome.Message);
}

void TfrmMain::actCodeConvertExecute() {
  const int32_t Column = TCsvGridModel::EngineIndex(FCurrentCol);
  if (Column < 0 || Column >= FEngine->ColumnCount()) return;
  TColumnItem& Item = FEngine->Reader().Columns().Items(Column);
  Item.SetSouceCodePage(cp_Western_Windows_Latin1);
  Item.SetDesCodePage(cp_UTF8);
  Item.SetEnableCodeConvert(true);
  // The grid holds the texts it painted; drop them so the column shows converted text.
  FModel->Repaint();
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
