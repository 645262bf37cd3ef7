#include "csv/csvwriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "csv/placedwrites.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace marlow {

namespace {

// Error 0 is a writer without a file: there is no reason of the system's to give.
[[noreturn]] void RaiseWriteError(int Error) {
  if (Error == 0) throw EWriteError("Stream write error");
  throw EWriteError(FormatMessage("Stream write error: %s", {std::strerror(Error)}));
}

[[noreturn]] void RaiseCreateError(const std::string& FileName, std::string_view Reason) {
  throw EFCreateError(FormatMessage("Unable to create file \"%s\": %s", {FileName, Reason}));
}

// Copies Size bytes, touching none outside either range, and answers whether a double quote is
// among them: fields are mostly short, and a call to memcpy for each one costs more than the copy;
// the look for a quote is a few operations on the words already loaded.
[[gnu::always_inline]] inline bool CopyFieldSeeingQuote(char* Target, const char* Source,
                                                        size_t Size) {
  auto Move = [](char* To, const char* From, auto Word) {
    std::memcpy(&Word, From, sizeof Word);
    std::memcpy(To, &Word, sizeof Word);
    return Word;
  };
  // A byte of Word that is a quote leaves its high bit set here (and only then something set).
  auto Quotes = [](auto Word) {
    using T = decltype(Word);
    constexpr T Ones = static_cast<T>(~T{0}) / 0xFF;
    const T Xored = Word ^ static_cast<T>(Ones * '"');
    return static_cast<T>((Xored - Ones) & ~Xored & (Ones * 0x80));
  };
  if (Size >= 16) {
    if (Size > 32) {
      std::memcpy(Target, Source, Size);
      return std::memchr(Source, '"', Size) != nullptr;
    }
    // Two copies of 16 that overlap in the middle.
#if defined(__SSE2__)
    const __m128i Head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Source));
    const __m128i Tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Source + Size - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Target), Head);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Target + Size - 16), Tail);
    const __m128i Mark = _mm_set1_epi8('"');
    return _mm_movemask_epi8(
               _mm_or_si128(_mm_cmpeq_epi8(Head, Mark), _mm_cmpeq_epi8(Tail, Mark))) != 0;
#else
    uint64_t Seen = 0;
    for (size_t At : {size_t{0}, size_t{8}, Size - 16, Size - 8})
      Seen |= Quotes(Move(Target + At, Source + At, uint64_t{}));
    return Seen != 0;
#endif
  }
  if (Size >= 8)
    return (Quotes(Move(Target, Source, uint64_t{})) |
            Quotes(Move(Target + Size - 8, Source + Size - 8, uint64_t{}))) != 0;
  if (Size >= 4)
    return (Quotes(Move(Target, Source, uint32_t{})) |
            Quotes(Move(Target + Size - 4, Source + Size - 4, uint32_t{}))) != 0;
  if (Size == 0) return false;
  // The first, middle and last bytes are every byte of a text of three or fewer.
  Target[0] = Source[0];
  Target[Size / 2] = Source[Size / 2];
  Target[Size - 1] = Source[Size - 1];
  return (Source[0] == '"') | (Source[Size / 2] == '"') | (Source[Size - 1] == '"');
}

// Writes Text at p with each double quote doubled; answers the end of what it wrote, or null,
// having written part of it, when that needs more than Limit - p bytes.
char* CopyDoublingQuotes(char* p, const char* Limit, std::string_view Text) {
  const char* From = Text.data();
  const char* const End = From + Text.size();
#if defined(__SSE2__)
  // A long text is copied and looked over for quotes in one pass, sixteen bytes at a time: the
  // bytes up to a quote are in place when it is found, and the quote is written again.
  const __m128i Mark = _mm_set1_epi8('"');
  while (End - From >= 16) {
    const __m128i Bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(From));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), Bytes);
    const auto Found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(Bytes, Mark)));
    if (Found == 0) {
      From += 16;
      p += 16;
      continue;
    }
    const int Through = __builtin_ctz(Found) + 1;
    From += Through;
    p += Through;
    // The doubled quotes make the field longer than its text: room for each is asked again.
    if (static_cast<size_t>(Limit - p) < static_cast<size_t>(End - From) + 2) return nullptr;
    *p++ = '"';
  }
