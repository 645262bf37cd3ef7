#pragma once
// TfrmMain: the program's main window. It owns one engine for its whole life and shows one page
// of the open file at a time in a virtual grid: opening, paging, copying, filtering, renaming
// columns, exporting (off the UI thread, with a progress window) and the smaller commands.
// Every handler runs through the default handler (RunGuarded), so none lets an exception out.

#include <QMainWindow>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/finder.h"
#include "ui/exportcommand.h"
#include "ui/rowpanel.h"
#include "ui/windowsettings.h"

namespace Ui {
class TfrmMain;
}

class QFileDialog;
class QLabel;
class QMenu;

namespace marlow {

class TCSVEngine;
class TCsvGridModel;
class TFindCommand;
class TPageNavigator;
class TStartPanel;
class TfrmHelp;
class TfrmProfile;
class TSeparatorMenu;
class TViewCommand;
class TEncodingMenu;

class TfrmMain : public QMainWindow {
  Q_OBJECT

 public:
  explicit TfrmMain(QWidget* Parent = nullptr);
  ~TfrmMain() override;

  TCSVEngine& Engine() { return *FEngine; }
  TCsvGridModel& GridModel() { return *FModel; }
  // True from a successful open until the file is closed.
  bool FileOpened() const { return FFileOpened; }
  // The page count taken when the file was opened (its low 32 bits).
  int32_t PageTotal() const { return FPageTotal; }
  // The grid column last clicked or entered by the mouse; 0 is the row-number column.
  int32_t CurrentCol() const { return FCurrentCol; }
  // True while an export runs; commands started meanwhile wait until it has ended.
  bool Exporting() const;
  // The files opened lately, the newest first; at most MaxRecentFiles.
  QStringList RecentFiles() const;
  static constexpr int MaxRecentFiles = TWindowSettings::MaxRecentFiles;
  // The status bar's page panel.
  QString StatusText() const;
  // What the status bar says on its left for a while: which separator was found, for one.
  QString StatusMessage() const;
  // The bar above the grid that says what is odd about the open file; empty when hidden.
  QString NoticeText() const;
  // Whether the bar that offers standard quoting for the open file shows.
  bool QuotingOffered() const;
  TSeparatorMenu& Separators() { return *FSeparators; }
  // The view beside the pages: sort, whole-file filter, column choice.
  TViewCommand& Views() { return *FView; }
  // The status bar's row panel: "row 1,517,700 of 3,380,000", the index's progress while it is
  // built, and with a filter on how many rows of the file pass it.
  QString RowStatusText() const;
  // Takes the engine's background figures into the row panel; a timer calls it while they run.
  void UpdateRowStatus();
  // "1,517,700"
  static QString GroupDigits(int64_t Value) { return TRowPanel::GroupDigits(Value); }

  // Shows row Row (from 1) of the file: its page, the row selected. With a filter on, the first
  // visible row at or after it on that page; none there is said in a message.
  void GotoRow(int64_t Row);
  // What Find, Find Next and Find Previous look for; opening a file sets the column back to
  // every column.
  void SetFindOptions(const TFindOptions& Options);
  const TFindOptions& FindOptions() const;
  // The next (or previous) match from the current cell on, across pages: selected and scrolled
  // to; "not found" when there is none, "Find cancelled" in the status when the user stopped it.
  bool FindInFile(bool Forward);

  // Opens FileName as the open flow opens a chosen file (command line, drop); a failure is
  // shown as a message.
  void Open(const QString& FileName);
  // Reads every file with standard quoting (RFC 4180) or with the default rules, the open one
  // at once, from its first page; the Data menu's check item follows and is remembered.
  void SetStandardQuoting(bool On);
  // Wanted (a client area) moved and shrunk so that it and the window's frame lie within Room,
  // a screen's available area.
  static QRect FitOnScreen(const QRect& Wanted, const QRect& Room);
  // Part size in bytes for the split export: Size KB, MB or GB in 64 bits; 0 for another unit.
  static int64_t SplitSizeLimit(int Size, const QString& Unit) {
    return TExportCommand::SplitSizeLimit(Size, Unit);
  }

