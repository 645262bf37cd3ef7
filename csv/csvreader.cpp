#include "csv/csvreader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "csv/exception.h"

namespace marlow {

namespace {

// Zeroed bytes after the data, so that a scan may look one block past it.
constexpr size_t BufferSlack = 64;

// The walk's reads: well inside a core's own cache, yet large enough to make a read worth it.
constexpr size_t WalkReadSize = size_t{512} << 10;

// `Unable to read file "NAME": REASON`, for every way a read of the open file fails.
[[noreturn]] void RaiseReadError(const std::string& FileName, std::string_view Reason) {
  throw Exception(FormatMessage("Unable to read file \"%s\": %s", {FileName, Reason}));
}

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

TCsvReader::TCsvReader() = default;

TCsvReader::~TCsvReader() {
  Close();
}

void TCsvReader::Close() {
  FWindow.Unmap();
  if (FFile >= 0) ::close(FFile);
  FFile = -1;
  FFileName.clear();
  FDevice = FInode = 0;
  FColumns.Clear();
  FRow.Fields.clear();
  FRow.Count = 0;
  FRowIndex.clear();
  FDataIndex.SetSize(0, 0);
  FCurLine = TRowIndex{};
  FFileSize = 0;
  FHeaderLength = 0;
  FLoadedPage = -1;
  FAtEnd = false;
  FLongLine.clear();
  FLongLine.shrink_to_fit();
}

void TCsvReader::Open(const std::string& FileName, bool HasHeader, int64_t PageSize) {
  Close();
  const int File = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat Info {};
  int Error = 0;
  if (File < 0)
    Error = errno;
  else if (::fstat(File, &Info) != 0)
    Error = errno;
  else if (S_ISDIR(Info.st_mode))
    Error = EISDIR;
  if (Error != 0) {
    if (File >= 0) ::close(File);
    throw Exception(
        FormatMessage("Unable to open file \"%s\": %s", {FileName, std::strerror(Error)}));
  }
  FFile = File;
  FFileName = FileName;
  FFileSize = static_cast<int64_t>(Info.st_size);
  FDevice = static_cast<uint64_t>(Info.st_dev);
  FInode = static_cast<uint64_t>(Info.st_ino);
  try {
    SetPageSize(PageSize);
    // The header is read, never mapped: a walk proper checks its mapped rows, the header has none.
    StartWalkAt(0, false);
    const bool HasLine = NextLine();
    const char* Start = HasLine ? FCurLine.LineStart : FBuffer.get();
    const char* End = HasLine ? FCurLine.LineEnd : FBuffer.get();
    ParseHeader(Start, End, HasHeader ? std::string() : std::string("Column"));
    if (HasHeader) FHeaderLength = FAtEnd ? FFileSize : WalkPosition();
    Rewind();
  } catch (...) {
    Close();
    throw;
  }
}

int64_t TCsvReader::SetPageSize(int64_t Size) {
  if (Size <= 0) Size = DefaultPageSize;
  const int64_t Margin =
      std::clamp<int64_t>(std::llround(static_cast<double>(Size) * 0.1), 131072, 67108864);
  const auto Bytes = static_cast<size_t>(Size + Margin) + BufferSlack;
  try {
    // Left unzeroed: a walk touches only its first stretch, and every fill zeroes the slack
    // after the bytes it read.
    FBuffer.reset(new char[Bytes]);
  } catch (const std::bad_alloc&) {
    FBuffer.reset();
    throw Exception("Not enough memory for a page of " + std::to_string(Size) + " bytes");
  }
  FPageSize = Size;
  FMargin = Margin;
  Rewind();  // the walk and the paged view start afresh in the new buffer
  return Size;
}

int64_t TCsvReader::PageCount() const {
  if (!IsOpen()) return -1;
  const int64_t Data = FFileSize - FHeaderLength;
  return Data <= 0 ? 0 : (Data + FPageSize - 1) / FPageSize;
}

size_t TCsvReader::ReadAt(char* Target, size_t Count, int64_t Offset) const {
  size_t Done = 0;
  while (Done < Count) {
    const ssize_t n = ::pread(FFile, Target + Done, Count - Done,
                              static_cast<off_t>(Offset + static_cast<int64_t>(Done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseReadError(FFileName, std::strerror(errno));
    }
    if (n == 0) break;  // the file ends earlier than it did when it was opened
    Done += static_cast<size_t>(n);
  }
  return Done;
}

void TCsvReader::GotoPage(int64_t Page) {
  // A negative page is refused like one past the end rather than read at a negative offset.
  if (Page < 0 || Page >= PageCount()) throw Exception(" Index Error" + std::to_string(Page));
  const int64_t Start = std::min(FHeaderLength + Page * FPageSize, FFileSize);
  StartWalkAt(FHeaderLength, false);  // the page takes the buffer: Rewind before walking again
  if (Start >= FFileSize) {
    std::memset(FBuffer.get(), 0, Capacity());
    throw Exception(" Index Error:" + std::to_string(Page) +
                    " FileSize Error:" + std::to_string(FFileSize));
  }
  const size_t Wanted =
      static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(Capacity()), FFileSize - Start));
  const size_t Got = ReadAt(FBuffer.get(), Wanted, Start);
  std::memset(FBuffer.get() + Got, 0, Capacity() - Got);
  if (Got == 0) {
    throw Exception(FormatMessage(
        "Page %s lies past the end of \"%s\": the file has shrunk since it was opened",
        {std::to_string(Page + 1), FFileName}));
  }
  FBufferBytes = Got;
  FPageBytes = std::min(Got, static_cast<size_t>(FPageSize));
  FBufferReachesEnd = Got < Wanted || Start + static_cast<int64_t>(Got) >= FFileSize;
  FPageStartsLine = true;
  if (Start > 0) {
    char Before = 0;
    FPageStartsLine = ReadAt(&Before, 1, Start - 1) == 1 && Before == '\n';
  }
  FLoadedPage = Page;
}

void TCsvReader::ClearPage() {
  FRowIndex.clear();
  FDataIndex.SetSize(0, ColumnCount());
  FLoadedPage = -1;
}

void TCsvReader::BuildRowIndex() {
  FRowIndex.clear();
  if (FLoadedPage < 0) return;
  const char* const Buffer = FBuffer.get();
  const char* const PageEnd = Buffer + FPageBytes;
  const char* const DataEnd = Buffer + FBufferBytes;
  const int32_t N = ColumnCount();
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
    if (s == Buffer && !FPageStartsLine && SplitBufferedLine(FRow.Fields.data(), s, End) < N - 1) {
      // not recorded
    } else {
      FRowIndex.push_back(TRowIndex{s, End});
    }
    if (LineFeed == nullptr) break;
    s = LineFeed + 1;
  }
}

void TCsvReader::BuildDataIndex() {
  const int32_t N = ColumnCount();
  const auto Lines = static_cast<int32_t>(FRowIndex.size());
  if (!OnFilterEvent) {
    // Each line is cut straight into its row; the row record ends as the last line's, as if
    // every line had been cut there.
    FDataIndex.Reshape(Lines, N);
    CutPageRows();
    if (Lines > 0)
      SplitBufferedLine(FRow.Fields.data(), FRowIndex.back().LineStart, FRowIndex.back().LineEnd);
    return;
  }
  FDataIndex.SetSize(0, N);
  for (const TRowIndex& Line : FRowIndex) {
    SplitBufferedLine(FRow.Fields.data(), Line.LineStart, Line.LineEnd);
    bool blnFilter = false;
    OnFilterEvent(blnFilter);
    if (blnFilter) {
      FDataIndex.AddRow(N);
      FDataIndex.SetRow(FDataIndex.RowCount() - 1, FRow.Fields.data());
    }
  }
}

std::string TCsvReader::CellText(int32_t Row, int32_t Column) const {
  const TCsvDataItem& Item = FDataIndex.GetCell(Row, Column);
  const TColumnItem& Col = FColumns.Items(Column);
  if (Col.EnableCodeConvert()) return ConvertedText(Item, Col.SourceEncoding(), Col.DestEncoding());
  return RawText(Item);
}

void TCsvReader::Rewind() {
  FBufferBytes = FPageBytes = 0;
  FLoadedPage = -1;  // the page's rows are stale once the walk reuses the buffer
  StartWalkAt(FHeaderLength, true);
}

void TCsvReader::SetWalkWindow(size_t Bytes) {
  const size_t Page = TFileWindow::PageBytes();
  FWindowBytes = (Bytes + Page - 1) / Page * Page;
}

void TCsvReader::StartWalkAt(int64_t Offset, bool Map) {
  FWindow.Unmap();
  FWindow.ClearFault();
  FWalkBase = nullptr;
  FWalkData = FScan = FDataEnd = FBuffer.get();
  FBufferOffset = Offset;
  FAtEnd = false;
  FFileEnded = false;
  // Only whole pages that the file still holds are mapped: one cut off before the walk would
  // fault at once, and the last, part-filled page leaves no slack to scan past the data.
  FMapEnd = 0;
  struct stat Info {};
  if (Map && FFile >= 0 && ::fstat(FFile, &Info) == 0 && S_ISREG(Info.st_mode)) {
    const int64_t Size = std::min<int64_t>(FFileSize, Info.st_size);
    FMapEnd = Size - Size % static_cast<int64_t>(TFileWindow::PageBytes());
  }
}

bool TCsvReader::MapWindow(int64_t From) {
  // A line longer than a window is gathered by the reading path, which checks its length.
  if (FWindowBytes == 0 || FMaxLineLength < static_cast<int64_t>(FWindowBytes)) return false;
  const auto Page = static_cast<int64_t>(TFileWindow::PageBytes());
  const int64_t Start = From - From % Page;
  const int64_t End = std::min(Start + static_cast<int64_t>(FWindowBytes), FMapEnd);
  // The data stops the slack short of the view's end, so that a scan may read a block past it.
  const int64_t DataEnd = End - static_cast<int64_t>(BufferSlack);
  if (DataEnd <= DataEndOffset()) return false;
  if (!FWindow.Map(FFile, Start, static_cast<size_t>(End - Start))) {
    FMapEnd = 0;  // not a file that maps: read it all
    return false;
  }
  FWalkData = FWindow.Data();
  FBufferOffset = Start;
  FScan = FWalkData + (From - Start);
  FDataEnd = FWalkData + (DataEnd - Start);
  FWalkBase = nullptr;
  return true;
}

bool TCsvReader::ReadAgainFrom(int64_t Offset) {
  // Another program has cut the file short. A page cut off read as zeros, so whatever row was
  // read from it is not to be trusted; the rows before Offset were read whole before the cut.
  struct stat Info {};
  if (::fstat(FFile, &Info) != 0) RaiseReadError(FFileName, std::strerror(errno));
  if (Info.st_size < Offset)
    RaiseReadError(FFileName, "the file was cut short while it was being read");
  StartWalkAt(Offset, false);
  return NextRow();
}

bool TCsvReader::NextRowSlow(bool Limited) {
  const int64_t Begin = WalkPosition();
  FWalkBase = nullptr;
  const bool Found = NextLine();
  if (Found) {
    if (Limited)
      SplitCurrentLine(FSplitLimit, TCutState{});
    else
      SplitLine(FCurLine.LineStart, FCurLine.LineEnd);
  }
  // Only this path can hand on bytes that read as zeros. The fast path gives up before them: a
  // page cut off reads as zeros to the window's end, where no line feed is. A row already handed
  // on whose pages were cut away since is caught here too, with the next row, which begins past
  // the file's new end.
  if (FWindow.Faulted()) [[unlikely]]
    return ReadAgainFrom(Begin);
  return Found;
}

void TCsvReader::SplitCurrentLine(int32_t Limit, const TCutState& From) {
  FRowPartial = false;
  // A line gathered in the long-line buffer has no slack to read past, so it takes the plain way.
  if (FCurLine.LineStart >= FWalkData && FCurLine.LineEnd <= FDataEnd)
    SplitBufferedLine(FRow.Fields.data(), FCurLine.LineStart, FCurLine.LineEnd, Limit, From);
  else
    SplitLine(FCurLine.LineStart, FCurLine.LineEnd);
}

int64_t TCsvReader::WalkPosition() const {
  return FBufferOffset + (FScan - FWalkData);
}

bool TCsvReader::FillBuffer() {
  const int64_t From = DataEndOffset();
  if (FFileEnded || From >= FFileSize) return false;
  char* const Buffer = FBuffer.get();
  const auto Carry = static_cast<size_t>(FDataEnd - Buffer);
  // Read a stretch that stays in the processor's cache until the walk has passed over it, at
  // most a page; an unfinished line longer than that may use the rest of the buffer.
  const size_t Aim = std::min(static_cast<size_t>(FPageSize), WalkReadSize);
  const size_t Room = Carry < Aim ? Aim - Carry : Capacity() - Carry;
  const size_t Wanted =
      static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(Room), FFileSize - From));
  const size_t Got = ReadAt(Buffer + Carry, Wanted, From);
  if (Got < Wanted) FFileEnded = true;
  FDataEnd = Buffer + Carry + Got;
  std::memset(Buffer + Carry + Got, 0, BufferSlack);
  return Got > 0;
}

