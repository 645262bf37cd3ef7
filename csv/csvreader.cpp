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
  FCompressionInUse.clear();
  FPreviewing = false;
  FPreviewWhole = false;
  FPreviewOf = TPreviewOf::Gzip;
}

void TCsvReader::SetEncoding(const std::string& Name) {
  if (Name != "auto") static_cast<void>(EncodingNamed(Name));
  FEncoding = Name;
}

void TCsvReader::NoteEncoding(const TTextEncoding& Encoding, const std::string& Why) {
  FEncodingInUse = Why.empty() ? Encoding.Name : Encoding.Name + " (" + Why + ")";
}

std::optional<TTextEncoding> TCsvReader::GivenEncoding() const {
  if (FEncoding == "auto") return std::nullopt;
  return EncodingNamed(FEncoding);
}

void TCsvReader::OpenText() {
  const bool Auto = FEncoding == "auto";
  if (FFile.IsStream()) {
    // A stream is read once: its first bytes choose the encoding as they go by.
    FFile.SetSource(std::make_unique<TDecodedStream>(FFile, GivenEncoding()));
    return;
  }
  std::string Why;
  const TTextEncoding Encoding = Auto ? DetectEncoding(FFile, Why) : EncodingNamed(FEncoding);
  NoteEncoding(Encoding, Why);
  if (Encoding.IsUtf8()) return;
  const auto Threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  FFile.SetSource(std::make_unique<TDecodedText>(FFile, Encoding, Threads));
}

namespace {

// A source kept apart from the open file, so that it outlives a close: a copy of a file's text
// read again when the same file is opened again.
class TSharedSource final : public TByteSource {
 public:
  explicit TSharedSource(std::shared_ptr<const TByteSource> Source) : FSource(std::move(Source)) {}
  int64_t Size() const override { return FSource->Size(); }
  size_t ReadAt(char* Target, size_t Count, int64_t Offset) const override {
    return FSource->ReadAt(Target, Count, Offset);
  }
  int64_t Grain() const override { return FSource->Grain(); }

 private:
  std::shared_ptr<const TByteSource> FSource;
};

// The first stretch of a compressed file's text, held whole: a preview while its index is made.
class TTextPrefix final : public TByteSource {
 public:
  explicit TTextPrefix(std::string Text) : FText(std::move(Text)) {}
  int64_t Size() const override { return static_cast<int64_t>(FText.size()); }
  size_t ReadAt(char* Target, size_t Count, int64_t Offset) const override {
    if (Offset < 0 || Offset >= Size()) return 0;
    const size_t n = std::min(Count, FText.size() - static_cast<size_t>(Offset));
    std::memcpy(Target, FText.data() + Offset, n);
    return n;
  }

 private:
  std::string FText;
};

}  // namespace

bool TCsvReader::OpenGzip(bool AllowStream, int64_t PageSize) {
  std::optional<TGzipIndex> Index;
  if (FGivenIndex && FGivenKey == TGzipIndexCache::KeyOf(FFile)) Index = std::move(FGivenIndex);
  FGivenIndex.reset();
  if (!Index) Index = TGzipIndexCache::Load(FFile);
  const bool Preview = FPreview && !Index;
  // The text's first stretch tells its encoding (only UTF-8 text is read through the index),
  // inflated as a stream would inflate it; a preview shows it.
  const int64_t Page = PageSize > 0 ? PageSize : DefaultPageSize;
  const size_t Want =
      Preview ? static_cast<size_t>(FPreviewPages * Page + Page / 4) : size_t{1} << 20;
  std::string Start(Want, '\0');
  size_t Got = 0;
  try {
    const std::unique_ptr<TDecompressor> Head =
        TDecompressor::Make(TCompression::Gzip, FFile, std::string());
    for (size_t n = 1; n > 0 && Got < Start.size(); Got += n)
      n = Head->Read(Start.data() + Got, Start.size() - Got);
  } catch (const Exception&) {
    if (!AllowStream) throw;
    return false;
  }
  Start.resize(Got);
  const bool Whole = Got < Want;
  std::string Why;
  const TTextEncoding Encoding =
      FEncoding == "auto" ? DetectEncoding(std::string_view(Start).substr(0, size_t{1} << 20),
                                           Whole && Got <= (size_t{1} << 20), Why)
                          : EncodingNamed(FEncoding);
  if (!Encoding.IsUtf8()) {
    if (!AllowStream && !FStreamCopier)
      throw Exception(FormatMessage(
          "Unable to open file \"%s\": it is compressed (gzip) %s text, which can be counted, "
          "exported or searched but not paged",
          {FFile.Name(), Encoding.Name}));
    return false;
  }
  NoteEncoding(Encoding, Why);
  if (Preview) {
    ShowPreview(std::move(Start), Whole);
    return true;
  }
  if (!Index) {
    const int64_t Total = FFile.RawSize();
    TGzipIndex::TProgress Progress;
    if (FOpenProgress)
      Progress = [this, Total](int64_t Done) { return FOpenProgress(Done, Total); };
    try {
      Index = TGzipIndex::Build(FFile, FGzipSettings, Progress);
    } catch (const ECancelled&) {
      throw;
    } catch (const Exception&) {
      if (!AllowStream) throw;
      return false;
    }
    TGzipIndexCache::Store(FFile, *Index);
  }
  FFile.SetSource(std::make_unique<TGzipText>(FFile, std::move(*Index)));
  return true;
}

