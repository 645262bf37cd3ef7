#include "engine/recordreader.h"

#include <algorithm>
#include <cstring>

#include "csv/codepage.h"
#include "csv/exception.h"

namespace marlow {

namespace {

// Most records are far shorter; a longer one doubles the read until its end is in hand.
constexpr size_t FirstRead = 2048;

}  // namespace

TRecordReader::TRecordReader(const TCsvReader& Reader)
    : FFile(&Reader.File()),
      FSeparator(Reader.Separator()),
      FQuoted(Reader.StandardQuoting()),
      FMaxLineLength(Reader.WalkSettings().MaxLineLength) {
  FColumns.Assign(Reader.Columns());
  FRow.Fields.resize(static_cast<size_t>(FColumns.Count()));
  FColumns.BindFields(FRow.Fields);
}

void TRecordReader::ReadAt(int64_t Offset) {
  const int64_t FileEnd = FFile->Size();
  size_t Want = FirstRead;
  for (;;) {
    const auto Room = static_cast<size_t>(std::min<int64_t>(int64_t(Want), FileEnd - Offset));
    if (FBuffer.size() < Room + BufferSlack) FBuffer.resize(Room + BufferSlack);
    const size_t Got = Room == 0 ? 0 : FFile->ReadAt(FBuffer.data(), Room, Offset);
    std::memset(FBuffer.data() + Got, 0, BufferSlack);
    const char* const Start = FBuffer.data();
    const char* const DataEnd = Start + Got;
    const char* Feed = nullptr;
    if (FQuoted) {
      TQuoteRun Run;
      Feed = Kernel().ScanQuoted(Start, DataEnd, DataEnd + BufferSlack, FSeparator, Run, 1);
    } else {
      Feed = FindLineFeed(Start, DataEnd);
    }
    // The last record of a file without a line end runs to the file's end.
    const bool AtEnd = Offset + static_cast<int64_t>(Got) >= FileEnd || Got < Room;
    if (Feed != nullptr || AtEnd) {
      const char* const End = Feed != nullptr ? LineEndAt(Start, Feed) : DataEnd;
      if (End - Start > FMaxLineLength)
        throw Exception(FormatMessage("The line at byte offset %s is longer than %s bytes",
                                      {std::to_string(Offset), std::to_string(FMaxLineLength)}));
      const TCutResult Cut =
          CutFields(Kernel(), FQuoted, FRow.Fields.data(), static_cast<int32_t>(FRow.Fields.size()),
                    Start, End, DataEnd + BufferSlack, FSeparator, INT32_MAX, FScratch);
      FRow.Count = Cut.Count;
      FOffset = Offset;
      return;
    }
    if (static_cast<int64_t>(Want) > FMaxLineLength)
      throw Exception(FormatMessage("The line at byte offset %s is longer than %s bytes",
                                    {std::to_string(Offset), std::to_string(FMaxLineLength)}));
    Want *= 2;
  }
}

std::string TRecordReader::CellText(int32_t Column) const {
  if (Column < 0 || Column >= FColumns.Count()) return {};
  const TCsvDataItem& Item = FRow.Fields[static_cast<size_t>(Column)];
  const TColumnItem& Col = FColumns.At(Column);
  if (Col.EnableCodeConvert()) return ConvertedText(Item, Col.SourceEncoding(), Col.DestEncoding());
  return RawText(Item);
}

}  // namespace marlow
