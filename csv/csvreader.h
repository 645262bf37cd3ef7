#pragma once
// TCsvReader: the one object that touches an open delimited file. It offers two ways through the
// data over one shared buffer: the paged view (GotoPage, LoadPage, CellText) and the sequential
// walk (Rewind, NextRow), which maps the file a window at a time where it can, and reads into the
// buffer where it cannot (the file's last page, lines longer than a window). Using one spoils the
// other's position: after a walk, load the page again before reading its rows; after GotoPage,
// Rewind before walking.

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "csv/columns.h"
#include "csv/filewindow.h"
#include "csv/rows.h"

namespace marlow {

inline constexpr int64_t DefaultPageSize = 16777216;
inline constexpr int64_t DefaultMaxLineLength = int64_t{1} << 30;
// The stretch of the file a walk maps at a time.
inline constexpr size_t DefaultWalkWindow = size_t{8} << 20;

// The visible rows of the loaded page: RowCount rows of ColumnCount items, stored flat. Indexes are
// not checked; callers keep them in range.
class TDataIndex {
 public:
  // Rows x Columns items, every item null.
  void SetSize(int32_t Rows, int32_t Columns);
  // Appends one row of null items; when Columns differs, every row is given that many items.
  void AddRow(int32_t Columns);
  void SetCell(int32_t Row, int32_t Column, const TCsvDataItem& Item) { At(Row, Column) = Item; }
  const TCsvDataItem& GetCell(int32_t Row, int32_t Column) const {
    return FItems[static_cast<size_t>(Row) * static_cast<size_t>(FColumns) +
                  static_cast<size_t>(Column)];
  }
  int32_t RowCount() const { return FRows; }
  int32_t ColumnCount() const { return FColumns; }
  // Copies one row of ColumnCount items into row Row.
  void SetRow(int32_t Row, const TCsvDataItem* Items);
  // The ColumnCount items of row Row, to be filled in place.
  TCsvDataItem* RowItems(int32_t Row) { return &At(Row, 0); }
  // Rows x Columns items left as they are: for a caller that then sets every row.
  void Reshape(int32_t Rows, int32_t Columns);

 private:
  TCsvDataItem& At(int32_t Row, int32_t Column) {
    return FItems[static_cast<size_t>(Row) * static_cast<size_t>(FColumns) +
                  static_cast<size_t>(Column)];
  }

  std::vector<TCsvDataItem> FItems;
  int32_t FRows = 0;
  int32_t FColumns = 0;
};

// Where a cut of a line's fields has got to: fields complete, where the next one begins, and
// whether it is inside quotes.
struct TCutState {
  const char* F = nullptr;
  int32_t i = 0;
  bool InQuotes = false;
};

class TCsvReader {
 public:
  TCsvReader();
  virtual ~TCsvReader();
  TCsvReader(const TCsvReader&) = delete;
  TCsvReader& operator=(const TCsvReader&) = delete;

  // Opens FileName read-only and makes the columns from its first line. PageSize 0 or less means
  // DefaultPageSize. Raises `Unable to open file "NAME": REASON` (a folder included); the previous
  // file is closed first, so after a failure no file is open.
  void Open(const std::string& FileName, bool HasHeader, int64_t PageSize = 0);
  // Releases the file and the columns; no file is open afterwards.
  void Close();
  bool IsOpen() const { return FFile >= 0; }
  const std::string& FileName() const { return FFileName; }
  // The open file's device and inode, so that nothing is written onto it through another name.
  uint64_t FileDevice() const { return FDevice; }
  uint64_t FileInode() const { return FInode; }

  // Sizes the margin (a tenth of the page, within 131,072..67,108,864) and the buffer.
  int64_t SetPageSize(int64_t Size);
  int64_t PageSize() const { return FPageSize; }
  int64_t Margin() const { return FMargin; }
  int64_t FileSize() const { return FFileSize; }
  int64_t HeaderLength() const { return FHeaderLength; }
  // Pages of the data after the header, rounded up; -1 with no file, 0 when no byte follows it.
  int64_t PageCount() const;
  // Reads page Page (from 0) and its margin into the buffer. Raises " Index Error<k>" for a page
  // not less than PageCount, " Index Error:<k> FileSize Error:<size>" for one at or past the end.
  void GotoPage(int64_t Page);
  void BuildRowIndex();
  void BuildDataIndex();
  void LoadPage() {
    BuildRowIndex();
    BuildDataIndex();
  }
  int64_t PageRowCount() const { return static_cast<int64_t>(FRowIndex.size()); }
  const TRowIndexArr& RowIndex() const { return FRowIndex; }
  const TDataIndex& DataIndex() const { return FDataIndex; }
  // The page loaded by the last GotoPage, or -1.
  int64_t LoadedPage() const { return FLoadedPage; }
  // Forgets the loaded page: no lines and no visible rows until the next GotoPage and LoadPage.
  void ClearPage();

