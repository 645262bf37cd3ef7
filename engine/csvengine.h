#pragma once
// TCSVEngine: the one object the window and the command line drive. It owns the reader, the
// filter's parser and variable builder, and runs the export.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv/csvreader.h"
#include "csv/csvwriter.h"
#include "engine/fileindex.h"
#include "engine/filtercount.h"
#include "engine/finder.h"
#include "engine/profile.h"
#include "engine/sorter.h"
#include "engine/view.h"
#include "expression/flatfilter.h"

namespace marlow {

class TExpressParser;
class TCsvVarBuilder;
class TExpressNode;
class TWalkContext;
class TRecordReader;

// Told the bytes walked of a walk's span; answering false cancels the walk.
using TWalkProgress = std::function<bool(int64_t Done)>;

// What an export has done so far, handed to its progress callback.
struct TExportProgress {
  int64_t BytesWalked = 0;  // source data bytes walked
  int64_t TotalBytes = 0;   // source data bytes in all (file size less the header)
  int64_t RowsWritten = 0;
  int32_t PartNo = 1;
};
// Called a few times a second at most; answering false stops the export with "Export cancelled".
using TExportProgressEvent = std::function<bool(const TExportProgress&)>;

// Where a row of the file is: the page it begins in and its line there, both from 0.
struct TRowPlace {
  int64_t Page = 0;
  int32_t Line = 0;
};

// What a finished export wrote.
struct TExportSummary {
  int64_t RowsWritten = 0;
  std::vector<std::string> Files;
};

struct TExportRun;

class TCSVEngine {
 public:
  // The page size the window and the command line open files with, in bytes.
  static constexpr int64_t DefaultPageSize = 16777216;
  // What an operation that needs a file says without one.
  static constexpr const char* NoFileMessage = "you didn't open csv file";

  TCSVEngine();
  virtual ~TCSVEngine();
  TCSVEngine(const TCSVEngine&) = delete;
  TCSVEngine& operator=(const TCSVEngine&) = delete;

  TCsvReader& Reader() { return *FReader; }
  const TCsvReader& Reader() const { return *FReader; }

  void SetSeparator(char Separator);
  // Standard quoting (RFC 4180) for every read of the file, or the default rules. A file open
  // now is opened again (filter off, the same header setting and page size). With the quote, CR
  // or LF as separator the default rules hold whatever this says.
  // The encoding the next OpenFile reads the text in: an iconv name or "auto" (the reader's).
  void SetEncoding(const std::string& Name) { FReader->SetEncoding(Name); }
  // The open file's encoding and why it was chosen, for the status bar.
  std::string EncodingInUse() const { return FReader->EncodingInUse(); }
  void SetStandardQuoting(bool On);
  // Whether standard quoting was asked for (Dialect().Quoted() says whether it holds).
  bool StandardQuoting() const { return FDialect.StandardQuotingAsked(); }
  // The rules every read of the file goes by: the separator and the quoting set.
  const TDialect& Dialect() const { return FReader->Dialect(); }
  // Under the default rules: the row index has found what standard quoting reads differently, a
  // line break or a doubled quote inside quotes. False until the index is ready.
  bool StandardQuotingSuggested() const;
  // Whether GotoPage(Page) waits for the row index first: under standard quoting, a page after
  // the first begins in a state that only the index knows.
  bool PageWaitsForIndex(int64_t Page) const;
  // Switches filtering off, then opens and, unless SetIndexOnOpen(false), starts the row index
  // in the background. No page is loaded until GotoPage and LoadPage. AllowStream also takes a
  // pipe, a FIFO or standard input ("-"), which can be counted, exported and searched, once, but
  // has no pages.
  void OpenFile(const std::string& FileName, bool HasHeader, int64_t PageSize,
                bool AllowStream = false);
  // Switches filtering off, cancels the background passes and releases the file.
  void CloseFile();
  // Whether OpenFile starts the row index; a caller that never needs it saves the pass.
  void SetIndexOnOpen(bool On) { FIndexOnOpen = On; }

