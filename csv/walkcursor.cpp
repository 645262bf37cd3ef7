#include "csv/walkcursor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "csv/chunkscan.h"
#include "csv/exception.h"

namespace marlow {

void TWalkCursor::Configure(const TWalkSettings& Settings) {
  FSettings = Settings;
  const size_t Page = TFileWindow::PageBytes();
  FSettings.Window = (Settings.Window + Page - 1) / Page * Page;
  const TDialect& Dialect = Settings.Dialect;
  FRules = &Kernel().Rules(Dialect);
  FSeparator = Dialect.Separator();
  FLengthLimit = Dialect.Quoted() ? Settings.MaxLineLength : INT64_MAX;
  const auto N = static_cast<int32_t>(FRow->Fields.size());
  FLimit = Settings.SplitLimit > 0 && Settings.SplitLimit < N ? Settings.SplitLimit : INT32_MAX;
}

void TWalkCursor::Start(const TOpenFile& File, int64_t From, int64_t To, bool Map) {
  FFile = &File;
  FEnd = File.IsStream() ? INT64_MAX : std::min(To, File.Size());
  Configure(FSettings);  // the row record may have changed its width since, the kernel too
  StartAt(From, Map);
}

namespace {

// The searches for a start read a stretch at a time: most find one in the first few lines, and a
// long line is read in few calls.
constexpr size_t StartChunkBytes = size_t{64} << 10;
constexpr size_t RecordChunkBytes = size_t{64} << 10;

}  // namespace

int64_t TWalkCursor::LineStartBefore(const TOpenFile& File, int64_t From, int64_t Offset,
                                     int64_t Limit, const std::atomic<bool>* Stop) {
  if (Offset <= From) return From < Limit ? From : -1;
  // A line begins after every line feed: the first at or after the byte before Offset.
  return ScanChunks(
             File, Offset - 1, std::min(Limit, File.Size()) - 1, StartChunkBytes,
             [](const char* Data, size_t Got, int64_t At) -> int64_t {
               const char* Lf = FindLineFeed(Data, Data + Got);
               return Lf != nullptr ? At + (Lf - Data) + 1 : -1;
             },
             Stop)
      .Found;
}

int64_t TWalkCursor::LineStartFrom(const TOpenFile& File, int64_t From, int64_t Offset) {
  const int64_t Found = LineStartBefore(File, From, Offset, INT64_MAX);
  return Found >= 0 ? Found : File.Size();
}

int64_t TWalkCursor::RecordStartBefore(const TOpenFile& File, int64_t Offset, TQuoteState Before,
                                       char D, int64_t Limit, const std::atomic<bool>* Stop) {
  if (Before == TQuoteState::RecordStart)
    return Offset < Limit ? std::min(Offset, File.Size()) : -1;
  const TKernel& K = Kernel();
  TQuoteRun Run{Before};
  // The LF that ends the record must lie before Limit - 1 for the next to begin before Limit.
  return ScanChunks(
             File, Offset, std::min(Limit, File.Size() + 1) - 1, RecordChunkBytes,
             [&](const char* Data, size_t Got, int64_t At) -> int64_t {
               const char* Lf = K.ScanQuoted(Data, Data + Got, Data + Got, D, Run, 1);
               return Lf != nullptr ? At + (Lf - Data) + 1 : -1;
             },
             Stop)
      .Found;
}

int64_t TWalkCursor::RecordStartFrom(const TOpenFile& File, int64_t Offset, TQuoteState Before,
                                     char D) {
  if (Before == TQuoteState::RecordStart) return std::min(Offset, File.Size());
  const int64_t Found = RecordStartBefore(File, Offset, Before, D, INT64_MAX);
  return Found >= 0 ? Found : File.Size();
}

void TWalkCursor::Stop() {
  ReleaseBefore(INT64_MAX);
  FFile = nullptr;
  FBuffer.reset();
  FBufferSize = 0;
  FWalkData = nullptr;
  FScan = TWalkScan{};
  FAtEnd = true;
  FCurLine = TRowIndex{};
  FLongLine.clear();
  FLongLine.shrink_to_fit();
  FScratch.Release();
}

void TWalkCursor::CheckHalt() const {
  if (FHalt != nullptr && FHalt->load(std::memory_order_relaxed))
    throw ECancelled("The walk was stopped");
}

void TWalkCursor::RaiseTooLong(int64_t Offset) const {
  throw Exception(FormatMessage("The line at byte offset %s is longer than %s bytes",
                                {std::to_string(Offset), std::to_string(FSettings.MaxLineLength)}));
}

void TWalkCursor::StartAt(int64_t Offset, bool Map) {
  ReleaseBefore(INT64_MAX);
  FMapped = false;
  // The buffer is grown by the first read: a walk through the mapped file reads none.
  if (FBuffer == nullptr) GrowBuffer(0, 0);
  FWalkData = FBuffer.get();
  FScan = TWalkScan{FWalkData, FWalkData};
  FBufferOffset = Offset;
  FAtEnd = false;
  FFileEnded = false;
  FCutShort = false;
  FRowPartial = false;
  // Only whole pages that the file still holds are mapped: one cut off before the walk would
  // fault at once, and the last, part-filled page leaves no slack to scan past the data.
  FMapEnd = 0;
  const bool Mappable = Map && FFile->Mapped() != nullptr && !FFile->MapFaulted();
  const int64_t Now = Mappable ? FFile->CurrentSize() : -1;
  if (Now >= 0) {
    const int64_t Size = std::min(FFile->MappedSize(), Now);
    FMapEnd = Size - Size % static_cast<int64_t>(TFileWindow::PageBytes());
    if (Offset < FMapEnd) FFile->WillNeed(Offset, std::min(FEnd, FMapEnd));
  }
}

void TWalkCursor::ReleaseBefore(int64_t Offset) {
  const int64_t To = std::min(Offset, FHeldTo);
  if (FSettings.ReleaseMapped && To > FHeldFrom) FFile->Release(FHeldFrom, To);
  FHeldFrom = std::max(FHeldFrom, To);
  if (Offset == INT64_MAX) FHeldFrom = FHeldTo = 0;
}

void TWalkCursor::GrowBuffer(size_t Bytes, size_t Keep) {
  if (Bytes <= FBufferSize && FBuffer != nullptr) return;
  // Every fill zeroes the slack after the bytes it read; the slack after those kept is zeroed here.
  FBuffer = NewBuffer(Bytes, FBuffer.get(), Keep, "a walk buffer");
  std::memset(FBuffer.get() + Keep, 0, BufferSlack);
  FBufferSize = Bytes;
}

bool TWalkCursor::MapWindow(int64_t From) {
  // A line longer than a window is gathered by the reading path, which checks its length.
  const size_t Window = FSettings.Window;
  if (Window == 0 || FSettings.MaxLineLength < static_cast<int64_t>(Window)) return false;
  const auto Page = static_cast<int64_t>(TFileWindow::PageBytes());
  const int64_t Start = From - From % Page;
  const int64_t End = std::min(Start + static_cast<int64_t>(Window), FMapEnd);
  // The data stops the slack short of the view's end, so that a scan may read a block past it,
  // and at the end of the range.
  const int64_t DataEnd = std::min(End - static_cast<int64_t>(BufferSlack), FEnd);
  if (DataEnd <= DataEndOffset() || FFile->MapFaulted()) return false;
  // The pages before the window are passed; those from the unfinished line on are walked on.
  if (FHeldTo <= Start || !FMapped) {
    ReleaseBefore(INT64_MAX);
    FHeldFrom = Start;
  } else {
    ReleaseBefore(Start);
  }
  FHeldTo = End;
  FMapped = true;
  FWalkData = FFile->Mapped() + Start;
  FBufferOffset = Start;
  FScan = TWalkScan{FWalkData + (From - Start), FWalkData + (DataEnd - Start)};
  return true;
}

bool TWalkCursor::ReadAgainFrom(int64_t Offset) {
  // Another program has cut the file short. A page cut off read as zeros, so whatever row was
  // read from it is not to be trusted; the rows before Offset were read whole before the cut.
  const int64_t Now = FFile->CurrentSize();
  if (Now < 0) FFile->RaiseReadError(std::strerror(errno));
  if (Now < Offset) FFile->RaiseReadError("the file was cut short while it was being read");
  StartAt(Offset, false);
  return NextRow();
}

bool TWalkCursor::NextRowSlow() {
  FRowPartial = false;
  const int64_t Begin = Position();
  FScan.Base = nullptr;
  const bool Found = NextLine();
  if (Found) {
    CutCurrentLine(FLimit, TCutState{});
    // A record may hold many line feeds: under standard quoting its length is checked however
    // it was found, not only when it outgrows the buffer.
    if (FCurLine.LineEnd - FCurLine.LineStart > FLengthLimit) [[unlikely]]
      RaiseTooLong(Begin);
  }
  // Only this path can hand on bytes that read as zeros. The fast path gives up before them: a
  // page cut off reads as zeros to the window's end, where no line feed is. A row already handed
  // on whose pages were cut away since is caught here too, with the next row, which begins past
  // the file's new end.
  if (FMapped && FFile->MapFaulted()) [[unlikely]]
    return ReadAgainFrom(Begin);
  return Found;
}

void TWalkCursor::CutCurrentLine(int32_t Limit, const TCutState& From) {
  FRowPartial = false;
  // A line in the buffer or the window may be read a block past its end; one gathered in the
  // long-line buffer may not.
  const bool InHand = FCurLine.LineStart >= FWalkData && FCurLine.LineEnd <= FScan.DataEnd;
  const char* Readable = InHand ? FScan.DataEnd + BufferSlack : FCurLine.LineEnd;
  TakeCut(CutFields(*FRules, FRow->Fields.data(), static_cast<int32_t>(FRow->Fields.size()),
                    FCurLine.LineStart, FCurLine.LineEnd, Readable, FSeparator, Limit, FScratch,
                    From));
}

bool TWalkCursor::FillBuffer() {
  const int64_t From = DataEndOffset();
  if (FCutShort) {
    // A source that stops short of its size (compressed data cut short or corrupt) says why
    // when it is read at that place again.
    if (char Byte = 0; FFile->Source() != nullptr) FFile->ReadAt(&Byte, 1, From);
    FFile->RaiseReadError("the file was cut short while it was being read");
  }
  if (FFileEnded || From >= FEnd) return false;
  const auto Carry = static_cast<size_t>(FScan.DataEnd - FBuffer.get());
  // Read a stretch that stays in the processor's cache until the walk has passed over it; an
  // unfinished line longer than that may use the whole buffer.
  const size_t Aim = FSettings.ReadSize;
  const size_t Limit = std::max(FSettings.BufferLimit, Aim);
  const size_t Room = Carry < Aim ? Aim - Carry : Limit - Carry;
  GrowBuffer(Carry + Room, Carry);
  char* const Buffer = FBuffer.get();
  FWalkData = Buffer;
  FScan = TWalkScan{Buffer, Buffer + Carry};
  const size_t Wanted =
      static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(Room), FEnd - From));
  const size_t Got = FFile->ReadAt(Buffer + Carry, Wanted, From);
  if (Got < Wanted) {
    FFileEnded = true;
    // The file ends before the size it had when it was opened: the whole lines read are handed
    // on, and the walk fails where it would need more, rather than hand on a cut row or end as
    // if the file were whole.
    FCutShort = !FFile->IsStream();
    if (FCutShort && Got == 0)
      FFile->RaiseReadError("the file was cut short while it was being read");
  }
  FScan.DataEnd = Buffer + Carry + Got;
  std::memset(Buffer + Carry + Got, 0, BufferSlack);
  return Got > 0;
}