#endif
  const char* Quote =
      From == End
          ? nullptr
          : static_cast<const char*>(std::memchr(From, '"', static_cast<size_t>(End - From)));
  for (; Quote != nullptr;
       Quote = static_cast<const char*>(std::memchr(From, '"', static_cast<size_t>(End - From)))) {
    const auto Piece = static_cast<size_t>(Quote + 1 - From);
    if (static_cast<size_t>(Limit - p) < Piece + 1 + static_cast<size_t>(End - Quote) + 1)
      return nullptr;
    std::memcpy(p, From, Piece);
    p += Piece;
    *p++ = '"';
    From = Quote + 1;
  }
  std::memcpy(p, From, static_cast<size_t>(End - From));
  return p + (End - From);
}

}  // namespace

// The header line follows the same rule as every row the writer writes.
std::string TColumns::GetHeaderLine() const {
  std::string Line;
  AppendQuotedFields(Line, Count(),
                     [this](int32_t i, std::string& Out) { Out += Items(i).Name(); });
  return Line;
}

TCsvWriter::TCsvWriter() = default;

TCsvWriter::~TCsvWriter() {
  if (FOutputFile < 0) return;
  if (FPlaced) FPlaced->Finish();
  if (!FFailed) WriteAll(FBuffer.get(), FUsed);
  CloseFile();
}

bool TCsvWriter::BeginPlacedWrites(int Threads) {
  CheckWritable();
  struct stat Info {};
  // A name of standard output or of an open descriptor may stand for a file opened for appending,
  // or shared with what writes after us: only a file of its own is written out of order.
  const bool Named =
      FFileName == "-" || FFileName.starts_with("/dev/") || FFileName.starts_with("/proc/");
  if (Named || ::fstat(FOutputFile, &Info) != 0 || !S_ISREG(Info.st_mode)) return false;
  WriteOut();
  FPlaced = std::make_unique<TPlacedWrites>(FOutputFile, Threads, FLimit, FReserve, FPiece);
  return true;
}

void TCsvWriter::WriteRowsPlaced(TCsvRowBuffer& Rows) {
  CheckWritable();
  const int64_t Offset = FWrittenSize;
  const auto Size = static_cast<int64_t>(Rows.Size());
  if (FPlaced->Write(Rows, Offset)) {
    FWrittenSize += Size;
    return;
  }
  FFailed = true;
  FError = FPlaced->Finish();
  RaiseWriteError(FError);
}

void TCsvWriter::SetProtectedFile(dev_t Device, ino_t Inode) {
  FProtected = true;
  FProtectedDevice = Device;
  FProtectedInode = Inode;
}