  // The background passes (the row index, the filter count): where each stands, its progress
  // and why it failed, readable at any time from the thread that drives the engine.
  TJobStatus JobStatus(TJobKind Kind) const;
  // Blocks until the index is ready, starting it when nothing did; raises "you didn't open csv
  // file" without a file and the index's failure when it failed.
  void WaitForIndex();
  // -1 until the index is ready.
  int64_t TotalRows() const;
  int64_t RowsBeforePage(int64_t Page) const;
  // The page row Row (from 1) begins in; -1 until the index is ready or outside 1..TotalRows.
  int64_t PageOfRow(int64_t Row) const;
  // The number in the file (from 1) of the loaded page's visible row Row; -1 until the index is
  // ready or for a row outside the visible rows.
  int64_t FileRowOf(int32_t Row) const;
  // Where row Row (from 1) of the file is, once the index is ready (it waits for it). Raises
  // "Row N does not exist: rows count from 1" or "Row N does not exist: the file has M rows".
  TRowPlace PlaceOfRow(int64_t Row);
  // The first visible row of the loaded page whose line is Line or after it; -1 when none is.
  int32_t VisibleRowAtOrAfter(int32_t Line) const;

  // Counts, on a thread of its own, the rows of the whole file that pass the filter in force;
  // nothing without a filter on. Cancelled when the filter or the file changes.
  void StartFilterCount();
  // The passing rows, once JobStatus(TJobKind::FilterCount) is Ready; those counted so far
  // while it runs.
  int64_t FilterCount() const { return FFilterCount->Count(); }
  void WaitForFilterCount() { FFilterCount->Wait(); }

  // Find: the cells, as GetCell gives them, of the rows that pass the filter, searched on the
  // walk. Each waits for the row index; OnProgress answering false stops the search with "Find
  // cancelled"; an empty text raises "Nothing to find".
  // Hands OnMatch every match of rows FromRow (from 1) on, by row, then column; OnMatch answering
  // false ends the search.
  void FindAll(const TFindOptions& Options, int64_t FromRow, const TFindMatchEvent& OnMatch,
               const TFindProgressEvent& OnProgress = {});
  // The first match after cell (Row, Column) of the file (Row 0: from the first cell on).
  std::optional<TFindMatch> FindNext(const TFindOptions& Options, int64_t Row, int32_t Column,
                                     const TFindProgressEvent& OnProgress = {});
  // The last match before cell (Row, Column) (Row past the end: from the last cell back),
  // walked a stretch at a time from there towards the start.
  std::optional<TFindMatch> FindPrevious(const TFindOptions& Options, int64_t Row, int32_t Column,
                                         const TFindProgressEvent& OnProgress = {});
  bool FileOpened() const { return FReader->IsOpen(); }

  // What is odd about the open file, for the window to say above the grid, or the empty text:
  // an empty file, NUL bytes in the first page (no text in an 8-bit encoding), or line ends of
  // CR alone (the whole file reads as one header line). Reads the first page from the file.
  std::string FileNotice() const;