bool TWalkCursor::NextLine() {
  if (FAtEnd) return false;
  for (;;) {
    TQuoteRun Run;
    const char* LineFeed = FindEnd(FScan.Scan, FScan.DataEnd, FScan.DataEnd + BufferSlack, Run);
    if (LineFeed != nullptr) {
      FCurLine = TRowIndex{FScan.Scan, LineEndAt(FScan.Scan, LineFeed)};
      FScan.Scan = LineFeed + 1;
      return true;
    }
    // No line feed in what is at hand: map the file on from the unfinished line, or carry the
    // line to the front of the buffer and read on.
    const int64_t ScanOffset = Position();
    if (MapWindow(ScanOffset)) continue;
    const auto Carry = static_cast<size_t>(FScan.DataEnd - FScan.Scan);
    // The range ends at a line start: the window stays, for a next range that begins in it.
    if (Carry == 0 && ScanOffset >= FEnd && !FCutShort) {
      FAtEnd = true;
      return false;
    }
    if (Carry >= std::max(FSettings.BufferLimit, FSettings.ReadSize)) return TakeLongLine();
    // A line carried out of the window may not fit the buffer; one in the buffer always does.
    if (Carry > FBufferSize) GrowBuffer(Carry, 0);
    std::memmove(FBuffer.get(), FScan.Scan, Carry);
    FWalkData = FBuffer.get();
    FScan = TWalkScan{FWalkData, FWalkData + Carry};
    FBufferOffset = ScanOffset;
    if (!FillBuffer()) {
      FAtEnd = true;
      if (Carry == 0) return false;
      // A line unfinished where the range ends, before the file does: the walk cut the range at
      // the line limit past the line's start, so the line is longer than the limit.
      if (!FFile->IsStream() && FEnd < FFile->Size() && DataEndOffset() >= FEnd)
        RaiseTooLong(ScanOffset);
      FCurLine = TRowIndex{FWalkData, FWalkData + Carry};  // the last line, without a line feed
      FScan.Scan = FScan.DataEnd;
      return true;
    }
  }
}

