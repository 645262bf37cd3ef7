#pragma once
// TPageView: one page of an open file and its margin in a buffer of its own, the page's lines
// (the row index) and the rows of them that pass the row test (the visible rows). The page is
// the stretch of PageSize bytes at HeaderLength + Page * PageSize; its last line may run into
// the margin after it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "csv/openfile.h"
#include "csv/rows.h"

namespace marlow {

inline constexpr int64_t DefaultPageSize = 16777216;

// The visible rows of the loaded page: RowCount rows of ColumnCount items, stored flat. Indexes
// are not checked; callers keep them in range.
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

  // Reads page Page (from 0) and its margin into the buffer. Raises " Index Error<k>" for a page
  // not less than PageCount, " Index Error:<k> FileSize Error:<size>" for one at or past the end.
  void GotoPage(int64_t Page);
  // Finds the loaded page's lines; D is the separator.
  void BuildRowIndex(char D);
  // Cuts the lines into the visible rows: every line, or with a row test, those it passes.
  void BuildDataIndex(char D, const TOnCsvFilterEvent& Filter);
  // Forgets the loaded page: no lines and no visible rows until the next GotoPage and LoadPage.
  void Clear();

  int64_t LoadedPage() const { return FLoadedPage; }
  const TRowIndexArr& RowIndex() const { return FRowIndex; }
  const TDataIndex& DataIndex() const { return FDataIndex; }

 private:
  TCSVDataRec* FRow;                 // not owned
  const TOpenFile* FFile = nullptr;  // not owned
  int64_t FHeaderLength = 0;
  int64_t FPageSize = 0;
  int64_t FMargin = 0;
  std::unique_ptr<char[]> FBuffer;  // Capacity() bytes, plus zeroed slack after them
  TRowIndexArr FRowIndex;
  TDataIndex FDataIndex;
  int64_t FLoadedPage = -1;
  size_t FPageBytes = 0;    // bytes of the page itself in the buffer
  size_t FBufferBytes = 0;  // page plus margin bytes read
  bool FPageStartsLine = true;
  bool FBufferReachesEnd = false;
};

}  // namespace marlow
