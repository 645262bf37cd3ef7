#include "csv/gzipindex.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <thread>

#include "csv/decompress.h"
#include "csv/exception.h"
#include "csv/openfile.h"

namespace marlow {

namespace {

// How far back a deflate block may refer.
constexpr size_t WindowBytes = 32768;
constexpr size_t PassInputBytes = size_t{1} << 20;
constexpr size_t PassOutputBytes = size_t{1} << 20;
// The pass reports its progress at least every so much text.
constexpr int64_t TellBytes = int64_t{64} << 20;
// A read's input stretch: small, since many reads may be parked at once.
constexpr size_t ReadInputBytes = size_t{128} << 10;
constexpr size_t SkipBytes = size_t{256} << 10;
// A member's end after its deflate data: CRC-32 and length.
constexpr size_t TrailerBytes = 8;

[[noreturn]] void RaiseEndsEarly(int64_t Offset) {
  throw Exception(CompressedEndsEarly(Offset));
}

[[noreturn]] void RaiseCorrupt(int64_t Offset, const char* Why) {
  throw Exception(CompressedCorrupt(Offset, Why != nullptr ? Why : "not deflate data"));
}

[[noreturn]] void RaiseNoMemory() {
  throw Exception("Not enough memory to inflate");
}

Bytef* Bytes(char* p) {
  return reinterpret_cast<Bytef*>(p);
}

std::string Deflated(const char* Data, size_t Count) {
  uLongf Length = ::compressBound(static_cast<uLong>(Count));
  std::string Out(Length, '\0');
  if (::compress2(Bytes(Out.data()), &Length, reinterpret_cast<const Bytef*>(Data),
                  static_cast<uLong>(Count), 1) != Z_OK)
    RaiseNoMemory();
  Out.resize(Length);
  return Out;
}

// The window of a checkpoint, inflated into Target (WindowBytes of room); its length.
size_t InflateWindow(const std::string& Window, char* Target) {
  uLongf Length = WindowBytes;
  if (::uncompress(Bytes(Target), &Length, reinterpret_cast<const Bytef*>(Window.data()),
                   static_cast<uLong>(Window.size())) != Z_OK)
    throw Exception("The index of the compressed file is damaged");
  return Length;
}

// A z_stream that ends with its scope.
struct TZStream {
  z_stream Z{};
  bool Ready = false;
  TZStream() = default;
  ~TZStream() {
    if (Ready) ::inflateEnd(&Z);
  }
  TZStream(const TZStream&) = delete;
  TZStream& operator=(const TZStream&) = delete;
  // WindowBits as inflateInit2 takes them: -15 raw deflate, 15 + 16 gzip.
  void Reset(int WindowBits) {
    const int r = Ready ? ::inflateReset2(&Z, WindowBits) : ::inflateInit2(&Z, WindowBits);
    if (r != Z_OK) RaiseNoMemory();
    Ready = true;
  }
};

}  // namespace

TGzipIndex TGzipIndex::Build(const TOpenFile& File, const TSettings& Settings,
                             const TProgress& Progress) {
  TGzipIndex Index;
  int64_t Spacing = std::max<int64_t>(Settings.Spacing, 1);
  const size_t MaxCheckpoints = std::max<size_t>(Settings.MaxCheckpoints, 2);
  TZStream S;
  S.Reset(15 + 16);
  z_stream& Z = S.Z;
  std::vector<char> In(PassInputBytes);
  // The output, behind it the window it continues: moved down whenever it fills.
  std::vector<char> Out(WindowBytes + PassOutputBytes);
  size_t Filled = 0;
  int64_t Read = 0;        // the file's bytes read
  int64_t Text = 0;        // the text made
  int64_t MemberText = 0;  // where the member being inflated began in the text
  bool InMember = false;
  bool Ended = false;
  int64_t NextTell = TellBytes;
  for (;;) {
    if (Z.avail_in == 0 && !Ended) {
      const size_t Got = File.ReadRawAt(In.data(), In.size(), Read);
      Read += static_cast<int64_t>(Got);
      Z.next_in = Bytes(In.data());
      Z.avail_in = static_cast<uInt>(Got);
      Ended = Got == 0;
      if (Progress && !Progress(Read)) throw ECancelled("Indexing cancelled");
    }
    if (!InMember) {
      // The data ends after a whole member; else another member begins, as gzip reads them.
      if (Z.avail_in == 0) {
        if (Ended) break;
        continue;
      }
      ::inflateReset(&Z);
      InMember = true;
      MemberText = Text;
    }
    if (Filled == Out.size()) {
      std::memmove(Out.data(), Out.data() + Filled - WindowBytes, WindowBytes);
      Filled = WindowBytes;
    }
    Z.next_out = Bytes(Out.data() + Filled);
    Z.avail_out = static_cast<uInt>(Out.size() - Filled);
    const uInt Room = Z.avail_out;
    // Z_BLOCK: inflate stops at every block's end (and after a member's header), where a
    // checkpoint may be put.
    const int r = ::inflate(&Z, Z_BLOCK);
    const size_t Made = Room - Z.avail_out;
    Filled += Made;
    Text += static_cast<int64_t>(Made);
    const int64_t Offset = Read - static_cast<int64_t>(Z.avail_in);
    // A small file may inflate to terabytes: the pass answers to a cancel as its text grows,
    // not only as its input is read.
    if (Text >= NextTell) {
      NextTell = Text + TellBytes;
      if (Progress && !Progress(Offset)) throw ECancelled("Indexing cancelled");
    }
    if (r == Z_STREAM_END) {
      InMember = false;
      continue;
    }
    if (r == Z_DATA_ERROR || r == Z_NEED_DICT) RaiseCorrupt(Offset, Z.msg);
    if (r == Z_MEM_ERROR) RaiseNoMemory();
    if (r == Z_BUF_ERROR && Ended) RaiseEndsEarly(Read);
    const bool AtBlock = (Z.data_type & 128) != 0 && (Z.data_type & 64) == 0;
    if (!AtBlock) continue;
    if (!Index.FCheckpoints.empty() && Text - Index.FCheckpoints.back().Out < Spacing) continue;
    TGzipCheckpoint Mark;
    Mark.In = Offset;
    Mark.Bits = Z.data_type & 7;
    Mark.Out = Text;
    const auto Back = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(std::min(WindowBytes, Filled)), Text - MemberText));
    if (Back > 0) Mark.Window = Deflated(Out.data() + Filled - Back, Back);
    Index.FCheckpoints.push_back(std::move(Mark));
    if (Index.FCheckpoints.size() > MaxCheckpoints) {
      size_t Kept = 0;
      for (size_t i = 0; i < Index.FCheckpoints.size(); i += 2)
        Index.FCheckpoints[Kept++] = std::move(Index.FCheckpoints[i]);
      Index.FCheckpoints.resize(Kept);
      Spacing *= 2;
    }
  }
  Index.FTextSize = Text;
  return Index;
}

