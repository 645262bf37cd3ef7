#include "csv/pageview.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "csv/chunkscan.h"
#include "csv/exception.h"
#include "csv/kernel.h"

namespace marlow {

void TDataIndex::ShowAll(const TRowIndexArr* Lines, int32_t Columns, const TDialect& Dialect,
                         const char* Readable) {
  FLines = Lines;
  FAll = true;
  FPassed.clear();
  FRows = static_cast<int32_t>(Lines->size());
  FColumns = Columns;
  FDialect = Dialect;
  FReadable = Readable;
  FCutRow = -1;
}

void TDataIndex::ShowSome(const TRowIndexArr* Lines, int32_t Columns, const TDialect& Dialect,
                          const char* Readable) {
  ShowAll(Lines, Columns, Dialect, Readable);
  FAll = false;
  FRows = 0;
}

void TDataIndex::CutRow(int32_t Row) const {
  FCut.resize(static_cast<size_t>(FColumns));
  const TRowIndex& L = Line(Row);
  CutFields(Kernel().Rules(FDialect), FCut.data(), FColumns, L.LineStart, L.LineEnd, FReadable,
            FDialect.Separator(), INT32_MAX, FScratch);
  FCutRow = Row;
}

int64_t TPageView::SetPageSize(int64_t Size) {
  if (Size <= 0) Size = DefaultPageSize;
  const int64_t Margin =
      std::clamp<int64_t>(std::llround(static_cast<double>(Size) * 0.1), 131072, 67108864);
  // A page and its margin must be a size that can be asked for at all.
  if (Size > INT64_MAX / 2 - Margin)
    throw Exception("Not enough memory for a page of " + std::to_string(Size) + " bytes");
  FPageSize = Size;
  FMargin = Margin;
  Clear();
  FBuffer.reset();
  FBufferSize = 0;
  // A page is read into a buffer as large as it and its margin, or as what is left of the file
  // when that is less: GotoPage makes it the size of what it reads, so none is made ahead, which
  // a small file's first page would only throw away.
  Allocate(0, 0);
  return Size;
}

void TPageView::Allocate(size_t Bytes, size_t Keep) {
  // Left unzeroed: every page read zeroes the slack after what it read.
  FBuffer = NewBuffer(Bytes, FBuffer.get(), Keep, "a page");
  FBufferSize = Bytes;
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

void TPageView::SetDialect(const TDialect& Dialect) {
  // Lines do not depend on the separator; records under standard quoting do.
  const bool Changed = Dialect.Quoted() != FDialect.Quoted() ||
                       (Dialect.Quoted() && Dialect.Separator() != FDialect.Separator());
  FDialect = Dialect;
  if (Changed) Clear();
}

const char* TPageView::FindRecordEnd(const char* Start, const char* End, TQuoteRun Run) const {
  return Kernel().ScanQuoted(Start, End, FBuffer.get() + FBufferBytes + BufferSlack,
                             FDialect.Separator(), Run, 1);
}

void TPageView::GotoPage(int64_t Page) {
  TQuoteState Before = TQuoteState::RecordStart;
  if (FDialect.Quoted() && Page > 0 && Page < PageCount()) {
    // Nobody knows the state at the page: scan the data before it.
    TQuoteRun Run;
    const TKernel& K = Kernel();
    const char D = FDialect.Separator();
    ScanChunks(*FFile, FHeaderLength, FHeaderLength + Page * FPageSize, size_t{1} << 20,
               [&](const char* Data, size_t Got, int64_t) -> int64_t {
                 K.ScanQuoted(Data, Data + Got, Data + Got, D, Run, INT64_MAX);
                 return -1;
               });
    Before = Run.State;
  }
  GotoPage(Page, Before);
}

void TPageView::GotoPage(int64_t Page, TQuoteState Before) {
  // A negative page is refused like one past the end rather than read at a negative offset.
  if (Page < 0 || Page >= PageCount()) throw Exception(" Index Error" + std::to_string(Page));
  const int64_t FileSize = FFile->Size();
  const int64_t Start = std::min(FHeaderLength + Page * FPageSize, FileSize);
  Clear();
  if (Start >= FileSize) {
    throw Exception(" Index Error:" + std::to_string(Page) +
                    " FileSize Error:" + std::to_string(FileSize));
  }
  const size_t Wanted =
      static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(Capacity()), FileSize - Start));
  // Never more than the page, its margin and what is left of the file ask for: a page whose last
  // line was long leaves a large buffer, given back here.
  if (FBufferSize < Wanted || FBufferSize > Capacity()) Allocate(Wanted, 0);
  const size_t Got = FFile->ReadAt(FBuffer.get(), Wanted, Start);
  std::memset(FBuffer.get() + Got, 0, BufferSlack);
  if (Got == 0) {
    throw Exception(FormatMessage(
        "Page %s lies past the end of \"%s\": the file has shrunk since it was opened",
        {std::to_string(Page + 1), FFile->Name()}));
  }
  // A source that stops short of its size (compressed data cut short or corrupt) says why when
  // it is read at that place again: the page is not shown as if the data ended there.
  if (char Byte = 0; Got < Wanted && FFile->Source() != nullptr)
    FFile->ReadAt(&Byte, 1, Start + static_cast<int64_t>(Got));
  FBufferBytes = Got;
  FPageBytes = std::min(Got, static_cast<size_t>(FPageSize));
  FBufferReachesEnd = Got < Wanted || Start + static_cast<int64_t>(Got) >= FileSize;
  // A page that begins inside a line leaves that line to the page it begins in.
  FFirstLine = 0;
  if (FDialect.Quoted()) {
    if (Start > FHeaderLength && Before != TQuoteState::RecordStart) {
      const char* Lf = FindRecordEnd(FBuffer.get(), FBuffer.get() + FPageBytes, TQuoteRun{Before});
      FFirstLine = Lf != nullptr ? static_cast<size_t>(Lf - FBuffer.get()) + 1 : FPageBytes;
    }
    // Every record that begins in the page is read to its end, and none may be longer than the
    // line limit. Their ends are kept, as offsets: reading on may move the buffer.
    for (size_t s = FFirstLine; s < FPageBytes;) {
      const char* Lf = RecordEnd(s, Start);
      const size_t End = Lf != nullptr ? static_cast<size_t>(Lf - FBuffer.get()) : FBufferBytes;
      FRecordEnds.push_back(End);
      if (static_cast<int64_t>(End - s) > FMaxLineLength) {
        throw Exception(FormatMessage(
            "The line at byte offset %s is longer than %s bytes",
            {std::to_string(Start + static_cast<int64_t>(s)), std::to_string(FMaxLineLength)}));
      }
      if (Lf == nullptr) break;
      s = End + 1;
    }
  } else if (Start > FHeaderLength) {
    char Before = 0;
    if (FFile->ReadAt(&Before, 1, Start - 1) != 1 || Before != '\n') {
      const char* Lf = FindLineFeed(FBuffer.get(), FBuffer.get() + FPageBytes);
      FFirstLine = Lf != nullptr ? static_cast<size_t>(Lf - FBuffer.get()) + 1 : FPageBytes;
    }
  }
  if (!FDialect.Quoted() && FFirstLine < FPageBytes) ReadOnPast(FPageBytes, Start);
  FLoadedPage = Page;
}