  int64_t PageCount() const { return FReader->PageCount(); }
  // Under standard quoting a page after the first waits for the row index (PageWaitsForIndex).
  void GotoPage(int64_t Page);
  void LoadPage() { FReader->LoadPage(); }
  // Rebuilds the visible rows from the lines already found, applying the row test (the design's
  // name: it rebuilds the page's visible rows, not the file's row index).
  void ReIndex() { FReader->BuildDataIndex(); }
  int64_t PageRowCount() const { return FReader->PageRowCount(); }
  int32_t VisibleRowCount() const { return FReader->DataIndex().RowCount(); }
  int32_t ColumnCount() const { return FReader->ColumnCount(); }
  std::string ColumnName(int32_t Column) const;
  // Empty text outside the visible rows and the columns.
  std::string GetCell(int32_t Row, int32_t Column) const;
  // The visible rows FirstRow to LastRow (either way round) as the clipboard gets them: every
  // column's cell, unquoted, joined by a tab, each row ended by CR LF. A row outside the visible
  // rows gives empty cells. Under standard quoting a cell that holds a tab, a line break or a
  // quote is put between quotes with its quotes doubled, as spreadsheets read it.
  std::string CopyText(int32_t FirstRow, int32_t LastRow) const;
  // The column names in the same form: "Name\tCity\r\n".
  std::string HeaderText() const;
  // Appends Cell to Text as the copy text puts a cell: under standard quoting, one that holds a
  // tab, a line break or a quote between quotes with its quotes doubled.
  void AppendCopyCell(std::string& Text, std::string_view Cell) const;
  // The repair of mis-decoded text: the column's bytes read as Windows-1252 and shown as UTF-8.
  // Off turns the conversion off again. A column outside 0..ColumnCount-1 is left alone.
  void SetColumnRepair(int32_t Column, bool On);
  bool ColumnRepair(int32_t Column) const;

  const std::string& FilterText() const { return FFilterText; }
  void SetFilterText(const std::string& Text) { FFilterText = Text; }
  bool FilterEnabled() const { return FFilterOn; }
  // On: parses FilterText once and installs the row test ("you didn't open csv file" without a
  // file). A row that fails to evaluate leaves filtering off and lets the error go on.
  void SetFilterEnabled(bool Enabled);
  // Off (the default), a field compared with a number that does not read as one (an empty cell)
  // stops the filter with "\"\" is not a valid number"; on, it makes that comparison false and
  // the row goes on. Holds at once for the filter in force and for every walk.
  void SetLenientNumbers(bool On);
  bool LenientNumbers() const;
  // Parses Text as SetFilterEnabled would and tests it, with the given leniency, on every row of
  // the loaded page; answers how many pass. The filter in force, the visible rows and the
  // engine's own leniency stay as they were. Raises what switching filtering on with Text would
  // raise for this page: NoFileMessage without a file, the parser's and the rows' errors.
  int64_t CheckFilter(const std::string& Text, bool Lenient);
  // The row test for the row the reader is visiting, in the filter's quickest form. Inline: the
  // export runs it for every row.
  void FilterCSV(bool& blnFilter) { blnFilter = FFlatFilter.Passes(); }

  // The columns that the copy text, the header text, the export and the view's copy give, in
  // their order: file columns by number from 0. Empty (the default) gives every column in file
  // order; numbers outside the columns are dropped. Opening a file clears it.
  void SetColumnOrder(std::vector<int32_t> Columns);
  std::vector<int32_t> ColumnOrder() const;
  // The sort of the view and of the export: none (the default) keeps file order. Columns outside
  // the file's are dropped. Opening a file clears it.
  void SetSortKeys(std::vector<TSortKey> Keys);
  const std::vector<TSortKey>& SortKeys() const { return FSortKeys; }
  // The memory a sort may take, in bytes (DefaultMemoryBudget unless set), and the folder of its
  // temporary files (empty: the system's).
  void SetMemoryBudget(int64_t Bytes) { FMemoryBudget = Bytes; }
  int64_t MemoryBudget() const { return FMemoryBudget; }
  void SetTempFolder(std::string Folder) { FTempFolder = std::move(Folder); }
  const std::string& TempFolder() const { return FTempFolder; }
  // For tests: called after each run of a sort reaches its temporary file.
  void SetOnSortRun(std::function<void(int)> OnRun) { FOnSortRun = std::move(OnRun); }