namespace {

// What ISA-L's failure codes mean, in the words zlib uses for them.
const char* IsalWhy(int Code) {
  switch (Code) {
    case ISAL_INVALID_BLOCK:
      return "invalid block";
    case ISAL_INVALID_SYMBOL:
      return "invalid code";
    case ISAL_INVALID_LOOKBACK:
      return "invalid distance too far back";
    case ISAL_INVALID_WRAPPER:
      return "incorrect header check";
    case ISAL_UNSUPPORTED_METHOD:
      return "unknown compression method";
    case ISAL_INCORRECT_CHECKSUM:
      return "incorrect data check";
    default:
      return "not deflate data";
  }
}

}  // namespace

// The reads inflate with ISA-L, three times zlib's speed here: from a checkpoint its bit
// buffer takes the bits of the byte before the block, and the window is its dictionary.
struct TGzipText::TInflater {
  inflate_state S{};
  int64_t Out = 0;   // the text offset of the next byte it makes
  int64_t Read = 0;  // the file offset of the next byte to read
  std::vector<char> Input = std::vector<char>(ReadInputBytes);
  bool InMember = true;
  bool Ended = false;  // the file's end is read

  void Start(const TOpenFile& File, const TGzipCheckpoint& From) {
    ::isal_inflate_init(&S);
    S.crc_flag = ISAL_DEFLATE;
    if (!From.Window.empty()) {
      thread_local std::vector<char> Window(WindowBytes);
      const size_t n = InflateWindow(From.Window, Window.data());
      if (::isal_inflate_set_dict(&S, reinterpret_cast<uint8_t*>(Window.data()),
                                  static_cast<uint32_t>(n)) != ISAL_DECOMP_OK)
        throw Exception("The index of the compressed file is damaged");
    }
    if (From.Bits > 0) {
      char Byte = 0;
      if (File.ReadRawAt(&Byte, 1, From.In - 1) != 1) RaiseEndsEarly(From.In - 1);
      S.read_in = static_cast<unsigned char>(Byte) >> (8 - From.Bits);
      S.read_in_length = From.Bits;
    }
    S.avail_in = 0;
    Out = From.Out;
    Read = From.In;
    InMember = true;
    Ended = false;
  }