const char* TPageView::RecordEnd(size_t From, int64_t Start) {
  for (;;) {
    const char* Lf = FindRecordEnd(FBuffer.get() + From, FBuffer.get() + FBufferBytes, {});
    if (Lf != nullptr) return Lf;
    // Read on, a stretch as large as what is in hand, so that a long record is scanned again
    // no more than a few times.
    if (FBufferReachesEnd || !ReadMore(From, Start)) return nullptr;
  }
}

bool TPageView::ReadMore(size_t LineStart, int64_t Start) {
  const auto Length = static_cast<int64_t>(FBufferBytes - LineStart);
  if (Length > FMaxLineLength) {
    throw Exception(FormatMessage(
        "The line at byte offset %s is longer than %s bytes",
        {std::to_string(Start + static_cast<int64_t>(LineStart)), std::to_string(FMaxLineLength)}));
  }
  if (FBufferBytes == FBufferSize) Allocate(FBufferSize * 2, FBufferBytes);
  const int64_t FileSize = FFile->Size();
  const int64_t At = Start + static_cast<int64_t>(FBufferBytes);
  const size_t Wanted = static_cast<size_t>(
      std::min<int64_t>(static_cast<int64_t>(FBufferSize - FBufferBytes), FileSize - At));
  const size_t Got = Wanted > 0 ? FFile->ReadAt(FBuffer.get() + FBufferBytes, Wanted, At) : 0;
  FBufferBytes += Got;
  std::memset(FBuffer.get() + FBufferBytes, 0, BufferSlack);
  if (Got < Wanted || At + static_cast<int64_t>(Got) >= FileSize) FBufferReachesEnd = true;
  return Got > 0;
}