void TWalkCursor::StepBack(size_t Skip) {
  if (FCurLine.LineStart < FWalkData || FCurLine.LineEnd > FScan.DataEnd)
    throw Exception(FormatMessage("The line at byte offset %s is too long to be read again",
                                  {std::to_string(Position())}));
  FScan.Scan = FCurLine.LineStart + Skip;
  FScan.Base = nullptr;
  FAtEnd = false;
}

int64_t TWalkCursor::LineLengthFrom(int64_t From, int64_t Limit, TQuoteRun Run) const {
  constexpr size_t ChunkBytes = size_t{1} << 20;
  const TChunkScanEnd End = ScanChunks(
      *FFile, From, std::min(FEnd, std::max(From, Limit)), ChunkBytes,
      [&](const char* Data, size_t Got, int64_t At) -> int64_t {
        const char* Lf = FindEnd(Data, Data + Got, Data + Got, Run);
        return Lf != nullptr ? At + (Lf - Data) : -1;
      },
      FHalt);
  CheckHalt();
  return End.Found >= 0 ? End.Found : End.Reached;
}

bool TWalkCursor::TakeLongLine() {
  // The line fills the whole buffer: gather it in a line buffer of its own, which grows with it.
  const int64_t LineOffset = Position();
  const int64_t MaxLength = FSettings.MaxLineLength;
  // Under standard quoting, the state where the data in hand ends carries on into what follows.
  TQuoteRun Run;
  if (FRules->Quoted) FindEnd(FScan.Scan, FScan.DataEnd, FScan.DataEnd + BufferSlack, Run);
  auto TooLong = [&] {
    return Exception(FormatMessage("The line at byte offset %s is longer than %s bytes",
                                   {std::to_string(LineOffset), std::to_string(MaxLength)}));
  };
  if (!FFile->IsStream()) {
    // Where the line ends is looked for first, so that it is gathered in one allocation of its
    // own size: a string that doubles as it grows holds three times a long line at the moment it
    // grows, and a line past the limit is refused before it is gathered at all.
    const int64_t Length =
        LineLengthFrom(DataEndOffset(), LineOffset + MaxLength + 1, Run) - LineOffset;
    if (Length > MaxLength) throw TooLong();
    FLongLine.clear();
    FLongLine.shrink_to_fit();
    FLongLine.reserve(static_cast<size_t>(Length) + 1);
  }
  FLongLine.assign(FScan.Scan, FScan.DataEnd);
  for (;;) {
    CheckHalt();
    if (static_cast<int64_t>(FLongLine.size()) > MaxLength) throw TooLong();
    // The buffer takes the stretch after the data in hand, which the line holds now.
    FBufferOffset = DataEndOffset();
    FWalkData = FBuffer.get();
    FScan = TWalkScan{FWalkData, FWalkData};
    if (!FillBuffer()) {
      FAtEnd = true;
      if (!FFile->IsStream() && FEnd < FFile->Size() && DataEndOffset() >= FEnd) throw TooLong();
      FCurLine = TRowIndex{FLongLine.data(), FLongLine.data() + FLongLine.size()};
      return true;
    }
    const char* const Chunk = FBuffer.get();
    const char* LineFeed = FindEnd(Chunk, FScan.DataEnd, FScan.DataEnd + BufferSlack, Run);
    FLongLine.append(Chunk, LineFeed ? LineFeed : FScan.DataEnd);
    if (LineFeed != nullptr) {
      if (static_cast<int64_t>(FLongLine.size()) > MaxLength) throw TooLong();
      const char* Start = FLongLine.data();
      const char* Feed = Start + FLongLine.size();
      FCurLine = TRowIndex{Start, LineEndAt(Start, Feed)};
      FScan.Scan = LineFeed + 1;
      return true;
    }
  }
}

}  // namespace marlow