  // Up to Want bytes of text; fewer only at its end.
  size_t Produce(const TOpenFile& File, char* Target, size_t Want) {
    S.next_out = reinterpret_cast<uint8_t*>(Target);
    S.avail_out = static_cast<uint32_t>(std::min<size_t>(Want, UINT_MAX));
    const uint32_t Room = S.avail_out;
    while (S.avail_out > 0) {
      if (S.avail_in == 0 && !Ended) {
        const size_t Got = File.ReadRawAt(Input.data(), Input.size(), Read);
        Read += static_cast<int64_t>(Got);
        S.next_in = reinterpret_cast<uint8_t*>(Input.data());
        S.avail_in = static_cast<uint32_t>(Got);
        Ended = Got == 0;
      }
      if (!InMember) {
        if (S.avail_in == 0) {
          if (Ended) break;
          continue;
        }
        // The next member is read whole, its header and trailer checked.
        ::isal_inflate_reset(&S);
        S.crc_flag = ISAL_GZIP;
        InMember = true;
      }
      const uint32_t Before = S.avail_out;
      const uint32_t Had = S.avail_in;
      const int r = ::isal_inflate(&S);
      if (r < 0) RaiseCorrupt(Read - static_cast<int64_t>(S.avail_in), IsalWhy(r));
      if (S.block_state == ISAL_BLOCK_FINISH) {
        // The member's end: the next one begins after the bytes used, less those its bit
        // buffer took ahead, and after the trailer a bare deflate stream leaves unread.
        const int64_t Next = Read - static_cast<int64_t>(S.avail_in) - S.read_in_length / 8 +
                             (S.crc_flag == ISAL_DEFLATE ? int64_t{TrailerBytes} : 0);
        if (Next > File.RawSize()) RaiseEndsEarly(File.RawSize());
        Read = Next;
        S.avail_in = 0;
        Ended = Next == File.RawSize();
        InMember = false;
        continue;
      }
      if (Ended && S.avail_in == 0 && S.avail_out == Before && Had == 0) RaiseEndsEarly(Read);
    }
    const size_t Made = Room - S.avail_out;
    Out += static_cast<int64_t>(Made);
    return Made;
  }
};

TGzipText::TGzipText(const TOpenFile& File, TGzipIndex Index)
    : FFile(&File),
      FIndex(std::move(Index)),
      FParked(std::max<size_t>(8, size_t{2} * std::thread::hardware_concurrency())) {}

TGzipText::~TGzipText() = default;

std::unique_ptr<TGzipText::TInflater> TGzipText::Take(int64_t Offset) const {
  const std::vector<TGzipCheckpoint>& Marks = FIndex.Checkpoints();
  const auto It = std::upper_bound(Marks.begin(), Marks.end(), Offset,
                                   [](int64_t o, const TGzipCheckpoint& c) { return o < c.Out; });
  const TGzipCheckpoint& From = *(It - 1);
  // A parked inflating that stands between the checkpoint and Offset has less to do.
  if (auto State =
          FParked.Take([&](const TInflater& p) { return p.Out <= Offset && p.Out >= From.Out; },
                       [](const TInflater& p) { return p.Out; }))
    return State;
  auto State = std::make_unique<TInflater>();
  State->Start(*FFile, From);
  return State;
}

int64_t TGzipText::Grain() const {
  // Every range inflates from the checkpoint before it, on average half a spacing it does not
  // walk: ranges of sixteen spacings keep that a few per cent, and a file still cuts into
  // enough of them for every core.
  const int64_t Size = FIndex.TextSize();
  const auto Marks = static_cast<int64_t>(std::max<size_t>(FIndex.Checkpoints().size(), 1));
  return std::min(16 * (Size / Marks), std::max<int64_t>(Size / 32, 1));
}

size_t TGzipText::ReadAt(char* Target, size_t Count, int64_t Offset) const {
  const int64_t Size = FIndex.TextSize();
  if (Offset < 0 || Offset >= Size || Count == 0 || FIndex.Checkpoints().empty()) return 0;
  Count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(Count), Size - Offset));
  std::unique_ptr<TInflater> State = Take(Offset);
  // The text between where it stands and Offset is made and let go.
  thread_local std::vector<char> Skipped(SkipBytes);
  while (State->Out < Offset) {
    const auto Want = static_cast<size_t>(
        std::min<int64_t>(Offset - State->Out, static_cast<int64_t>(SkipBytes)));
    if (State->Produce(*FFile, Skipped.data(), Want) == 0) return 0;
  }
  size_t Done = 0;
  while (Done < Count) {
    const size_t n = State->Produce(*FFile, Target + Done, Count - Done);
    if (n == 0) break;
    Done += n;
  }
  FParked.Park(std::move(State));
  return Done;
}

}  // namespace marlow