  // The handlers. Each may raise; the window calls them through the default handler.
  void FormCreate();
  void FormDestroy();
  void actOpenExecute();
  // The open flow from the chosen file's name on.
  void OpenChosenFile(const QString& FileName);
  // A file of Recent Files: one that no longer exists is not opened (the file shown stays), and
  // the user may take it out of the list.
  void OpenRecent(const QString& FileName);
  void spEditEditingDone();
  void sbtnFirstClick();
  void sbtnPreClick();
  void sbtnNextClick();
  void sbtnLastClick();
  void GridSelectCell(int32_t ACol, int32_t ARow);
  void GridMouseClickCell(int32_t ACol, [[maybe_unused]] int32_t ARow) { FCurrentCol = ACol; }
  void GridMouseEnterCell(int32_t ACol, [[maybe_unused]] int32_t ARow) { FCurrentCol = ACol; }
  void chkSplitFileChange();
  void actCopyExecute();
  // The selected cells: one cell's text as it is, a block of cells as rows of tab-separated
  // cells ended by CR LF, quoted as Copy Select quotes them.
  void actCopyCellExecute();
  // View: the columns up to CurrentCol's stay in place while the others scroll; and all scroll
  // again.
  void actFreezeColumnsExecute();
  void actUnfreezeColumnsExecute();
  void actLoadHeaderExecute() {}
  void actExitExecute();
  void actCloseExecute();
  void actHelpExecute();
  void actSetFilterExecute();
  void actFilterEnableExecute();
  void actDefineHeaderExecute();
  void actExportExecute();
  void actCodeConvertExecute();
  void actAboutExecute();
  void mniCopyHeaderClick();
  void actGotoRowExecute();
  void actFindExecute();
  void actFindNextExecute() { FindInFile(true); }
  void actFindPreviousExecute() { FindInFile(false); }
  void actStandardQuotingExecute();
  // The column profile dock, on the column the commands act on.
  void actColumnProfileExecute();
  TfrmProfile* ProfileDock() const { return FProfile; }

 signals:
  // The status bar's panel now reads Text.
  void StatusChanged(const QString& Text);

 protected:
  void changeEvent(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dropEvent(QDropEvent* Event) override;

 private:
  // Runs Handler through the default handler, or once the waits running have ended.
  void Run(const std::function<void()>& Handler);
  // The window's parts, each of one concern, and the handlers they answer.
  void MakeParts();
  void ConnectHandlers();
  // The column profile: its dock, its command in the menus and the header's pop-up, and the
  // filter a click on a frequent value asks for.
  void MakeProfile();
  void ApplyProfileFilter(const QString& Filter);
  void LoadPictures();
  void RefreshPage();
  // What an open shows once the engine has the file: its columns, page 1, the row panel, the
  // notice bar and the title.
  void ShowOpenedFile(const QString& FileName);
  // Once the row index is ready: the file's row numbers, and the offer of standard quoting
  // when the index found what it reads differently.
  void TakeReadyIndex();
  // After a filter switch: the check mark follows the engine, and when filtering ended off
  // against the request, the page shows all its rows again.
  void SyncFilterMark();
  // With a filter on, counts its rows in the whole file in the background.
  void StartFilterCount();
  // Back to the state before the first open: empty grid, page selector and status text.
  void ShowNoFile();
  // With a file open the grid shows and the commands that need a file are enabled; without,
  // the start panel takes the grid's place and those commands are disabled.
  void ShowFileCommands(bool Opened);
  void SetStatusText(const QString& Text);
  // The status text for the page shown and its current cell, or no cell ("0 records").
  void ShowPageStatus();
  // Shows Text in the bar above the grid, or hides the bar for the empty text.
  void ShowNotice(const QString& Text);
  // The separator FileName is to be read with, as the Separator menu says.
  char ChooseSeparator(const QString& FileName);
  // What the window remembers between runs, in the user's settings.
  void LoadSettings();
  // The check mark of Code Convert shows whether CurrentCol's repair is on.
  void SyncCodeConvertMark();
  // The available area of the window's screen.
  QRect AvailableRoom() const;

  std::unique_ptr<Ui::TfrmMain> FUi;
  std::unique_ptr<TCSVEngine> FEngine;
  std::unique_ptr<TCsvGridModel> FModel;
  std::unique_ptr<TfrmHelp> FHelp;
  // Qt children of the window, which deletes them; links only.
  QMenu* PopupMenu1 = nullptr;
  QMenu* mnuView = nullptr;
  QAction* actFreezeColumns = nullptr;
  QAction* actUnfreezeColumns = nullptr;
  QFileDialog* dlgOpen = nullptr;
  QFileDialog* dlgSave = nullptr;
  QLabel* FStatusPanel = nullptr;
  TSeparatorMenu* FSeparators = nullptr;
  TEncodingMenu* FEncodings = nullptr;  // a child of the Data menu
  TRowPanel* FRows = nullptr;
  TStartPanel* FStart = nullptr;
  TPageNavigator* FPages = nullptr;
  TFindCommand* FFind = nullptr;
  TExportCommand* FExport = nullptr;
  TWindowSettings* FSettings = nullptr;
  TViewCommand* FView = nullptr;
  TfrmProfile* FProfile = nullptr;

  int32_t FPageTotal = 0;
  int32_t FCurrentCol = 0;
  bool FFileOpened = false;
};

// The main window made at start-up; owned by the start-up.
extern TfrmMain* frmMain;

}  // namespace marlow