  int32_t ColumnCount() const { return FColumns.Count(); }
  TColumns& Columns() { return FColumns; }
  const TColumns& Columns() const { return FColumns; }

  // Text of a visible cell: converted when the column's conversion is on, else the raw bytes.
  // Requires Row in 0..DataIndex().RowCount()-1 and Column in 0..ColumnCount()-1.
  std::string CellText(int32_t Row, int32_t Column) const;

  // The walk: Rewind, then NextRow until it answers false. Every line is delivered whole, however
  // long, up to MaxLineLength; a longer one raises an error naming its byte offset.
  void Rewind();
  bool NextRow();
  // File offset of the first byte the walk has not delivered yet.
  int64_t WalkPosition() const;
  bool LineIsUTF8() const;

  // Cuts Start..End (End excluded) into Row; returns the fields found, more than ColumnCount for a
  // line with surplus fields (which all go to the last column).
  int32_t SplitLine(const char* Start, const char* End);
  // The same split, byte by byte: the reference the fast path is checked against.
  int32_t SplitLineScalar(const char* Start, const char* End);
  const TCSVDataRec& Row() const { return FRow; }
  const TRowIndex& CurLine() const { return FCurLine; }

  // Whether the scanning loops use AVX2 where the processor has it (the default); answers the
  // setting before. For tests of the SSE2 loops on a machine with AVX2.
  static bool UseAvx2(bool Wanted);

  char Separator() const { return FSeparator; }
  void SetSeparator(char Separator) { FSeparator = Separator; }
  void SetMaxLineLength(int64_t Length) { FMaxLineLength = Length; }
  // How much of the file the walk maps at a time, rounded up to whole pages; 0 reads every
  // stretch into the buffer instead. A walk whose line limit is below the window always reads.
  void SetWalkWindow(size_t Bytes);
  // Lets the walk cut only the first Columns fields of a row (0: all), for a caller that reads
  // no other column until it calls CompleteRow.
  void SetSplitLimit(int32_t Columns) { FSplitLimit = Columns; }
  // Cuts the rest of the current row's fields when the split limit left them out.
  void CompleteRow() {
    if (FRowPartial) SplitCurrentLine(INT32_MAX, TCutState{FResumeAt, FRow.Count, false});
  }

  TOnCsvFilterEvent OnFilterEvent;

