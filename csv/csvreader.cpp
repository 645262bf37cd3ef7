#include "csv/csvreader.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "csv/bytesource.h"
#include "csv/decompress.h"
#include "csv/exception.h"
#include "csv/kernel.h"
#include "csv/zstdframes.h"

namespace marlow {

TCsvReader::TCsvReader() {
  ConfigureWalk();
}

TCsvReader::~TCsvReader() {
  Close();
}

void TCsvReader::Close() {
  FWalk.Stop();
  FPage.Attach(nullptr, 0);
  FFile.Close();
  FColumns.Clear();
  FRow.Fields.clear();
  FRow.Count = 0;
  FPage.Clear();
  FHeaderLength = 0;
  FEncodingInUse.clear();
}

void TCsvReader::SetEncoding(const std::string& Name) {
  if (Name != "auto") static_cast<void>(EncodingNamed(Name));
  FEncoding = Name;
}

void TCsvReader::OpenText() {
  const bool Auto = FEncoding == "auto";
  if (FFile.IsStream()) {
    // A stream is read once: its first bytes choose the encoding as they go by.
    std::optional<TTextEncoding> Given;
    if (!Auto) Given = EncodingNamed(FEncoding);
    FFile.SetSource(std::make_unique<TDecodedStream>(FFile, Given));
    return;
  }
  std::string Why;
  const TTextEncoding Encoding = Auto ? DetectEncoding(FFile, Why) : EncodingNamed(FEncoding);
  FEncodingInUse = Why.empty() ? Encoding.Name : Encoding.Name + " (" + Why + ")";
  if (Encoding.IsUtf8()) return;
  const auto Threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  FFile.SetSource(std::make_unique<TDecodedText>(FFile, Encoding, Threads));
}

bool TCsvReader::OpenFrames() {
  const auto Threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  auto Frames = std::make_unique<TZstdFrames>(FFile, Threads);
  if (Frames->Inflates() || Frames->Frames().size() < 2) return false;
  FFile.SetSource(std::move(Frames));
  // Decoded text reads the file's own bytes: compressed text in another encoding is a stream.
  std::string Why;
  if ((FEncoding == "auto" ? DetectEncoding(FFile, Why) : EncodingNamed(FEncoding)).IsUtf8())
    return true;
  FFile.SetSource(nullptr);
  return false;
}

std::string TCsvReader::EncodingInUse() const {
  if (const auto* Stream = dynamic_cast<const TDecodedStream*>(FFile.Source()))
    return Stream->EncodingName();
  return FEncodingInUse;
}

// By value on purpose: FileName may be this reader's own, which Close clears.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void TCsvReader::Open(std::string FileName, bool HasHeader, int64_t PageSize, bool AllowStream) {
  Close();
  FFile.Open(FileName, AllowStream);
  try {
    if (!FFile.IsStream()) {
      // A compressed file is read as it is decompressed, once and in order.
      char Start[4] = {};
      const size_t Got = FFile.ReadRawAt(Start, sizeof Start, 0);
      TCompression Kind = CompressionOf(std::string_view(Start, Got));
      if (Kind == TCompression::Zstd && OpenFrames()) Kind = TCompression::None;
      if (Kind != TCompression::None && !AllowStream) {
        throw Exception(FormatMessage(
            "Unable to open file \"%s\": it is compressed (%s), which can be counted, exported or "
            "searched but not paged",
            {FileName, CompressionName(Kind)}));
      }
      if (Kind != TCompression::None) FFile.ReadAsStream();
    }
    OpenText();
    SetPageSize(PageSize);
    // The header is read, never mapped: a walk proper checks its mapped rows, the header has none.
    FWalk.Start(FFile, 0, FFile.Size(), false);
    const bool HasLine = FWalk.NextLine();
    const char* Start = HasLine ? FWalk.CurLine().LineStart : "";
    const char* End = HasLine ? FWalk.CurLine().LineEnd : Start;
    // A byte-order mark belongs to neither the first name nor the first row; the data after it
    // keeps the file's own offsets, so the header length counts it.
    const int64_t Mark = ByteOrderMarkLength(Start, End);
    Start += Mark;
    ParseHeader(Start, End, HasHeader ? std::string() : std::string("Column"));
    FHeaderLength = HasHeader ? (FWalk.AtEnd() ? FFile.Size() : FWalk.Position()) : Mark;
    ConfigureWalk();
    if (FFile.IsStream()) {
      // A stream is not read again: its walk goes on from the header, or from the first line
      // again when that names no columns.
      if (HasLine && !HasHeader) FWalk.StepBack(static_cast<size_t>(Mark));
      FStreamWalked = false;
      return;
    }
    FPage.Attach(&FFile, FHeaderLength);
    Rewind();
  } catch (...) {
    Close();
    throw;
  }
}