void TCsvWriter::Open(const std::string& FileName) {
  Close();
  FFileName.clear();
  FWrittenSize = 0;
  FHanded = 0;
  FFailed = false;
  FError = 0;
  // Checked before the file is opened: opening with O_TRUNC would already have emptied it.
  // "-" is standard output, taken as it stands (a pipe, or a file opened for appending), never
  // truncated.
  const bool ToStdout = FileName == "-";
  struct stat Target {};
  const bool Exists =
      ToStdout ? ::fstat(STDOUT_FILENO, &Target) == 0 : ::stat(FileName.c_str(), &Target) == 0;
  if (FProtected && Exists && Target.st_dev == FProtectedDevice && Target.st_ino == FProtectedInode)
    RaiseCreateError(FileName, "it is the file being read");
  int File;
  do {
    File = ToStdout ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                    : ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (File < 0 && errno == EINTR);
  if (File < 0) RaiseCreateError(FileName, std::strerror(errno));
  FOutputFile = File;
  // A pipe of the usual 64 KiB wakes the reader for every 64 KiB: one of a megabyte (as far as the
  // system allows) lets both sides take larger stretches at a time. Only ever grown, since what
  // reads it may have set it larger itself.
  if (struct stat Info{}; ::fstat(File, &Info) == 0 && S_ISFIFO(Info.st_mode)) {
    constexpr int PipeBytes = 1 << 20;
    const int Size = ::fcntl(File, F_GETPIPE_SZ);
    if (Size >= 0 && Size < PipeBytes) ::fcntl(File, F_SETPIPE_SZ, PipeBytes);
  }
  FFileName = FileName;
  FUsed = 0;
  if (!FBuffer) FBuffer.reset(new char[BufferSize]);
}

void TCsvWriter::Close() {
  if (FOutputFile < 0) return;
  if (FPlaced) {
    if (const int Error = FPlaced->Finish(); Error != 0 && !FFailed) {
      FFailed = true;
      FError = Error;
      FPlaced.reset();
      CloseFile();
      FFailed = false;
      RaiseWriteError(FError);
    }
    FPlaced.reset();
  }
  const bool Reported = FFailed;
  const bool Written = Reported || WriteAll(FBuffer.get(), FUsed);
  FUsed = 0;
  const bool Closed = CloseFile();
  FFailed = false;
  if (!Reported && (!Written || !Closed)) RaiseWriteError(FError);
}

void TCsvWriter::CheckWritable() const {
  if (FOutputFile < 0) RaiseWriteError(0);
  if (FFailed) RaiseWriteError(FError);
}

void TCsvWriter::WriteLine(std::string_view Text) {
  CheckWritable();
  Append(Text.data(), Text.size());
  Append("\r\n", 2);
  FWrittenSize += static_cast<int64_t>(Text.size() + 2);
}

void AppendQuotedText(std::string& Line, std::string_view Text) {
  for (size_t At = 0;;) {
    const size_t Quote = Text.find('"', At);
    if (Quote == std::string_view::npos) {
      Line.append(Text.substr(At));
      return;
    }
    Line.append(Text.substr(At, Quote + 1 - At));
    Line += '"';
    At = Quote + 1;
  }
}

namespace {

// FormatPlainRow for one set of rules, decided once for the row rather than for each field.
template <bool StandardQuoting>
size_t FormatRow(char* Target, size_t Room, const TCsvDataItem* Fields, int32_t Count) {
  // Copied straight in, in one pass, each field looked over for a quote as it is copied; a field
  // with one is written again with each quote doubled.
  if (Room < 2) return 0;
  char* const Limit = Target + Room - 2;
  char* p = Target;
  for (int32_t i = 0; i < Count; ++i) {
    const std::string_view Text = StandardQuoting ? RawView(Fields[i]) : PlainView(Fields[i]);
    if (static_cast<size_t>(Limit - p) < Text.size() + 3) return 0;
    if (i > 0) *p++ = ',';
    *p++ = '"';
    if (CopyFieldSeeingQuote(p, Text.data(), Text.size())) [[unlikely]] {
      p = CopyDoublingQuotes(p, Limit, Text);
      if (p == nullptr) return 0;
    } else {
      p += Text.size();
    }
    *p++ = '"';
  }
  *p++ = '\r';
  *p++ = '\n';
  return static_cast<size_t>(p - Target);
}

}  // namespace

size_t FormatPlainRow(char* Target, size_t Room, const TCsvDataItem* Fields, int32_t Count,
                      const TDialect& Dialect) {
  return Dialect.Quoted() ? FormatRow<true>(Target, Room, Fields, Count)
                          : FormatRow<false>(Target, Room, Fields, Count);
}

bool TCsvWriter::WritePlain(const TCsvDataItem* Fields, int32_t Count) {
  // False, with nothing written, for a row that does not fit in what is left of the buffer.
  if (BufferSize - FUsed < BufferSize / 2) WriteOut();
  const size_t Size =
      FormatPlainRow(FBuffer.get() + FUsed, BufferSize - FUsed, Fields, Count, FDialect);
  FUsed += Size;
  FWrittenSize += static_cast<int64_t>(Size);
  return Size > 0;
}

template <typename TAppendText>
void TCsvWriter::WriteBuilt(int32_t Count, TAppendText&& AppendText) {
  // Built whole first, so that a failed conversion leaves no half line; the one string serves
  // every row, so a row allocates nothing once it has grown.
  FLine.clear();
  AppendQuotedFields(FLine, Count, AppendText);
  FLine.append("\r\n", 2);
  Append(FLine.data(), FLine.size());
  FWrittenSize += static_cast<int64_t>(FLine.size());
}

void TCsvWriter::WriteRow(const TColumns& Columns) {
  CheckWritable();
  WriteBuilt(Columns.Count(),
             [&Columns](int32_t k, std::string& Out) { Columns.At(k).AppendText(Out); });
}

void TCsvWriter::WriteRow(const TColumns& Columns, const int32_t* Order, int32_t Count) {
  CheckWritable();
  WriteBuilt(Count, [&Columns, Order](int32_t k, std::string& Out) {
    Columns.At(Order[k]).AppendText(Out);
  });
}

void TCsvWriter::WriteRow(const TCsvDataItem* Fields, int32_t Count) {
  CheckWritable();
  if (WritePlain(Fields, Count)) return;
  WriteBuilt(Count,
             [this, Fields](int32_t k, std::string& Out) { Out.append(FDialect.Text(Fields[k])); });
}

void TCsvWriter::WriteLines(const char* Data, size_t Size) {
  CheckWritable();
  if (Size == 0) return;  // an empty row buffer has no data at all
  // A range's rows are made in a buffer of their own already: a large stretch goes to the file
  // from there, rather than be copied through this buffer too.
  if (Size < DirectWriteSize) {
    Append(Data, Size);
  } else {
    WriteOut();
    if (!WriteAll(Data, Size)) {
      FFailed = true;
      RaiseWriteError(FError);
    }
  }
  FWrittenSize += static_cast<int64_t>(Size);
}

void TCsvRowBuffer::Grow(size_t Bytes) {
  const size_t Capacity = std::max({FCapacity * 2, FSize + Bytes, size_t{1} << 16});
  std::unique_ptr<char[]> Grown(new char[Capacity]);
  if (FSize > 0) std::memcpy(Grown.get(), FData.get(), FSize);
  FData = std::move(Grown);
  FCapacity = Capacity;
}

void TCsvRowBuffer::AddRow(const TCsvDataItem* Fields, int32_t Count) {
  size_t Size = FormatPlainRow(Room(0), FCapacity - FSize, Fields, Count, FDialect);
  if (Size == 0) {
    // At most every byte a quote, doubled.
    size_t Needed = 2 + 3 * static_cast<size_t>(Count);
    for (int32_t i = 0; i < Count; ++i) Needed += 2 * FDialect.Text(Fields[i]).size();
    Size = FormatPlainRow(Room(Needed), Needed, Fields, Count, FDialect);
  }
  FSize += Size;
  FRowEnds.push_back(FSize);
}

void TCsvRowBuffer::AddLine(const char* Line, size_t Size) {
  std::memcpy(Room(Size), Line, Size);
  FSize += Size;
  FRowEnds.push_back(FSize);
}

void TCsvRowBuffer::AddRow(const TColumns& Columns) {
  AddRow(Columns.Count(),
         [&Columns](int32_t k, std::string& Out) { Columns.At(k).AppendText(Out); });
}

void TCsvRowBuffer::AddRow(int32_t Count, const TFieldText& Text) {
  FLine.clear();
  AppendQuotedFields(FLine, Count, Text);
  FLine.append("\r\n", 2);
  std::memcpy(Room(FLine.size()), FLine.data(), FLine.size());
  FSize += FLine.size();
  FRowEnds.push_back(FSize);
}

void TCsvRowBuffer::AddRow(const TColumns& Columns, const int32_t* Order, int32_t Count) {
  AddRow(Count,
         [&Columns, Order](int32_t k, std::string& Out) { Columns.At(Order[k]).AppendText(Out); });
}

void TCsvWriter::Append(const char* Data, size_t Size) {
  if (BufferSize - FUsed < Size) {
    WriteOut();
    if (Size >= BufferSize) {
      if (!WriteAll(Data, Size)) {
        FFailed = true;
        RaiseWriteError(FError);
      }
      return;
    }
  }
  std::memcpy(FBuffer.get() + FUsed, Data, Size);
  FUsed += Size;
}

void TCsvWriter::WriteOut() {
  const bool Written = WriteAll(FBuffer.get(), FUsed);
  FUsed = 0;
  if (!Written) {
    FFailed = true;
    RaiseWriteError(FError);
  }
}

bool TCsvWriter::WriteAll(const char* Data, size_t Size) noexcept {
  while (Size > 0) {
    size_t Chunk = std::min(Size, FPiece);
    if (FLimit >= 0) Chunk = static_cast<size_t>(std::clamp<int64_t>(FLimit - FHanded, 0, Chunk));
    const ssize_t Count = Chunk == 0 ? 0 : ::write(FOutputFile, Data, Chunk);
    if (Count < 0 && errno == EINTR) continue;
    if (Count <= 0) {
      // A write that takes nothing without an error is the device being full.
      FError = Count < 0 ? errno : ENOSPC;
      return false;
    }
    Data += Count;
    Size -= static_cast<size_t>(Count);
    FHanded += Count;
  }
  return true;
}

bool TCsvWriter::CloseFile() noexcept {
  const int Result = ::close(FOutputFile);
  FOutputFile = -1;
  // Linux releases the descriptor even when close is interrupted; retrying could close another.
  if (Result == 0 || errno == EINTR) return true;
  if (FError == 0) FError = errno;
  return false;
}

}  // namespace marlow