 private:
  bool NextLine();
  // The walk from file offset Offset on, in the buffer; with Map, later stretches may be mapped.
  void StartWalkAt(int64_t Offset, bool Map);
  // Maps the file from From, where the unfinished line at FScan begins, when that brings more
  // of it than is at hand.
  bool MapWindow(int64_t From);
  // The walk after a mapped page was found cut off the file, the row from Offset on in doubt: it
  // reads that row again, or fails when the file no longer reaches Offset (a row before it may
  // then have read zeros).
  bool ReadAgainFrom(int64_t Offset);
  // Cuts CurLine into Row, at most Limit fields: in one pass when the line lies in the buffer,
  // carried on from From where an earlier cut stopped (From.F null: from the line's start).
  void SplitCurrentLine(int32_t Limit, const TCutState& From);
  // Reads the next stretch after the data in hand, which starts the buffer (a carried line, or
  // nothing).
  bool FillBuffer();
  // File offset of the byte after the data in hand: where the next read begins.
  int64_t DataEndOffset() const { return FBufferOffset + (FDataEnd - FWalkData); }
  bool TakeLongLine();
  void ParseHeader(const char* Start, const char* End, const std::string& Prefix);
  // NextRow, compiled for each kind of processor, with its fast path inlined.
  bool NextRowAvx2();
  bool NextRowSse2();
  template <bool Avx2>
  bool NextRowWith();
  // NextRow when the fast path cannot take the row: the line found alone, then cut.
  bool NextRowSlow(bool Limited);
  // The split limit leaves columns out.
  bool SplitLimited() const { return FSplitLimit > 0 && FSplitLimit < ColumnCount(); }
  // The walk's next row, cut up to Limit fields, when its line feed is in the buffer; false, with
  // nothing moved, otherwise.
  template <bool Avx2>
  bool NextRowFastWith(int32_t Limit);
  // SplitLine into Fields (Row's or ColumnCount items elsewhere) for a line inside the buffer,
  // which may be read a block past End; with a Limit below the column count, only that many
  // fields are cut (the row is then partial). With From.F set, the cut carries on from From,
  // where an earlier cut of the line stopped outside quotes.
  int32_t SplitBufferedLine(TCsvDataItem* Fields, const char* Start, const char* End,
                            int32_t Limit = INT32_MAX, const TCutState& From = TCutState{});
  int32_t SplitBufferedLineAvx2(TCsvDataItem* Fields, const char* Start, const char* End,
                                int32_t Limit, const TCutState& Cut);
  int32_t SplitBufferedLineSse2(TCsvDataItem* Fields, const char* Start, const char* End,
                                int32_t Limit, const TCutState& Cut);
  template <bool Avx2>
  int32_t SplitBufferedLineWith(TCsvDataItem* Fields, const char* Start, const char* End,
                                int32_t Limit, TCutState Cut);
  // SplitBufferedLine of every recorded line into its row of the visible rows, the lines taken in
  // one pass, as they follow each other in the buffer.
  void CutPageRows();
  void CutPageRowsAvx2();
  void CutPageRowsSse2();
  template <bool Avx2>
  void CutPageRowsWith();
  // Leaves the row cut up to Wanted fields: the rest null until CompleteRow cuts them from
  // ResumeAt, where field Wanted begins.
  void EndPartialRow(TCsvDataItem* Fields, int32_t Wanted, const char* ResumeAt);
  // Completes Fields once the line has ended at End after the cut got to Cut; answers the fields
  // found, as SplitLine does.
  int32_t FinishCut(TCsvDataItem* Fields, const char* End, const TCutState& Cut);
  template <bool Avx2>
  void LoadWalkBlock(const char* p);
  size_t ReadAt(char* Target, size_t Count, int64_t Offset) const;
  size_t Capacity() const { return static_cast<size_t>(FPageSize + FMargin); }

  TRowIndexArr FRowIndex;
  int64_t FPageSize = 0;
  int64_t FMargin = 0;
  int64_t FFileSize = 0;
  int64_t FHeaderLength = 0;
  TDataIndex FDataIndex;
  std::unique_ptr<char[]> FBuffer;  // Capacity() bytes, plus zeroed slack after them
  TCSVDataRec FRow;
  TColumns FColumns;
  TRowIndex FCurLine;
  int FFile = -1;
  std::string FFileName;
  uint64_t FDevice = 0;
  uint64_t FInode = 0;
  bool FAtEnd = false;
  char FSeparator = ',';
  int64_t FMaxLineLength = DefaultMaxLineLength;

  // The paged view's state.
  int64_t FLoadedPage = -1;
  size_t FPageBytes = 0;    // bytes of the page itself in the buffer
  size_t FBufferBytes = 0;  // page plus margin bytes read
  bool FPageStartsLine = true;
  bool FBufferReachesEnd = false;

  // The walk's state: bytes FWalkData[0..FDataEnd), in the buffer or the window, hold the file
  // from FBufferOffset on.
  const char* FWalkData = nullptr;
  const char* FScan = nullptr;
  const char* FDataEnd = nullptr;
  int64_t FBufferOffset = 0;
  TFileWindow FWindow;
  size_t FWindowBytes = DefaultWalkWindow;
  int64_t FMapEnd = 0;      // the walk maps nothing at or after this offset
  bool FFileEnded = false;  // a read found the end early (the file shrank)
  std::string FLongLine;    // a line longer than the buffer, delivered from here
  int32_t FSplitLimit = 0;
  bool FRowPartial = false;         // the current row's fields past the split limit are null
  const char* FResumeAt = nullptr;  // for a partial row: where its first field left out begins
  // The fast walk's cache: event bits of the 64 bytes at FWalkBase not yet passed; null when stale.
  const char* FWalkBase = nullptr;
  uint64_t FWalkSep = 0;
  uint64_t FWalkQuote = 0;
  uint64_t FWalkLf = 0;
};

}  // namespace marlow