int64_t TCsvReader::SetPageSize(int64_t Size) {
  const int64_t Set = FPage.SetPageSize(Size);
  ConfigureWalk();
  if (IsOpen()) Rewind();  // the walk starts afresh with the new sizes
  return Set;
}

void TCsvReader::ConfigureWalk() {
  // The walk reads a page at most at a time, and carries a line as long as a page and its margin
  // before it gathers it apart.
  FWalkSettings.ReadSize =
      std::min(static_cast<size_t>(std::max<int64_t>(FPage.PageSize(), 1)), DefaultWalkReadSize);
  FWalkSettings.BufferLimit = std::max(FPage.Capacity(), FWalkSettings.ReadSize);
  FWalk.Configure(FWalkSettings);
  FPage.SetDialect(FWalkSettings.Dialect);
}

void TCsvReader::SetDialect(const TDialect& Dialect) {
  FWalkSettings.Dialect = Dialect;
  ConfigureWalk();
}

void TCsvReader::SetMaxLineLength(int64_t Length) {
  FWalkSettings.MaxLineLength = Length;
  FPage.SetMaxLineLength(Length);
  ConfigureWalk();
}

void TCsvReader::SetWalkWindow(size_t Bytes) {
  FWalkSettings.Window = Bytes;
  ConfigureWalk();
}

void TCsvReader::SetSplitLimit(int32_t Columns) {
  FWalkSettings.SplitLimit = Columns;
  ConfigureWalk();
}

std::string TCsvReader::CellText(int32_t Row, int32_t Column) const {
  const TCsvDataItem& Item = FPage.DataIndex().GetCell(Row, Column);
  const TColumnItem& Col = FColumns.Items(Column);
  if (Col.EnableCodeConvert()) return ConvertedText(Item, Col.SourceEncoding(), Col.DestEncoding());
  return RawText(Item);
}

void TCsvReader::Rewind() {
  StartWalk(FHeaderLength, FFile.Size());
}

void TCsvReader::StartWalk(int64_t From, int64_t To) {
  if (!IsOpen()) return;
  if (FFile.IsStream()) {
    if (FStreamWalked)
      throw Exception(FormatMessage("\"%s\" is a stream: it can be read only once", {FileName()}));
    FStreamWalked = true;
    return;
  }
  FWalk.Start(FFile, From, To, true);
}

int32_t TCsvReader::SplitLine(const char* Start, const char* End) {
  const TCutResult Cut = CutFields(Kernel().Rules(Dialect()), FRow.Fields.data(),
                                   static_cast<int32_t>(FRow.Fields.size()), Start, End, End,
                                   Separator(), INT32_MAX, FScratch);
  FRow.Count = Cut.Count;
  return Cut.Found;
}

int32_t TCsvReader::SplitLineScalar(const char* Start, const char* End) {
  return SplitLineReference(FRow.Fields.data(), static_cast<int32_t>(FRow.Fields.size()), Start,
                            End, Separator(), FRow.Count);
}

bool TCsvReader::LineIsUTF8() const {
  const TRowIndex& Line = FWalk.CurLine();
  return Line.LineStart != nullptr && Line.LineEnd != nullptr && Line.LineEnd >= Line.LineStart;
}

}  // namespace marlow
