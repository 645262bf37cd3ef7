#pragma once
// TCSVEngine: the one object the window and the command line drive. It owns the reader, the
// filter's parser and variable builder, and runs the export.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "csv/csvreader.h"
#include "expression/flatfilter.h"

namespace marlow {

class TExpressParser;
class TCsvVarBuilder;
class TExpressNode;
class TWalkContext;

// What an export has done so far, handed to its progress callback.
struct TExportProgress {
  int64_t BytesWalked = 0;  // source data bytes walked
  int64_t TotalBytes = 0;   // source data bytes in all (file size less the header)
  int64_t RowsWritten = 0;
  int32_t PartNo = 1;
};
// Called a few times a second at most; answering false stops the export with "Export cancelled".
using TExportProgressEvent = std::function<bool(const TExportProgress&)>;

// What a finished export wrote.
struct TExportSummary {
  int64_t RowsWritten = 0;
  std::vector<std::string> Files;
};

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
  // Switches filtering off, then opens. No page is loaded until GotoPage and LoadPage.
  // AllowStream also takes a pipe, a FIFO or standard input ("-"), which can be counted and
  // exported, once, but has no pages.
  void OpenFile(const std::string& FileName, bool HasHeader, int64_t PageSize,
                bool AllowStream = false);
  // Switches filtering off and releases the file.
  void CloseFile();
  bool FileOpened() const { return FReader->IsOpen(); }

  // What is odd about the open file, for the window to say above the grid, or the empty text:
  // an empty file, NUL bytes in the first page (no text in an 8-bit encoding), or line ends of
  // CR alone (the whole file reads as one header line). Reads the first page from the file.
  std::string FileNotice() const;

  int64_t PageCount() const { return FReader->PageCount(); }
  void GotoPage(int64_t Page) { FReader->GotoPage(Page); }
  void LoadPage() { FReader->LoadPage(); }
  // Rebuilds the visible rows from the lines already found, applying the row test.
  void ReIndex() { FReader->BuildDataIndex(); }
  int64_t PageRowCount() const { return FReader->PageRowCount(); }
  int32_t VisibleRowCount() const { return FReader->DataIndex().RowCount(); }
  int32_t ColumnCount() const { return FReader->ColumnCount(); }
  std::string ColumnName(int32_t Column) const;
  // Empty text outside the visible rows and the columns.
  std::string GetCell(int32_t Row, int32_t Column) const;
  // The visible rows FirstRow to LastRow (either way round) as the clipboard gets them: every
  // column's cell, unquoted, joined by a tab, each row ended by CR LF. A row outside the visible
  // rows gives empty cells.
  std::string CopyText(int32_t FirstRow, int32_t LastRow) const;
  // The column names in the same form: "Name\tCity\r\n".
  std::string HeaderText() const;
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

  // Writes the header and every passing row to FileName, or to numbered part files when Split is
  // true, a new part begun before a row once the current one holds more than SizeLimit bytes.
  // The page loaded before is loaded again afterwards. Never writes onto the open file.
  TExportSummary ExportCsv(const std::string& FileName, bool Split, int64_t SizeLimit,
                           const TExportProgressEvent& OnProgress = {});
  // The number of data rows of the whole file that pass the filter, walked as ExportCsv walks
  // them, writing nothing. The page loaded before is loaded again afterwards.
  int64_t CountRows();
  // Threads the export and the count walk on; 0 (the default) means one per hardware thread, 1
  // walks on the calling thread alone. The output is the same whatever the number.
  void SetThreads(int Threads) { FThreads = Threads; }
  int Threads() const { return FThreads; }
  // About how many bytes of the file one thread walks at a time; for tests of small files.
  void SetWalkRangeBytes(int64_t Bytes) { FRangeBytes = Bytes; }

  // "data.csv", 3 -> "data_Part3.csv"
  static std::string GetPartFileName(const std::string& FileName, int32_t PartNo);
  // The part files of FileName that exist now, by part number: a split export overwrites the
  // ones it needs and leaves the others, which an earlier export with more parts wrote.
  static std::vector<std::string> StalePartFiles(const std::string& FileName);

 private:
  void DropFilter();
  // Walks every data row of the file and calls Visit for each that passes the filter, reporting
  // progress; the page loaded before is loaded again, however the walk ends. Without WholeRows a
  // passing row's columns past the filter's are not cut.
  template <typename TVisit>
  void WalkRows(const TExportProgressEvent& OnProgress, TExportProgress& Progress, bool WholeRows,
                TVisit&& Visit);

  // The threads a walk of the whole data takes: 1 when it is too small to share.
  int WalkThreads() const;
  // One walk context per thread, each with the filter in force parsed again.
  std::vector<std::unique_ptr<TWalkContext>> MakeContexts(int Threads) const;
  // Walks the data on Threads threads, Work(Worker, From, To, Result) making each range's result
  // and Take(Result) taking them in file order, with progress and cancel as WalkRows has them.
  template <typename TResult, typename TWork, typename TTake>
  void WalkInParallel(int Threads, const TExportProgressEvent& OnProgress,
                      TExportProgress& Progress, TWork&& Work, TTake&& Take);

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
};

}  // namespace marlow
