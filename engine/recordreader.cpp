#include "engine/recordreader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "csv/codepage.h"
#include "csv/exception.h"

namespace marlow {

namespace {

// Most records are far shorter; a longer one doubles the read until its end is in hand. Every
// byte read is a byte copied, so the first read is small.
constexpr size_t FirstRead = 256;

}  // namespace

TRecordReader::TRecordReader(const TCsvReader& Reader)
    : FFile(&Reader.File()),
      FDialect(Reader.Dialect()),
      FRules(&Kernel().Rules(FDialect)),
      FMaxLineLength(Reader.WalkSettings().MaxLineLength) {
  FColumns.Assign(Reader.Columns());
  FRow.Fields.resize(static_cast<size_t>(FColumns.Count()));
  FColumns.BindFields(FRow.Fields);
}

TRecordReader::~TRecordReader() {
  if (FHandle >= 0) ::close(FHandle);
}

void TRecordReader::ReadPrivately() {
  // A file read through a source (decoded, decompressed) is read as the source gives it, never
  // as its raw bytes.
  if (FHandle >= 0 || FFile->IsStream() || FFile->Source() != nullptr) return;
  // The same open file, not the same name: the name may lead elsewhere by now.
  const std::string Path = "/proc/self/fd/" + std::to_string(FFile->Handle());
  FHandle = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
}

size_t TRecordReader::Read(char* Target, size_t Count, int64_t Offset) const {
  // A copy out of the mapping costs no call into the kernel, which a read of a record's few
  // hundred bytes is mostly made of; a page cut off the file since reads as zeros and marks the
  // mapping, which the reader's owner checks once it is done (the file changed under it).
  if (const char* const Mapped = FFile->Mapped();
      Mapped != nullptr && !FFile->MapFaulted() &&
      Offset + static_cast<int64_t>(Count) <= FFile->MappedSize()) {
    std::memcpy(Target, Mapped + Offset, Count);
    return Count;
  }
  if (FHandle < 0) return FFile->ReadAt(Target, Count, Offset);
  size_t Got = 0;
  while (Got < Count) {
    const ssize_t Done =
        ::pread(FHandle, Target + Got, Count - Got, Offset + static_cast<int64_t>(Got));
    if (Done < 0 && errno == EINTR) continue;
    if (Done < 0) FFile->RaiseReadError(std::strerror(errno));
    if (Done == 0) break;
    Got += static_cast<size_t>(Done);
  }
  return Got;
}

void TRecordReader::ReadAt(int64_t Offset) {
  // A record the mapping holds, with the bytes the cut may read past it, is cut where it lies:
  // a copy first would move a few times the record's bytes for every row of a large export.
  if (const char* const Mapped = FFile->Mapped(); Mapped != nullptr && !FFile->MapFaulted()) {
    const int64_t Readable = FFile->MappedSize() - static_cast<int64_t>(BufferSlack);
    for (size_t Want = FirstRead; Offset + static_cast<int64_t>(Want) <= Readable; Want *= 2) {
      const char* const Start = Mapped + Offset;
      const char* const DataEnd = Start + Want;
      TQuoteRun Run;
      const char* const Feed =
          FRules->FindEnd(Start, DataEnd, DataEnd + BufferSlack, FDialect.Separator(), Run);
      if (Feed != nullptr) {
        CutRecord(Offset, Start, LineEndAt(Start, Feed), DataEnd + BufferSlack);
        return;
      }
      if (static_cast<int64_t>(Want) > FMaxLineLength) RaiseTooLong(Offset);
    }
  }
  const int64_t FileEnd = FFile->Size();
  size_t Want = FirstRead;
  for (;;) {
    const auto Room = static_cast<size_t>(std::min<int64_t>(int64_t(Want), FileEnd - Offset));
    if (FBuffer.size() < Room + BufferSlack) FBuffer.resize(Room + BufferSlack);
    const size_t Got = Room == 0 ? 0 : Read(FBuffer.data(), Room, Offset);
    std::memset(FBuffer.data() + Got, 0, BufferSlack);
    const char* const Start = FBuffer.data();
    const char* const DataEnd = Start + Got;
    TQuoteRun Run;
    const char* const Feed =
        FRules->FindEnd(Start, DataEnd, DataEnd + BufferSlack, FDialect.Separator(), Run);
    // The last record of a file without a line end runs to the file's end.
    const bool AtEnd = Offset + static_cast<int64_t>(Got) >= FileEnd || Got < Room;
    if (Feed != nullptr || AtEnd) {
      CutRecord(Offset, Start, Feed != nullptr ? LineEndAt(Start, Feed) : DataEnd,
                DataEnd + BufferSlack);
      return;
    }
    if (static_cast<int64_t>(Want) > FMaxLineLength) RaiseTooLong(Offset);
    Want *= 2;
  }
}

void TRecordReader::CutRecord(int64_t Offset, const char* Start, const char* End,
                              const char* Readable) {
  if (End - Start > FMaxLineLength) RaiseTooLong(Offset);
  const TCutResult Cut =
      CutFields(*FRules, FRow.Fields.data(), static_cast<int32_t>(FRow.Fields.size()), Start, End,
                Readable, FDialect.Separator(), INT32_MAX, FScratch);
  FRow.Count = Cut.Count;
  FOffset = Offset;
}

void TRecordReader::RaiseTooLong(int64_t Offset) const {
  throw Exception(FormatMessage("The line at byte offset %s is longer than %s bytes",
                                {std::to_string(Offset), std::to_string(FMaxLineLength)}));
}

std::string TRecordReader::CellText(int32_t Column) const {
  if (Column < 0 || Column >= FColumns.Count()) return {};
  const TCsvDataItem& Item = FRow.Fields[static_cast<size_t>(Column)];
  const TColumnItem& Col = FColumns.At(Column);
  if (Col.EnableCodeConvert()) return ConvertedText(Item, Col.SourceEncoding(), Col.DestEncoding());
  return RawText(Item);
}

}  // namespace marlow