  // The view: the rows of the whole file that pass the filter in force (every row without one),
  // sorted by SortKeys, built in the background on all cores. A new StartView, a change of the
  // filter, CloseView, OpenFile and CloseFile cancel the build in hand and remove its files.
  void StartView();
  // The same on the calling thread; OnProgress answering false stops it with "View cancelled".
  void BuildView(const TExportProgressEvent& OnProgress = {});
  void CloseView();
  // Whether a view was started since the file, the filter or the view last changed.
  bool ViewOpen() const { return FViewOpen; }
  TJobState ViewState() const { return FView->State(); }
  TViewPhase ViewPhase() const { return FView->Phase(); }
  std::string ViewError() const { return FView->Error(); }
  int64_t ViewBytesDone() const { return FView->BytesDone(); }
  int64_t ViewTotalBytes() const { return FView->TotalBytes(); }
  // Rows the view can show now (all of them once ready), and the rows the build has found.
  int64_t ViewRowCount() const { return FViewOpen ? FView->Count() : 0; }
  int64_t ViewRowsFound() const { return FViewOpen ? FView->RowsFound() : 0; }
  void WaitForView() { FView->Wait(); }
  // The number in the file (from 1) of the view's row Row (from 0); -1 outside its rows.
  int64_t ViewFileRow(int64_t Row) const;
  // The cell of the view's row Row and file column Column, as GetCell gives a page's cells;
  // empty outside them.
  std::string ViewCell(int64_t Row, int32_t Column) const;
  // Where the view shows row FileRow (from 1) of the file, from 0; -1 when it holds no such row.
  // A view in file order is searched by halves, a sorted one from its start.
  int64_t ViewRowOf(int64_t FileRow) const;
  // The view's rows FirstRow..LastRow (either way round) as CopyText gives a page's.
  std::string ViewCopyText(int64_t FirstRow, int64_t LastRow) const;

  // Writes the header and every passing row to FileName, or to numbered part files when Split is
  // true, a new part begun before a row once the current one holds more than SizeLimit bytes.
  // The page loaded before is loaded again afterwards. Never writes onto the open file. The
  // columns are ColumnOrder's; with SortKeys the rows go in the view's order, the view built
  // first unless the one in hand is of the same filter and keys.
  TExportSummary ExportCsv(const std::string& FileName, bool Split, int64_t SizeLimit,
                           const TExportProgressEvent& OnProgress = {});
  // The number of data rows of the whole file that pass the filter, walked as ExportCsv walks
  // them, writing nothing. The page loaded before is loaded again afterwards.
  int64_t CountRows();
  // The column profile of the rows that pass the filter in force (all rows without one), in one
  // walk on all cores; OnProgress answering false stops it with ECancelled("Profile
  // cancelled"). Raises NoFileMessage without a file, and for a stream, which has no ranges to
  // share out. Defined in engine/profile.cpp.
  TProfile ProfileColumns(const TProfileOptions& Options,
                          const TProfileProgressEvent& OnProgress = {});
  // Threads the export, the count, find and the filter count walk on; 0 (the default) means one
  // per hardware thread, 1 walks on one. The output is the same whatever the number.
  void SetThreads(int Threads) { FThreads = Threads; }
  int Threads() const { return FThreads; }
  // About how many bytes of the file one thread walks at a time; for tests of small files.
  void SetWalkRangeBytes(int64_t Bytes) { FRangeBytes = Bytes; }
  // The export's files accept no byte at or past Bytes, as a disk that is full there; -1 (the
  // default): as many as the disk takes. For tests of a write that fails at any byte.
  void SetWriteLimit(int64_t Bytes) { FWriteLimit = Bytes; }
  // The export's writes hand the file Piece bytes at most a call, and placed writes ask for the
  // blocks Reserve bytes ahead (TCsvWriter::SetWritePieces); for tests that fail and cut writes
  // inside a piece and across a reserve.
  void SetWritePieces(size_t Piece, int64_t Reserve) {
    FWritePiece = Piece;
    FWriteReserve = Reserve;
  }