void TCsvReader::MakeGzipIndex(const TOpenProgress& Progress) {
  const int64_t Total = FFile.RawSize();
  TGzipIndex::TProgress Step;
  if (Progress) Step = [&Progress, Total](int64_t Done) { return Progress(Done, Total); };
  // The file's own bytes, through the handle the preview holds: the same file the key names.
  TGzipIndex Index = TGzipIndex::Build(FFile, FGzipSettings, Step);
  TGzipIndexCache::Store(FFile, Index);
  FGivenKey = TGzipIndexCache::KeyOf(FFile);
  FGivenIndex = std::move(Index);
}

bool TCsvReader::OpenFrames() {
  const auto Threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // Frames whose headers leave out their size (pzstd writes none) are decompressed once to
  // learn it, on all cores, a wait the user sees and may cancel.
  auto Frames = std::make_unique<TZstdFrames>(FFile, Threads, 1024, FOpenProgress);
  if (Frames->Inflates() || Frames->Frames().size() < 2) {
    if (!Frames->Inflates() && Frames->Frames().size() == 1)
      FCompressionInUse += ", one frame, read as a stream";
    return false;
  }
  FFile.SetSource(std::move(Frames));
  // Decoded text reads the file's own bytes: compressed text in another encoding is a stream.
  std::string Why;
  const TTextEncoding Encoding =
      FEncoding == "auto" ? DetectEncoding(FFile, Why) : EncodingNamed(FEncoding);
  NoteEncoding(Encoding, Why);
  if (Encoding.IsUtf8()) return true;
  FFile.SetSource(nullptr);
  return false;
}

std::string TCsvReader::KeptKey() const {
  return TGzipIndexCache::KeyOf(FFile) + "\n" + FEncoding;
}

void TCsvReader::Keep(std::shared_ptr<const TByteSource> Source, std::string Compression,
                      std::string Encoding) {
  FKept = std::move(Source);
  FKeptKey = KeptKey();
  FKeptEncoding = std::move(Encoding);
  FKeptCompression = std::move(Compression);
}

bool TCsvReader::UseKept() {
  if (!FKept || FKeptKey != KeptKey()) return false;
  FFile.SetSource(std::make_unique<TSharedSource>(FKept));
  FEncodingInUse = FKeptEncoding;
  FCompressionInUse = FKeptCompression;
  return true;
}

void TCsvReader::MakeCopy(const TOpenProgress& Progress, const std::string& Compression) {
  FKept.reset();  // the disk of the last copy back first
  // The file's own bytes, whatever source reads them now (a preview, say).
  const TDecodedStream Stream(FFile, GivenEncoding());
  const int64_t Total = FFile.RawSize();
  std::shared_ptr<const TByteSource> Copy =
      FStreamCopier(Stream, [&] { return !Progress || Progress(Stream.RawRead(), Total); });
  Keep(std::move(Copy), Compression + ", copied to a scratch file", Stream.EncodingName());
}