void TPageView::ReadOnPast(size_t Offset, int64_t Start) {
  const char* const Lf = FindLineFeed(FBuffer.get() + Offset - 1, FBuffer.get() + FBufferBytes);
  if (Lf != nullptr || FBufferReachesEnd) return;
  // The page's last line runs past the margin: read on until it ends, within the line limit.
  const char* Begin = FBuffer.get() + Offset - 1;
  while (Begin > FBuffer.get() + FFirstLine && Begin[-1] != '\n') --Begin;
  const auto LineStart = static_cast<size_t>(Begin - FBuffer.get());
  for (;;) {
    const size_t Before = FBufferBytes;
    const bool Read = ReadMore(LineStart, Start);
    if (FindLineFeed(FBuffer.get() + Before, FBuffer.get() + FBufferBytes) != nullptr ||
        FBufferReachesEnd || !Read)
      return;
  }
}

void TPageView::Clear() {
  FRowIndex.clear();
  FRecordEnds.clear();
  FDataIndex.ShowAll(&FRowIndex, static_cast<int32_t>(FRow->Fields.size()), TDialect(), nullptr);
  FLoadedPage = -1;
  FPageBytes = FBufferBytes = 0;
  FFirstLine = 0;
}

void TPageView::BuildRowIndex() {
  FRowIndex.clear();
  if (FLoadedPage < 0) return;
  const char* const Buffer = FBuffer.get();
  const char* const PageEnd = Buffer + FPageBytes;
  const char* const DataEnd = Buffer + FBufferBytes;
  if (FDialect.Quoted()) {
    // The records were found when the page was read: an end at the data's end has no LF.
    const char* s = Buffer + FFirstLine;
    for (const size_t End : FRecordEnds) {
      const char* const LineFeed = Buffer + End;
      FRowIndex.push_back(TRowIndex{s, LineFeed < DataEnd ? LineEndAt(s, LineFeed) : DataEnd});
      s = LineFeed + 1;
    }
    return;
  }
  for (const char* s = Buffer + FFirstLine; s < PageEnd;) {
    // Every line that begins in the page ends in the buffer: at its line feed, or, the file's
    // last, at the end of the data.
    const char* LineFeed = FindLineFeed(s, DataEnd);
    FRowIndex.push_back(TRowIndex{s, LineFeed != nullptr ? LineEndAt(s, LineFeed) : DataEnd});
    if (LineFeed == nullptr) break;
    s = LineFeed + 1;
  }
}

void TPageView::BuildDataIndex(const TRowTest& Test) {
  const TRecordRules& Rules = Kernel().Rules(FDialect);
  const char D = FDialect.Separator();
  const auto N = static_cast<int32_t>(FRow->Fields.size());
  const char* const Readable = FBuffer.get() + FBufferBytes + BufferSlack;
  auto CutIntoRow = [&](const TRowIndex& Line) {
    FRow->Count = CutFields(Rules, FRow->Fields.data(), N, Line.LineStart, Line.LineEnd, Readable,
                            D, INT32_MAX, FScratch)
                      .Count;
  };
  if (!Test) {
    // The rows are cut when their cells are asked for; the row record ends as the last line's,
    // as if every line had been cut there.
    FDataIndex.ShowAll(&FRowIndex, N, FDialect, Readable);
    if (!FRowIndex.empty()) CutIntoRow(FRowIndex.back());
    return;
  }
  FDataIndex.ShowSome(&FRowIndex, N, FDialect, Readable);
  for (size_t i = 0; i < FRowIndex.size(); ++i) {
    CutIntoRow(FRowIndex[i]);
    if (Test.Passes()) FDataIndex.Pass(static_cast<int32_t>(i));
  }
}

}  // namespace marlow