bool TCsvReader::NextLine() {
  if (FAtEnd) return false;
  for (;;) {
    const char* LineFeed = FindLineFeed(FScan, FDataEnd);
    if (LineFeed != nullptr) {
      FCurLine = TRowIndex{FScan, LineEndAt(FScan, LineFeed)};
      FScan = LineFeed + 1;
      return true;
    }
    // No line feed in what is at hand: map the file on from the unfinished line, or carry the
    // line to the front of the buffer and read on.
    const int64_t ScanOffset = WalkPosition();
    if (MapWindow(ScanOffset)) continue;
    char* const Buffer = FBuffer.get();
    const auto Carry = static_cast<size_t>(FDataEnd - FScan);
    if (Carry >= Capacity()) return TakeLongLine();
    std::memmove(Buffer, FScan, Carry);
    FWindow.Unmap();
    FWalkData = FScan = Buffer;
    FDataEnd = Buffer + Carry;
    FBufferOffset = ScanOffset;
    if (!FillBuffer()) {
      FAtEnd = true;
      if (Carry == 0) return false;
      FCurLine = TRowIndex{Buffer, Buffer + Carry};  // the last line, without a line feed
      FScan = FDataEnd;
      return true;
    }
  }
}

bool TCsvReader::TakeLongLine() {
  // The line fills the whole buffer: gather it in a line buffer of its own, which grows with it.
  const int64_t LineOffset = WalkPosition();
  auto TooLong = [&] {
    return Exception(FormatMessage("The line at byte offset %s is longer than %s bytes",
                                   {std::to_string(LineOffset), std::to_string(FMaxLineLength)}));
  };
  FLongLine.assign(FScan, FDataEnd);
  char* const Buffer = FBuffer.get();
  for (;;) {
    if (static_cast<int64_t>(FLongLine.size()) > FMaxLineLength) throw TooLong();
    // The buffer takes the stretch after the data in hand, which the line holds now.
    FBufferOffset = DataEndOffset();
    FWindow.Unmap();
    FWalkData = FScan = FDataEnd = Buffer;
    if (!FillBuffer()) {
      FAtEnd = true;
      FCurLine = TRowIndex{FLongLine.data(), FLongLine.data() + FLongLine.size()};
      return true;
    }
    const char* const Chunk = Buffer;
    const char* LineFeed = FindLineFeed(Chunk, FDataEnd);
    FLongLine.append(Chunk, LineFeed ? LineFeed : FDataEnd);
    if (LineFeed != nullptr) {
      if (static_cast<int64_t>(FLongLine.size()) > FMaxLineLength) throw TooLong();
      const char* Start = FLongLine.data();
      const char* Feed = Start + FLongLine.size();
      FCurLine = TRowIndex{Start, LineEndAt(Start, Feed)};
      FScan = LineFeed + 1;
      return true;
    }
  }
}

bool TCsvReader::LineIsUTF8() const {
  return FCurLine.LineStart != nullptr && FCurLine.LineEnd != nullptr &&
         FCurLine.LineEnd >= FCurLine.LineStart;
}

}  // namespace marlow
