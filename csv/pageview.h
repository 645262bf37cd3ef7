#pragma once
// TPageView: one page of an open file in a buffer of its own, the page's lines (the row index)
// and the rows of them that pass the row test (the visible rows). Page k is the stretch of
// PageSize bytes at HeaderLength + k * PageSize, and shows exactly the lines that begin in it,
// each whole: its last line is read on past the page, into a margin and beyond it when it must.
// So every line of the file is in exactly one page, and the pages in order give the walk's
// lines.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "csv/dialect.h"
#include "csv/kernel.h"
#include "csv/openfile.h"
#include "csv/rows.h"

namespace marlow {

inline constexpr int64_t DefaultPageSize = 16777216;

// The visible rows of the loaded page: which of its lines they are, cut into fields only when a
// cell is asked for, so that a page costs a few bytes a line whatever its number of columns.
class TDataIndex {
 public:
  int32_t RowCount() const { return FRows; }
  int32_t ColumnCount() const { return FColumns; }
  // Row Row's item for Column; valid until another row's cell is asked for or the page changes.
  // Indexes are not checked; callers keep them in range.
  const TCsvDataItem& GetCell(int32_t Row, int32_t Column) const {
    if (Row != FCutRow) CutRow(Row);
    return FCut[static_cast<size_t>(Column)];
  }
  // The line of visible row Row.
  const TRowIndex& Line(int32_t Row) const {
    return (*FLines)[static_cast<size_t>(FAll ? Row : FPassed[static_cast<size_t>(Row)])];
  }

 private:
  friend class TPageView;
  // Every line of Lines visible, cut by Dialect, Readable bytes readable after them.
  void ShowAll(const TRowIndexArr* Lines, int32_t Columns, const TDialect& Dialect,
               const char* Readable);
  // None visible until Pass adds them, in order.
  void ShowSome(const TRowIndexArr* Lines, int32_t Columns, const TDialect& Dialect,
                const char* Readable);
  void Pass(int32_t Line) {
    FPassed.push_back(Line);
    ++FRows;
  }
  void CutRow(int32_t Row) const;

  const TRowIndexArr* FLines = nullptr;  // not owned: the page's lines
  std::vector<int32_t> FPassed;          // without FAll: the visible lines, in order
  bool FAll = true;
  int32_t FRows = 0;
  int32_t FColumns = 0;
  TDialect FDialect;
  const char* FReadable = nullptr;
  mutable std::vector<TCsvDataItem> FCut;  // the fields of row FCutRow
  mutable TCutScratch FScratch;            // texts its cut wrote out
  mutable int32_t FCutRow = -1;
};

class TPageView {
 public:
  // Row is not owned: the record a row test reads, cut line by line; its Fields give the
  // column count.
  explicit TPageView(TCSVDataRec& Row) : FRow(&Row) {}
  TPageView(const TPageView&) = delete;
  TPageView& operator=(const TPageView&) = delete;

  // Sizes the margin (a tenth of the page, within 131,072..67,108,864) and the buffer; 0 or less
  // means DefaultPageSize. Forgets the loaded page.
  int64_t SetPageSize(int64_t Size);
  int64_t PageSize() const { return FPageSize; }
  int64_t Margin() const { return FMargin; }
  // The page and its margin.
  size_t Capacity() const { return static_cast<size_t>(FPageSize + FMargin); }

  // The file whose data after HeaderLength is paged; not owned. Forgets the loaded page.
  void Attach(const TOpenFile* File, int64_t HeaderLength);
  // Pages of the data after the header, rounded up; -1 with no file, 0 when no byte follows it.
  int64_t PageCount() const;

  // Reads page Page (from 0) into the buffer, with the rest of its last line. Raises " Index
  // Error<k>" for a page not less than PageCount, " Index Error:<k> FileSize Error:<size>" for
  // one at or past the end, and the walk's error for a last line longer than MaxLineLength.
  void GotoPage(int64_t Page);
  // Under standard quoting, Before is the state of the scan just before the page; a page other
  // than the first then needs it from a pass over the file before it (the row index).
  void GotoPage(int64_t Page, TQuoteState Before);
  void SetMaxLineLength(int64_t Length) { FMaxLineLength = Length; }
  // The rules pages are read by. Forgets the loaded page when they change what a record is.
  void SetDialect(const TDialect& Dialect);
  const TDialect& Dialect() const { return FDialect; }
  // Finds the loaded page's lines.
  void BuildRowIndex();
  // Cuts the lines into the visible rows: every line, or with a row test, those it passes.
  void BuildDataIndex(const TRowTest& Test);
  // Forgets the loaded page: no lines and no visible rows until the next GotoPage and LoadPage.
  void Clear();

  int64_t LoadedPage() const { return FLoadedPage; }
  // The loaded page's reads reached the end of the file.
  bool ReachesEnd() const { return FBufferReachesEnd; }
  const TRowIndexArr& RowIndex() const { return FRowIndex; }
  const TDataIndex& DataIndex() const { return FDataIndex; }

 private:
  TCSVDataRec* FRow;                 // not owned
  const TOpenFile* FFile = nullptr;  // not owned
  int64_t FHeaderLength = 0;
  int64_t FPageSize = 0;
  int64_t FMargin = 0;
  // Makes the buffer Bytes long, keeping its first Keep bytes.
  void Allocate(size_t Bytes, size_t Keep);
  // Reads on after the FBufferBytes in hand until the line that holds byte Offset - 1 of the
  // buffer has ended.
  void ReadOnPast(size_t Offset, int64_t Start);
  // Reads on more of the file after the FBufferBytes in hand, for a line from LineStart that has
  // not ended in them; raises when that line is longer than the limit. False at the file's end.
  bool ReadMore(size_t LineStart, int64_t Start);
  // Under standard quoting: where the record that begins at From of the buffer ends (its LF),
  // reading on when it must; null for the file's last record without an LF.
  const char* RecordEnd(size_t From, int64_t Start);
  // The first record end in Start..End of the buffer, or null.
  const char* FindRecordEnd(const char* Start, const char* End, TQuoteRun Run) const;
  std::unique_ptr<char[]> FBuffer;  // FBufferSize bytes, plus zeroed slack after them
  size_t FBufferSize = 0;
  int64_t FMaxLineLength = int64_t{1} << 30;
  TRowIndexArr FRowIndex;
  TDataIndex FDataIndex;
  int64_t FLoadedPage = -1;
  size_t FPageBytes = 0;    // bytes of the page itself in the buffer
  size_t FBufferBytes = 0;  // page plus margin bytes read
  bool FBufferReachesEnd = false;
  size_t FFirstLine = 0;  // where the first line that begins in the page begins
  // Under standard quoting: where each record that begins in the page ends (its LF, or the end of
  // the data for the file's last), found as the page is read.
  std::vector<size_t> FRecordEnds;
  TDialect FDialect;
  TCutScratch FScratch;  // texts the filter's cut wrote out
};

}  // namespace marlow