void TCsvReader::ReadWhole(const TOpenProgress& Progress) {
  if (FPreviewOf == TPreviewOf::Gzip) return MakeGzipIndex(Progress);
  const std::string Kind = FCompressionInUse;
  if (FPreviewOf == TPreviewOf::Zstd) {
    // Frames that decompress on their own serve UTF-8 text; anything else is copied.
    const auto Threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    auto Frames = std::make_shared<const TZstdFrames>(FFile, Threads, 1024, Progress);
    const size_t Count = Frames->Frames().size();
    if (!Frames->Inflates() && Count >= 2 && FPreviewUtf8) {
      Keep(std::move(Frames), Kind + ", " + std::to_string(Count) + " frames", FEncodingInUse);
      return;
    }
    Frames.reset();
    MakeCopy(Progress, Count == 1 ? Kind + ", one frame" : Kind);
  } else {
    MakeCopy(Progress, Kind);
  }
}

void TCsvReader::CopyStream() {
  constexpr std::string_view AsStream = ", read as a stream";
  std::string Kind = FCompressionInUse;
  if (Kind.ends_with(AsStream)) Kind.resize(Kind.size() - AsStream.size());
  MakeCopy(FOpenProgress, Kind);
  UseKept();
}

void TCsvReader::PreviewStream(int64_t PageSize) {
  const TDecodedStream Stream(FFile, GivenEncoding());
  const int64_t Page = PageSize > 0 ? PageSize : DefaultPageSize;
  const auto Want = static_cast<size_t>(FPreviewPages * Page + Page / 4);
  std::string Start(Want, '\0');
  size_t Got = 0;
  for (size_t n = 1; n > 0 && Got < Start.size(); Got += n)
    n = Stream.ReadAt(Start.data() + Got, Start.size() - Got, static_cast<int64_t>(Got));
  Start.resize(Got);
  FEncodingInUse = Stream.EncodingName();
  FPreviewUtf8 = Stream.Encoding() && Stream.Encoding()->IsUtf8();
  ShowPreview(std::move(Start), Got < Want);
}

void TCsvReader::ShowPreview(std::string Start, bool Whole) {
  // Rows are whole: a line the stretch cuts is left for the file itself.
  if (!Whole) {
    const size_t LastLine = Start.rfind('\n');
    if (LastLine != std::string::npos) Start.resize(LastLine + 1);
  }
  FFile.SetSource(std::make_unique<TTextPrefix>(std::move(Start)));
  FPreviewing = true;
  FPreviewWhole = Whole;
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
  // What was kept for another file, or for this one as it was, is of no more use.
  if (FKept && KeptKey() != FKeptKey) FKept.reset();
  try {
    if (!FFile.IsStream()) {
      char Start[4] = {};
      const size_t Got = FFile.ReadRawAt(Start, sizeof Start, 0);
      TCompression Kind = CompressionOf(std::string_view(Start, Got));
      if (Kind != TCompression::None) FCompressionInUse = CompressionName(Kind);
      if (Kind == TCompression::Gzip && OpenGzip(AllowStream, PageSize)) Kind = TCompression::None;
      if (Kind != TCompression::None && !AllowStream && UseKept()) Kind = TCompression::None;
      // Where a preview will do, the frames or the copy are made apart, while it shows.
      if (Kind != TCompression::None && !AllowStream && FPreview && FStreamCopier) {
        PreviewStream(PageSize);
        FPreviewOf = Kind == TCompression::Zstd ? TPreviewOf::Zstd : TPreviewOf::Copy;
        Kind = TCompression::None;
      }
      if (Kind == TCompression::Zstd && OpenFrames()) {
        Kind = TCompression::None;
        const auto* Frames = dynamic_cast<const TZstdFrames*>(FFile.Source());
        if (Frames != nullptr)
          FCompressionInUse += ", " + std::to_string(Frames->Frames().size()) + " frames";
      }
      // Other compressed files are read as they are decompressed, once and in order; where
      // they must be paged, from a copy of their text.
      if (Kind != TCompression::None && !AllowStream && FStreamCopier) {
        CopyStream();
        Kind = TCompression::None;
      }
      if (Kind != TCompression::None && !AllowStream) {
        throw Exception(FormatMessage(
            "Unable to open file \"%s\": it is compressed (%s), which can be counted, exported or "
            "searched but not paged",
            {FileName, CompressionName(Kind)}));
      }
      if (Kind != TCompression::None) {
        FFile.ReadAsStream();
        if (FCompressionInUse.find(',') == std::string::npos)
          FCompressionInUse += ", read as a stream";
      }
    }
    // A compressed file read at any offset has had its text's encoding told already.
    if (FFile.Source() == nullptr) OpenText();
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