  // The one walk every pass of the file takes (the export, the count, find; a view's build or a
  // profile to come): the rows that begin in Begin..End (record starts; Begin -1: the whole data)
  // and pass the filter in force (every row without one), on WalkThreads(End - Begin) workers,
  // each with a TWalkContext of its own (engine/parallelwalk.h). On worker thread Worker (from 0,
  // below WalkThreads, for state of a worker's own), Work(Worker, Context, From, To, Result) makes
  // one range's result, as a rule by Context.Walk or Context.WalkNumbered over From..To; on the
  // calling thread, Take(Result) is handed the results in file order and answers false to end the
  // walk early. The rows before a failure are taken, then the failure goes on. Progress(Done), the
  // bytes of Begin..End walked, is called before the first range and then a few times a second at
  // most; answering false stops the walk with ECancelled(CancelMessage). The loaded page stays, and
  // is loaded again when the walk fails. Defined in engine/walk.h, which a pass includes.
  //
  //     int64_t Rows = 0;
  //     Engine.Walk<int64_t>(-1, 0,
  //         [&](int, TWalkContext& C, int64_t From, int64_t To, int64_t& N) {
  //           N = 0;
  //           C.Walk(Engine.Reader().File(), From, To, false, [&] { ++N; });
  //         },
  //         [&](int64_t N) { Rows += N; return true; });
  template <typename TResult, typename TWork, typename TTake>
  void Walk(int64_t Begin, int64_t End, TWork&& Work, TTake&& Take,
            const TWalkProgress& Progress = {}, const char* CancelMessage = "Export cancelled");
  // The threads a walk of Bytes bytes takes (Walk's Begin -1: the data after the header):
  // SetThreads' number (one per hardware thread for 0), no more than it has ranges; one for a
  // stream, which is read once, in order.
  int WalkThreads(int64_t Bytes) const;

  // The column named Name, matched as the filter matches a name; -1 when there is none.
  int32_t ColumnNamed(std::string_view Name) const;

  // "data.csv", 3 -> "data_Part3.csv"
  static std::string GetPartFileName(const std::string& FileName, int32_t PartNo);
  // The part files of FileName that exist now, by part number: a split export overwrites the
  // ones it needs and leaves the others, which an earlier export with more parts wrote.
  static std::vector<std::string> StalePartFiles(const std::string& FileName);

 private:
  // Sets Writer up as every export writes: never onto the open file, within the write limit of
  // the tests, quoting by the file's dialect.
  void SetUpExportWriter(TCsvWriter& Writer) const;
  // Sets Run up for an export to FileName (its first part when Split), its writer as
  // SetUpExportWriter does, the columns of ColumnOrder, and begins the first file.
  void BeginExport(TExportRun& Run, const std::string& FileName, bool Split,
                   int64_t SizeLimit) const;
  // Rows FirstRow..LastRow (either way round) as the clipboard gets them, Cell(Row, Column)
  // giving each cell of ColumnOrder's columns.
  std::string CopyRows(int64_t FirstRow, int64_t LastRow,
                       const std::function<std::string(int64_t, int32_t)>& Cell) const;
  void DropFilter();
  // Page Page (or none, -1) loaded again after a walk failed; cleared when it is gone.
  void ReloadPageAfterFailure(int64_t Page) noexcept;
  // The walk's contexts, one per thread: on one, the reader's walk with the engine's filter; on
  // more, each with the filter in force parsed again.
  std::vector<std::unique_ptr<TWalkContext>> MakeContexts(int Threads);
  // The threads asked for: SetThreads' number, else one per hardware thread.
  int WantedThreads() const;

