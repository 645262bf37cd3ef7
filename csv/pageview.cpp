#include "csv/pageview.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "csv/exception.h"
#include "csv/kernel.h"

namespace marlow {

namespace {

// Zeroed bytes after the data, so that a scan may look one block past it.
constexpr size_t BufferSlack = 64;

const char* FindLineFeed(const char* From, const char* To) {
  return static_cast<const char*>(std::memchr(From, '\n', static_cast<size_t>(To - From)));
}

}  // namespace

void TDataIndex::SetSize(int32_t Rows, int32_t Columns) {
  FRows = Rows;
  FColumns = Columns;
  FItems.assign(static_cast<size_t>(Rows) * static_cast<size_t>(Columns), TCsvDataItem{});
}

void TDataIndex::Reshape(int32_t Rows, int32_t Columns) {
  FRows = Rows;
  FColumns = Columns;
  FItems.resize(static_cast<size_t>(Rows) * static_cast<size_t>(Columns));
}

void TDataIndex::AddRow(int32_t Columns) {
  if (Columns != FColumns) {
    std::vector<TCsvDataItem> Wider(static_cast<size_t>(FRows) * static_cast<size_t>(Columns));
    const int32_t Keep = std::min(Columns, FColumns);
    for (int32_t r = 0; r < FRows; ++r)
      for (int32_t c = 0; c < Keep; ++c)
        Wider[static_cast<size_t>(r) * static_cast<size_t>(Columns) + static_cast<size_t>(c)] =
            GetCell(r, c);
    FItems = std::move(Wider);
    FColumns = Columns;
  }
  FItems.resize(FItems.size() + static_cast<size_t>(Columns));
  ++FRows;
}

void TDataIndex::SetRow(int32_t Row, const TCsvDataItem* Items) {
  std::memcpy(static_cast<void*>(&At(Row, 0)), Items,
              sizeof(TCsvDataItem) * static_cast<size_t>(FColumns));
}

int64_t TPageView::SetPageSize(int64_t Size) {
  if (Size <= 0) Size = DefaultPageSize;
  const int64_t Margin =
      std::clamp<int64_t>(std::llround(static_cast<double>(Size) * 0.1), 131072, 67108864);
  const auto Bytes = static_cast<size_t>(Size + Margin) + BufferSlack;
  try {
    // Left unzeroed: every page read zeroes what it did not fill.
    FBuffer.reset(new char[Bytes]);
  } catch (const std::bad_alloc&) {
    FBuffer.reset();
    throw Exception("Not enough memory for a page of " + std::to_string(Size) + " bytes");
  }
  FPageSize = Size;
  FMargin = Margin;
  Clear();
  return Size;
}

void TPageView::Attach(const TOpenFile* File, int64_t HeaderLength) {
  FFile = File;
  FHeaderLength = HeaderLength;
  Clear();
}

int64_t TPageView::PageCount() const {
  if (FFile == nullptr || !FFile->IsOpen()) return -1;
  const int64_t Data = FFile->Size() - FHeaderLength;
  return Data <= 0 ? 0 : (Data + FPageSize - 1) / FPageSize;
}

void TPageView::GotoPage(int64_t Page) {
  // A negative page is refused like one past the end rather than read at a negative offset.
  if (Page < 0 || Page >= PageCount()) throw Exception(" Index Error" + std::to_string(Page));
  const int64_t FileSize = FFile->Size();
  const int64_t Start = std::min(FHeaderLength + Page * FPageSize, FileSize);
  FLoadedPage = -1;
  if (Start >= FileSize) {
    std::memset(FBuffer.get(), 0, Capacity());
    throw Exception(" Index Error:" + std::to_string(Page) +
                    " FileSize Error:" + std::to_string(FileSize));
  }
  const size_t Wanted =
      static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(Capacity()), FileSize - Start));
  const size_t Got = FFile->ReadAt(FBuffer.get(), Wanted, Start);
  std::memset(FBuffer.get() + Got, 0, Capacity() + BufferSlack - Got);
  if (Got == 0) {
    throw Exception(FormatMessage(
        "Page %s lies past the end of \"%s\": the file has shrunk since it was opened",
        {std::to_string(Page + 1), FFile->Name()}));
  }
  FBufferBytes = Got;
  FPageBytes = std::min(Got, static_cast<size_t>(FPageSize));
  FBufferReachesEnd = Got < Wanted || Start + static_cast<int64_t>(Got) >= FileSize;
  FPageStartsLine = true;
  if (Start > 0) {
    char Before = 0;
    FPageStartsLine = FFile->ReadAt(&Before, 1, Start - 1) == 1 && Before == '\n';
  }
  FLoadedPage = Page;
}

void TPageView::Clear() {
  FRowIndex.clear();
  FDataIndex.SetSize(0, static_cast<int32_t>(FRow->Fields.size()));
  FLoadedPage = -1;
  FPageBytes = FBufferBytes = 0;
}

void TPageView::BuildRowIndex(char D) {
  FRowIndex.clear();
  if (FLoadedPage < 0) return;
  const char* const Buffer = FBuffer.get();
  const char* const PageEnd = Buffer + FPageBytes;
  const char* const DataEnd = Buffer + FBufferBytes;
  const auto N = static_cast<int32_t>(FRow->Fields.size());
  const char* s = Buffer;
  while (s < PageEnd) {
    const char* LineFeed = FindLineFeed(s, PageEnd);
    if (LineFeed == nullptr) LineFeed = FindLineFeed(PageEnd, DataEnd);
    const char* End;
    if (LineFeed != nullptr)
      End = LineEndAt(s, LineFeed);
    else if (FBufferReachesEnd)
      End = DataEnd;  // the file's last line, without a line feed
    else
      break;  // longer than the rest of the page and the margin: not shown here
    // A page that begins inside a line starts with the tail of the previous page's last row;
    // it is shown only when it still looks like a row.
    const bool Fragment =
        s == Buffer && !FPageStartsLine &&
        Kernel().CutLine(FRow->Fields.data(), N, s, End, DataEnd + BufferSlack, D, INT32_MAX, {})
                .Found < N - 1;
    if (!Fragment) FRowIndex.push_back(TRowIndex{s, End});
    if (LineFeed == nullptr) break;
    s = LineFeed + 1;
  }
}

void TPageView::BuildDataIndex(char D, const TOnCsvFilterEvent& Filter) {
  const TKernel& K = Kernel();
  const auto N = static_cast<int32_t>(FRow->Fields.size());
  const auto Lines = static_cast<int32_t>(FRowIndex.size());
  const char* const Readable = FBuffer.get() + FBufferBytes + BufferSlack;
  auto CutIntoRow = [&](const TRowIndex& Line) {
    FRow->Count =
        K.CutLine(FRow->Fields.data(), N, Line.LineStart, Line.LineEnd, Readable, D, INT32_MAX, {})
            .Count;
  };
  if (!Filter) {
    // Each line is cut straight into its row; the row record ends as the last line's, as if
    // every line had been cut there.
    FDataIndex.Reshape(Lines, N);
    if (Lines == 0) return;
    K.CutRows(FRowIndex.data(), FRowIndex.size(), FDataIndex.RowItems(0), N, D);
    CutIntoRow(FRowIndex.back());
    return;
  }
  FDataIndex.SetSize(0, N);
  for (const TRowIndex& Line : FRowIndex) {
    CutIntoRow(Line);
    bool blnFilter = false;
    Filter(blnFilter);
    if (blnFilter) {
      FDataIndex.AddRow(N);
      FDataIndex.SetRow(FDataIndex.RowCount() - 1, FRow->Fields.data());
    }
  }
}

}  // namespace marlow
