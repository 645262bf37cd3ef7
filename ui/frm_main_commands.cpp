// The main window's commands: the open flow and what it shows of the open file, and the
// handlers of the menus and the tool bar, which hand the larger flows to the window's parts.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QSpinBox>
#include <QStatusBar>
#include <QString>
#include <algorithm>
#include <exception>
#include <string_view>

#include "csv/decompress.h"
#include "csv/exception.h"
#include "engine/csvengine.h"
#include "engine/separator.h"
#include "ui/csvgrid.h"
#include "ui/csvgridmodel.h"
#include "ui/encodingmenu.h"
#include "ui/exportcommand.h"
#include "ui/findcommand.h"
#include "ui/frm_About.h"
#include "ui/frm_defineheader.h"
#include "ui/frm_filter.h"
#include "ui/frm_find.h"
#include "ui/frm_help.h"
#include "ui/frm_main.h"
#include "ui/pagenavigator.h"
#include "ui/scopeexit.h"
#include "ui/separatormenu.h"
#include "ui/startpanel.h"
#include "ui/uihooks.h"
#include "ui/viewcommand.h"
#include "ui_frm_main.h"

namespace marlow {

namespace {

const QString Caption = QStringLiteral("Marlow CSV ");

// Told by the first bytes, as the engine tells it.
TCompression CompressionOfFile(const QString& FileName) {
  QFile File(FileName);
  if (!File.open(QIODevice::ReadOnly)) return TCompression::None;
  const QByteArray Start = File.read(4);
  return CompressionOf(std::string_view(Start.constData(), static_cast<size_t>(Start.size())));
}

}  // namespace

char TfrmMain::ChooseSeparator(const QString& FileName) {
  FUi->stBar->clearMessage();
  // A choice made for this file, or made before any file was open for the next one.
  char Chosen = FSettings->Separator(FileName);
  if (Chosen == 0 && !FFileOpened) Chosen = FSeparators->Fixed();
  FSeparators->Show(Chosen);
  if (Chosen != 0) {
    FSettings->RememberSeparator(FileName, Chosen);
    FUi->stBar->showMessage(QStringLiteral("Separator: %1, as chosen for this file")
                                .arg(QString::fromStdString(SeparatorName(Chosen))));
    return Chosen;
  }
  bool Found = false;
  const char Separator = TSeparatorMenu::ForFile(FileName, FEngine->Reader().Separator(), Found);
  if (Found)
    FUi->stBar->showMessage(QStringLiteral("Separator: %1, found in the first lines")
                                .arg(QString::fromStdString(SeparatorName(Separator))));
  return Separator;
}

void TfrmMain::OpenChosenFile(const QString& FileName) {
  FUi->actFilterEnable->setChecked(false);
  bool Cancelled = false;
  try {
    FEngine->SetSeparator(ChooseSeparator(FileName));
    FEngine->SetEncoding(FEncodings->Chosen());
    const auto Open = [&] {
      FEngine->OpenFile(FileName.toStdString(), FUi->actLoadHeader->isChecked(),
                        TCSVEngine::DefaultPageSize);
    };
    // Work that tells how far it is, behind a wait the user sees and may cancel: true when
    // cancelled. What else it raises is raised once the wait is over.
    const auto Waited = [this](const QString& Label,
                               const std::function<void(const TCsvReader::TOpenProgress&)>& Work) {
      bool Stopped = false;
      std::exception_ptr Failure;
      const bool Finished =
          TUiHooks::WaitWithProgress(this, Label, [&](const TUiHooks::TProgressStep& Step) {
            try {
              Work([&Step](int64_t Done, int64_t Total) {
                return Step(Total > 0 ? static_cast<int>(Done * 100 / Total) : 0);
              });
            } catch (const ECancelled&) {
              Stopped = true;
            } catch (...) {
              Failure = std::current_exception();
            }
          });
      if (Failure) std::rethrow_exception(Failure);
      return Stopped || !Finished;
    };
    // A compressed file that is read whole once before it can be paged (a gzip file with no
    // index kept yet, a zstd file whose frames are to be measured, a file to be copied) shows
    // its first page at once, from the start of its text, while that is done behind a wait the
    // user sees and may cancel; then it opens through what was made.
    FEngine->Reader().SetPreview(CompressionOfFile(FileName) != TCompression::None);
    const TScopeExit NoPreview([this] { FEngine->Reader().SetPreview(false); });
    Open();
    if (FEngine->Reader().Previewing()) {
      ShowOpenedFile(FileName);
      Cancelled = Waited(FEngine->Reader().PreviewWaitsForIndex()
                             ? QStringLiteral("Indexing the compressed file...")
                             : QStringLiteral("Reading the compressed file..."),
                         [this](const TCsvReader::TOpenProgress& Progress) {
                           FEngine->Reader().ReadWhole(Progress);
                         });
      FEngine->Reader().SetPreview(false);
      if (!Cancelled) Open();
    }
  } catch (...) {
    // The engine has no file open any more: the window must not show the old one's rows.
    FEngine->CloseFile();
    ShowNoFile();
    throw;
  }
  if (Cancelled) {
    FEngine->CloseFile();
    ShowNoFile();
    FUi->stBar->showMessage(QStringLiteral("Opening cancelled"));
    return;
  }
  ShowOpenedFile(FileName);
  FSettings->AddRecentFile(FileName);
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
  FView->FileChanged();
  FModel->SetFileOpened(true);
  FModel->LoadColumns();
  const int64_t Pages = FEngine->PageCount();
  FPageTotal = static_cast<int32_t>(Pages);
  FPages->ShowFirstPage();
  FFileOpened = true;
  ShowFileCommands(true);
  FFind->NewFile();
  ShowNotice(QString::fromStdString(FEngine->FileNotice()));
  FUi->pnlQuoting->hide();
  FRows->NewFile();
  FRows->Start();
  FEncodings->ShowInUse(QString::fromStdString(FEngine->EncodingInUse()));
  setWindowTitle(Caption + FileName);
}

void TfrmMain::TakeReadyIndex() {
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
  FView->FileChanged();
  FUi->actFilterEnable->setChecked(false);
  FFileOpened = false;
  FPageTotal = 0;
  FModel->ShowDesignedGrid();
  FPages->ShowNoPage();
  SetStatusText(QString());
  FUi->stBar->clearMessage();
  ShowNotice(QString());
  FUi->pnlQuoting->hide();
  FRows->Clear();
  FFind->NewFile();
  FEncodings->ShowInUse(QString());
  ShowFileCommands(false);
  setWindowTitle(Caption);
}

void TfrmMain::ShowFileCommands(bool Opened) {
  FUi->Grid->setVisible(Opened);
  FStart->setVisible(!Opened);
  for (QAction* Command :
       {FUi->actExport, FUi->actCopyCell, FUi->actCodeConvert, FUi->actSetFilter,
        FUi->actDefineHeader, FUi->actGotoRow, FUi->actFind, FUi->actFindNext, FUi->actFindPrevious,
        FUi->actClose, FUi->mniCopyHeader, FUi->actFirstPage, FUi->actPrevPage, FUi->actNextPage,
        FUi->actLastPage, actFreezeColumns, actUnfreezeColumns})
    Command->setEnabled(Opened);
  for (QWidget* Pager : {static_cast<QWidget*>(FUi->sbtnFirst), static_cast<QWidget*>(FUi->sbtnPre),
                         static_cast<QWidget*>(FUi->spEdit), static_cast<QWidget*>(FUi->sbtnNext),
                         static_cast<QWidget*>(FUi->sbtnLast)})
    Pager->setEnabled(Opened);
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

void TfrmMain::OpenRecent(const QString& FileName) {
  // Checked first: a failed open would close the file shown, and the entry would stay.
  if (!QFileInfo::exists(FileName)) {
    if (TUiHooks::Confirm(this, FileName + QStringLiteral(" no longer exists.\n\nRemove it from "
                                                          "the recent files?")))
      FSettings->RemoveRecentFile(FileName);
    return;
  }
  OpenChosenFile(FileName);
}

void TfrmMain::actOpenExecute() {
  const QString FileName = TUiHooks::ChooseFile(*dlgOpen);
  CloseCompletions(*dlgOpen);
  if (FileName.isEmpty()) return;
  FSettings->RememberOpenFolder(FileName);
  OpenChosenFile(FileName);
}

void TfrmMain::spEditEditingDone() {
  if (FFileOpened) FPages->SelectorDone();
}

void TfrmMain::sbtnFirstClick() {
  if (FFileOpened) FPages->First();
}

void TfrmMain::sbtnPreClick() {
  if (FFileOpened) FPages->Previous();
}

void TfrmMain::sbtnNextClick() {
  if (FFileOpened) FPages->Next();
}

void TfrmMain::sbtnLastClick() {
  if (FFileOpened) FPages->Last();
}

void TfrmMain::RefreshPage() {
  FPages->RefreshPage();
}

void TfrmMain::GotoRow(int64_t Row) {
  if (!FFileOpened) throw Exception(TCSVEngine::NoFileMessage);
  if (FView->ViewShown()) return FView->GotoRow(Row);
  FPages->GotoRow(Row);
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
  if (!FView->ViewShown()) return FFind->Ask();
  // In a view the dialog's search runs over the view's rows.
  TFindOptions Options = FFind->Options();
  QStringList Columns;
  for (int32_t Column = 0; Column < FEngine->ColumnCount(); ++Column)
    Columns << QString::fromStdString(FEngine->ColumnName(Column));
  TfrmFind Dialog(this);
  if (!Dialog.Execute(Options, Columns) || Options.Text.empty()) return;
  FFind->SetOptions(Options);
  FView->Find(Options, Dialog.Forward());
}

bool TfrmMain::FindInFile(bool Forward) {
  if (FFileOpened && FView->ViewShown()) {
    if (FFind->Options().Text.empty()) {
      FFind->Ask();
      return false;
    }
    return FView->Find(FFind->Options(), Forward);
  }
  return FFileOpened && FFind->Find(Forward);
}

void TfrmMain::actExportExecute() {
  FExport->Execute();
}

void TfrmMain::GridSelectCell([[maybe_unused]] int32_t ACol, int32_t ARow) {
  // The page shown, which the selector names only once its edit is done.
  const int64_t Page = FEngine->FileOpened()
                           ? std::max<int64_t>(FEngine->Reader().LoadedPage() + 1, 0)
                           : FUi->spEdit->value();
  SetStatusText(QString::number(ARow) + QStringLiteral(" records  ") + QStringLiteral("page ") +
                QString::number(Page) + QStringLiteral(" of  ") + QString::number(FPageTotal));
  UpdateRowStatus();
}

void TfrmMain::ShowPageStatus() {
  const QModelIndex Current = FUi->Grid->currentIndex();
  GridSelectCell(Current.isValid() ? TCsvGridModel::GridCol(Current) : 0,
                 Current.isValid() ? TCsvGridModel::GridRow(Current) : 0);
}

void TfrmMain::chkSplitFileChange() {
  const bool Ticked = FUi->chkSplitFile->isChecked();
  FUi->spSplitSize->setEnabled(Ticked);
  FUi->combSplitUnit->setEnabled(Ticked);
}

void TfrmMain::actCopyExecute() {
  auto [First, Last] = FUi->Grid->SelectionRows();
  std::string Text;
  if (FView->ViewShown())
    Text = FView->CopyText(First, Last);
  else if (First >= 1)
    Text = FEngine->CopyText(TCsvGridModel::EngineIndex(First), TCsvGridModel::EngineIndex(Last));
  QGuiApplication::clipboard()->setText(QString::fromStdString(Text));
}

void TfrmMain::actCopyCellExecute() {
  const QRect Cells = FUi->Grid->SelectedCells();
  if (Cells.isEmpty()) return;
  std::string Text;
  if (Cells.width() == 1 && Cells.height() == 1) {
    Text = FEngine->GetCell(Cells.top(), Cells.left());
  } else {
    for (int Row = Cells.top(); Row <= Cells.bottom(); ++Row) {
      for (int Column = Cells.left(); Column <= Cells.right(); ++Column) {
        if (Column > Cells.left()) Text += '\t';
        FEngine->AppendCopyCell(Text, FEngine->GetCell(Row, Column));
      }
      Text += "\r\n";
    }
  }
  QGuiApplication::clipboard()->setText(QString::fromStdString(Text));
}

void TfrmMain::actFreezeColumnsExecute() {
  const int32_t Column = TCsvGridModel::EngineIndex(FCurrentCol);
  if (Column < 0 || Column >= FEngine->ColumnCount()) return;
  FUi->Grid->FreezeColumns(Column + 1);
}

void TfrmMain::actUnfreezeColumnsExecute() {
  FUi->Grid->FreezeColumns(0);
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
  // The row panel says what passes the filter in force, or nothing when none is; the view
  // follows the filter.
  TScopeExit ShowRows([this] {
    FRows->Update();
    FView->FilterChanged();
  });
  if (FUi->actFilterEnable->isChecked() == On) return;
  FUi->actFilterEnable->setChecked(On);
  if (!FEngine->FileOpened()) return;
  // A failed switch may have left the page's rows half tested; without a test they all show.
  FPages->RefreshPage();
}

void TfrmMain::actSetFilterExecute() {
  const auto Dialog = std::make_unique<TfrmFilter>();
  Dialog->ShowFilter(*FEngine);
  if (!Dialog->Accepted()) return;
  const bool Lenient = Dialog->LenientNumbers();
  if (Dialog->Express() == FEngine->FilterText() && Lenient == FEngine->LenientNumbers()) return;
  if (Lenient != FEngine->LenientNumbers()) {
    FEngine->SetLenientNumbers(Lenient);
    TWindowSettings::SetLenientNumbers(Lenient);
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
  FRows->Start();
}

void TfrmMain::actDefineHeaderExecute() {
  const auto Dialog = std::make_unique<TfrmDefineHeader>();
  TScopeExit ShowNames([this] { FModel->Repaint(); });
  Dialog->ShowColumns(FEngine->Reader().Columns());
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

}  // namespace marlow
