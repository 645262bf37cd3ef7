#include "csv/walkcursor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "csv/exception.h"

namespace marlow {

void TWalkCursor::Configure(const TWalkSettings& Settings) {
  FSettings = Settings;
  const size_t Page = TFileWindow::PageBytes();
  FSettings.Window = (Settings.Window + Page - 1) / Page * Page;
  const char D = Settings.Separator;
  FFast = D != '\n' && D != '\r' && D != '"';
  FQuoted = FFast && Settings.StandardQuoting;
  const auto N = static_cast<int32_t>(FRow->Fields.size());
  FLimit = Settings.SplitLimit > 0 && Settings.SplitLimit < N ? Settings.SplitLimit : INT32_MAX;
}

void TWalkCursor::Start(const TOpenFile& File, int64_t From, int64_t To, bool Map) {
  FFile = &File;
  FKernel = &Kernel();
  FEnd = File.IsStream() ? INT64_MAX : std::min(To, File.Size());
  Configure(FSettings);  // the row record may have changed its width since
  StartAt(From, Map);
}

int64_t TWalkCursor::LineStartFrom(const TOpenFile& File, int64_t From, int64_t Offset) {
  if (Offset <= From) return From;
  // A line begins after every line feed: the first at or after the byte before Offset.
  char Chunk[4096];
  for (int64_t At = Offset - 1; At < File.Size();) {
    const size_t Got = File.ReadAt(
        Chunk, static_cast<size_t>(std::min<int64_t>(sizeof Chunk, File.Size() - At)), At);
    if (Got == 0) break;
    if (const char* Lf = FindLineFeed(Chunk, Chunk + Got)) return At + (Lf - Chunk) + 1;
    At += static_cast<int64_t>(Got);
  }
  return File.Size();
}

int64_t TWalkCursor::RecordStartFrom(const TOpenFile& File, int64_t Offset, TQuoteState Before,
                                     char D) {
  if (Before == TQuoteState::RecordStart) return std::min(Offset, File.Size());
  const TKernel& K = Kernel();
  constexpr size_t ChunkBytes = size_t{64} << 10;
  const std::unique_ptr<char[]> Chunk(new char[ChunkBytes + BufferSlack]);
  TQuoteRun Run{Before};
  for (int64_t At = Offset; At < File.Size();) {
    const size_t Got = File.ReadAt(
        Chunk.get(), static_cast<size_t>(std::min<int64_t>(ChunkBytes, File.Size() - At)), At);
    if (Got == 0) break;
    std::memset(Chunk.get() + Got, 0, BufferSlack);
    if (const char* Lf = K.ScanQuoted(Chunk.get(), Chunk.get() + Got, Chunk.get() + Got, D, Run, 1))
      return At + (Lf - Chunk.get()) + 1;
    At += static_cast<int64_t>(Got);
  }
  return File.Size();
}

void TWalkCursor::Stop() {
  FWindow.Unmap();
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

bool TWalkCursor::NextRecord() {
  // A record may hold many line feeds: its length is checked against the line limit however
  // it was found, not only when it outgrows the buffer.
  const int64_t Begin = Position();
  bool Found = false;
  if (!FAtEnd) {
    TCutResult Cut;
    Found = FKernel->NextQuotedRow(FScan, FRow->Fields.data(),
                                   static_cast<int32_t>(FRow->Fields.size()), FLimit,
                                   FSettings.Separator, FCurLine, Cut);
    if (Found) {
      if (Cut.Count < 0)
        CutCurrentLine(FLimit, TCutState{});
      else
        TakeCut(Cut);
    }
  }
  if (!Found) Found = NextRowSlow();
  if (Found && FCurLine.LineEnd - FCurLine.LineStart > FSettings.MaxLineLength) {
    throw Exception(
        FormatMessage("The line at byte offset %s is longer than %s bytes",
                      {std::to_string(Begin), std::to_string(FSettings.MaxLineLength)}));
  }
  return Found;
}

void TWalkCursor::StartAt(int64_t Offset, bool Map) {
  FWindow.Unmap();
  FWindow.ClearFault();
  if (FBuffer == nullptr) GrowBuffer(std::min(FSettings.ReadSize, FSettings.BufferLimit), 0);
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
  // A file read through a source (its text decoded) has no bytes of its own to map.
  const int64_t Now = Map && FFile->Source() == nullptr ? FFile->CurrentSize() : -1;
  if (Now >= 0) {
    const int64_t Size = std::min(FFile->Size(), Now);
    FMapEnd = Size - Size % static_cast<int64_t>(TFileWindow::PageBytes());
  }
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
  if (DataEnd <= DataEndOffset()) return false;
  if (!FWindow.Map(FFile->Handle(), Start, static_cast<size_t>(End - Start))) {
    FMapEnd = 0;  // not a file that maps: read it all
    return false;
  }
  FWalkData = FWindow.Data();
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
  const int64_t Begin = Position();
  FScan.Base = nullptr;
  const bool Found = NextLine();
  if (Found) CutCurrentLine(FLimit, TCutState{});
  // Only this path can hand on bytes that read as zeros. The fast path gives up before them: a
  // page cut off reads as zeros to the window's end, where no line feed is. A row already handed
  // on whose pages were cut away since is caught here too, with the next row, which begins past
  // the file's new end.
  if (FWindow.Faulted()) [[unlikely]]
    return ReadAgainFrom(Begin);
  return Found;
}

void TWalkCursor::CutCurrentLine(int32_t Limit, const TCutState& From) {
  FRowPartial = false;
  // A line in the buffer or the window may be read a block past its end; one gathered in the
  // long-line buffer may not.
  const bool InHand = FCurLine.LineStart >= FWalkData && FCurLine.LineEnd <= FScan.DataEnd;
  const char* Readable = InHand ? FScan.DataEnd + BufferSlack : FCurLine.LineEnd;
  TakeCut(CutFields(*FKernel, FQuoted, FRow->Fields.data(),
                    static_cast<int32_t>(FRow->Fields.size()), FCurLine.LineStart, FCurLine.LineEnd,
                    Readable, FSettings.Separator, Limit, FScratch, From));
}

bool TWalkCursor::FillBuffer() {
  if (FCutShort) FFile->RaiseReadError("the file was cut short while it was being read");
  const int64_t From = DataEndOffset();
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
    if (Carry >= std::max(FSettings.BufferLimit, FSettings.ReadSize)) return TakeLongLine();
    // A line carried out of the window may not fit the buffer; one in the buffer always does.
    if (Carry > FBufferSize) GrowBuffer(Carry, 0);
    std::memmove(FBuffer.get(), FScan.Scan, Carry);
    FWindow.Unmap();
    FWalkData = FBuffer.get();
    FScan = TWalkScan{FWalkData, FWalkData + Carry};
    FBufferOffset = ScanOffset;
    if (!FillBuffer()) {
      FAtEnd = true;
      if (Carry == 0) return false;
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
  const std::unique_ptr<char[]> Chunk(new char[ChunkBytes]);
  int64_t At = From;
  while (At < FEnd && At < Limit) {
    const size_t Got = FFile->ReadAt(
        Chunk.get(), static_cast<size_t>(std::min<int64_t>(ChunkBytes, FEnd - At)), At);
    if (Got == 0) break;
    if (const char* Lf = FindEnd(Chunk.get(), Chunk.get() + Got, Chunk.get() + Got, Run))
      return At + (Lf - Chunk.get());
    At += static_cast<int64_t>(Got);
  }
  return At;
}

bool TWalkCursor::TakeLongLine() {
  // The line fills the whole buffer: gather it in a line buffer of its own, which grows with it.
  const int64_t LineOffset = Position();
  const int64_t MaxLength = FSettings.MaxLineLength;
  // Under standard quoting, the state where the data in hand ends carries on into what follows.
  TQuoteRun Run;
  if (FQuoted) FindEnd(FScan.Scan, FScan.DataEnd, FScan.DataEnd + BufferSlack, Run);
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
    if (static_cast<int64_t>(FLongLine.size()) > MaxLength) throw TooLong();
    // The buffer takes the stretch after the data in hand, which the line holds now.
    FBufferOffset = DataEndOffset();
    FWindow.Unmap();
    FWalkData = FBuffer.get();
    FScan = TWalkScan{FWalkData, FWalkData};
    if (!FillBuffer()) {
      FAtEnd = true;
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