  // Walks the lines beginning in Begin..End, the first of them row BaseRow + 1, and hands OnMatch
  // the matches in file order until it answers false; Progress(Done), the bytes walked of the
  // span, as Walk calls it.
  void FindInSpan(const TFindOptions& Options, int64_t Begin, int64_t End, int64_t BaseRow,
                  const TFindMatchEvent& OnMatch, const TWalkProgress& Progress);
  // Where the first line that begins in page Page begins; the end of the file for PageCount.
  int64_t PageLineStart(int64_t Page) const;
  void CheckFindOptions(const TFindOptions& Options) const;
  // Under standard quoting: the row index, of the reader's page size, knows the state before Page.
  bool PageStateKnown(int64_t Page) const;
  // The index is ready and counts the reader's pages.
  bool IndexUsable() const;
  // The view in hand is of the filter in force and SortKeys, and complete.
  bool ViewMatches() const;
  void BuildView(const TExportProgressEvent& OnProgress, bool Background);
  // One walk context per thread, each of its own (columns, row record, filter parsed again).
  std::vector<std::unique_ptr<TWalkContext>> OwnContexts(int Threads) const;
  TExportSummary ExportView(const std::string& FileName, bool Split, int64_t SizeLimit,
                            const TExportProgressEvent& OnProgress);
  // The view's rows written to Run, told to Written(Rows) as they go: batches of them
  // read by their record starts on all cores, formatted, and written in turn.
  void ExportViewInBatches(TExportRun& Run, const std::function<void(int64_t)>& Written);
  // The same for a sorted view of a mapped file: a block at a time, its rows gathered in file
  // order from the mapping, which random reads of a record each would spend in the kernel.
  void ExportSortedView(TExportRun& Run, const std::function<void(int64_t)>& Written);
  // The export of the rows that pass, sorted by SortKeys, with no view built: the sort carries
  // each row's line, and its merge hands them on in order to be written as they come.
  TExportSummary ExportSortedLines(const std::string& FileName, bool Split, int64_t SizeLimit,
                                   const TExportProgressEvent& OnProgress);
  // The record of view row Row read into FViewRecord; false outside the rows.
  bool ReadViewRow(int64_t Row) const;
  // The header line of ColumnOrder's columns, as the export writes it.
  std::string OrderedHeaderLine() const;

  std::unique_ptr<TCsvReader> FReader;
  std::unique_ptr<TCsvVarBuilder> FBuilder;
  std::unique_ptr<TExpressParser> FParser;
  TExpressNode* FExpression = nullptr;  // owned by FBuilder's nodes
  TFlatFilter FFlatFilter;              // FExpression, judged in its quickest form
  std::string FFilterText;
  std::string FParsedText;  // the text of FExpression
  bool FFilterOn = false;
  int FThreads = 0;
  int64_t FRangeBytes = int64_t{1} << 20;
  int64_t FWriteLimit = -1;
  size_t FWritePiece = TCsvWriter::FileWritePiece;
  int64_t FWriteReserve = TCsvWriter::PlacedReserveBytes;
  // Last, so that they end first: their threads read the reader's file.
  std::unique_ptr<TFileIndex> FIndex;
  std::unique_ptr<TFilterCount> FFilterCount;
  std::unique_ptr<TRowView> FView;
  bool FViewOpen = false;
  std::string FViewFilter;  // the filter text the view was built with; empty without one
  bool FViewFiltered = false;
  std::vector<int32_t> FColumnOrder;
  std::vector<TSortKey> FSortKeys;
  int64_t FMemoryBudget = DefaultMemoryBudget;
  std::string FTempFolder;
  std::function<void(int)> FOnSortRun;
  // The view's rows read last for ViewCell, and the record read last.
  mutable std::unique_ptr<TRecordReader> FViewRecord;
  mutable std::vector<TViewEntry> FViewBlock;
  mutable int64_t FViewBlockFirst = -1;
  bool FIndexOnOpen = true;
  TDialect FDialect;  // as set; the reader holds the same
  // How the open file was opened, for SetStandardQuoting to open it again.
  bool FOpenedWithHeader = true;
  int64_t FOpenedPageSize = 0;
};

}  // namespace marlow
