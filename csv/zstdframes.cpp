#include "csv/zstdframes.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>

#include "csv/decompress.h"
#include "csv/exception.h"
#include "csv/openfile.h"
#include "csv/workers.h"

namespace marlow {

namespace {

constexpr size_t InputBytes = size_t{128} << 10;
constexpr size_t DiscardBytes = size_t{128} << 10;
// A block holds at most this much, whatever its frame's window.
constexpr uint32_t MaxBlockBytes = uint32_t{128} << 10;
// Frames without a size that inflate to less than this are measured, whatever their ratio.
constexpr int64_t InflateAllowance = int64_t{16} << 20;

uint32_t Le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool IsSkippable(uint32_t Magic) {
  return (Magic & 0xFFFFFFF0U) == 0x184D2A50U;
}

constexpr uint32_t FrameMagic = 0xFD2FB528U;

// The file's bytes for the scan of its headers, read a stretch at a time: the headers of a
// frame's blocks lie a few KiB apart, and reading them through the mapping would fault in, and
// hold, every page of the file.
class TScanReader {
 public:
  explicit TScanReader(const TOpenFile& File) : FFile(&File), FBuffer(size_t{64} << 10) {}
  // Up to Count bytes at At, fewer only where the file ends.
  size_t Peek(int64_t At, unsigned char* Out, size_t Count) {
    if (At < FFrom || At + static_cast<int64_t>(Count) > FFrom + static_cast<int64_t>(FGot)) {
      FFrom = At;
      FGot = FFile->ReadRawAt(FBuffer.data(), FBuffer.size(), At);
    }
    const size_t n = std::min(Count, static_cast<size_t>(FFrom + static_cast<int64_t>(FGot) - At));
    std::memcpy(Out, FBuffer.data() + (At - FFrom), n);
    return n;
  }

 private:
  const TOpenFile* FFile;
  std::vector<char> FBuffer;
  int64_t FFrom = 0;
  size_t FGot = 0;
};

char* ThreadDiscard() {
  thread_local std::vector<char> Discard(DiscardBytes);
  return Discard.data();
}

}  // namespace

// A decompression under way in one frame: Text is the offset of the next byte it gives, Raw that
// of the next compressed byte it takes.
struct TZstdFrames::TState {
  ZSTD_DCtx* D;
  size_t Frame = 0;
  int64_t Raw = 0;
  int64_t Text = 0;
  bool Complete = false;  // the frame's last byte, checksum included, has been taken
  // Compressed bytes read. Not the file's mapping: with each thread faulting in its frames'
  // pages while others gave theirs back, the page table's lock took most of the time, and a
  // count on 15 threads ran 9 times slower than on one.
  std::vector<char> In;
  int64_t InFrom = 0;  // the file offset of In's first byte
  size_t InGot = 0;    // and how many it holds

  TState() : D(ZSTD_createDCtx()) {
    if (D == nullptr) throw Exception("Not enough memory to decompress");
  }
  ~TState() { ZSTD_freeDCtx(D); }
  TState(const TState&) = delete;
  TState& operator=(const TState&) = delete;

  void Begin(size_t k, const TFrame& F) {
    ZSTD_DCtx_reset(D, ZSTD_reset_session_only);
    Frame = k;
    Raw = F.Raw;
    Text = F.Text;
    Complete = false;
  }

  // The compressed bytes from Raw to the frame's end, or a stretch of them.
  std::pair<const char*, size_t> Input(const TOpenFile& File, int64_t End) {
    const int64_t Left = End - Raw;
    if (Left <= 0) return {nullptr, 0};
    // What the last read left unused is used first: a step that fills its output takes only
    // part of the stretch read.
    if (Raw < InFrom || Raw >= InFrom + static_cast<int64_t>(InGot)) {
      In.resize(InputBytes);
      const size_t Want = static_cast<size_t>(std::min<int64_t>(Left, InputBytes));
      InGot = File.ReadRawAt(In.data(), Want, Raw);
      InFrom = Raw;
      if (InGot < Want) File.RaiseReadError("the file was cut short while it was being read");
    }
    const int64_t Until = std::min(End, InFrom + static_cast<int64_t>(InGot));
    return {In.data() + (Raw - InFrom), static_cast<size_t>(Until - Raw)};
  }

  // Decompresses into Out[0..Room); the bytes given. Raises for data that is corrupt or cut
  // short.
  size_t Step(const TOpenFile& File, const TFrame& F, char* Out, size_t Room) {
    const auto [Bytes, Left] = Input(File, F.RawEnd);
    ZSTD_inBuffer Src{Bytes, Left, 0};
    ZSTD_outBuffer Dst{Out, Room, 0};
    const size_t r = ZSTD_decompressStream(D, &Dst, &Src);
    Raw += static_cast<int64_t>(Src.pos);
    if (ZSTD_isError(r)) throw Exception(CompressedCorrupt(Raw, ZSTD_getErrorName(r)));
    Text += static_cast<int64_t>(Dst.pos);
    if (r == 0) {
      Complete = true;
    } else if (Left == 0 && Dst.pos == 0) {
      throw Exception(CompressedEndsEarly(F.RawEnd));
    }
    return Dst.pos;
  }
};

TZstdFrames::TZstdFrames(const TOpenFile& File, int Threads, int64_t InflateLimit,
                         const TProgress& Progress)
    : FFile(&File), FParked(static_cast<size_t>(std::max(Threads, 1)) + 4) {
  Scan();
  Measure(std::max(Threads, 1), InflateLimit, Progress);
  if (FInflates) return;
  // Frames of no bytes hold nothing to read, and would stand at the same offset as the next.
  std::erase_if(FFrames, [](const TFrame& F) { return F.Size == 0; });
  int64_t Text = 0;
  for (TFrame& F : FFrames) {
    F.Text = Text;
    Text += F.Size;
  }
  FSize = Text;
  // pzstd's frames are all of one size but the last; files joined with cat have any: the
  // median serves both.
  if (FFrames.size() > 1) {
    std::vector<int64_t> Sizes;
    Sizes.reserve(FFrames.size());
    for (const TFrame& F : FFrames) Sizes.push_back(F.Size);
    std::nth_element(Sizes.begin(), Sizes.begin() + static_cast<ptrdiff_t>(Sizes.size() / 2),
                     Sizes.end());
    FGrain = Sizes[Sizes.size() / 2];
  }
  if (!FFailure.empty()) {
    // Past the data, bytes that cannot be read: a walk asks for them, and hears why. Two, for
    // the row index, which reads up to the last byte but one (the last begins no row).
    FFailAt = Text;
    FSize = Text + 2;
  }
}

TZstdFrames::~TZstdFrames() = default;

void TZstdFrames::Fail(std::string Message) {
  FFailure = std::move(Message);
}

void TZstdFrames::Scan() {
  const int64_t End = FFile->RawSize();
  TScanReader Reader(*FFile);
  int64_t At = 0;
  while (At < End) {
    unsigned char H[18] = {};  // the longest frame header
    const size_t Got = Reader.Peek(At, H, sizeof H);
    if (Got < 4) return Fail(CompressedEndsEarly(End));
    const uint32_t Magic = Le32(H);
    if (IsSkippable(Magic)) {
      if (Got < 8) return Fail(CompressedEndsEarly(End));
      const int64_t Next = At + 8 + int64_t{Le32(H + 4)};
      if (Next > End) return Fail(CompressedEndsEarly(End));
      At = Next;
      continue;
    }
    if (Magic != FrameMagic) return Fail(CompressedCorrupt(At, "Unknown frame descriptor"));
    if (Got < 5) return Fail(CompressedEndsEarly(End));
    const unsigned Descriptor = H[4];
    const bool Single = ((Descriptor >> 5) & 1U) != 0;
    const bool Checksum = ((Descriptor >> 2) & 1U) != 0;
    constexpr size_t DictBytes[] = {0, 1, 2, 4};
    const size_t SizeBytes[] = {Single ? size_t{1} : size_t{0}, 2, 4, 8};
    const size_t HeaderBytes =
        5 + (Single ? 0 : 1) + DictBytes[Descriptor & 3U] + SizeBytes[Descriptor >> 6];
    if (Got < HeaderBytes) return Fail(CompressedEndsEarly(End));
    const unsigned long long Content = ZSTD_getFrameContentSize(H, HeaderBytes);
    if (Content == ZSTD_CONTENTSIZE_ERROR || (Descriptor & 0x08U) != 0)
      return Fail(CompressedCorrupt(At, "Unsupported frame parameter"));
    // The blocks' headers say where the frame ends: 3 bytes each, then the block's bytes.
    int64_t p = At + static_cast<int64_t>(HeaderBytes);
    for (;;) {
      unsigned char B[3];
      if (Reader.Peek(p, B, 3) < 3) {
        p = End + 1;
        break;
      }
      const uint32_t Header = uint32_t{B[0]} | uint32_t{B[1]} << 8 | uint32_t{B[2]} << 16;
      const uint32_t Type = (Header >> 1) & 3U;
      const uint32_t Bytes = Header >> 3;
      if (Type == 3 || Bytes > MaxBlockBytes)
        return Fail(CompressedCorrupt(p, Type == 3 ? "Block type reserved" : "Block too large"));
      p += 3 + (Type == 1 ? 1 : int64_t{Bytes});
      if ((Header & 1U) != 0) break;
    }
    if (Checksum) p += 4;
    const bool Sized = Content != ZSTD_CONTENTSIZE_UNKNOWN;
    if (!Sized) FUnsized.push_back(FFrames.size());
    FFrames.push_back(TFrame{At, std::min(p, End), 0, Sized ? static_cast<int64_t>(Content) : 0});
    // A frame cut short is the last: reading it fails where its bytes run out.
    if (p > End) return;
    At = p;
  }
}

void TZstdFrames::Measure(int Threads, int64_t InflateLimit, const TProgress& Progress) {
  if (FUnsized.empty()) return;
  struct TOutcome {
    int64_t Size = 0;
    std::string Failure;
  };
  std::vector<TOutcome> Outcomes(FUnsized.size());
  int64_t Total = 0;
  for (const size_t k : FUnsized) Total += FFrames[k].RawEnd - FFrames[k].Raw;
  std::atomic<int64_t> Done{0};
  std::atomic<size_t> Next{0};
  std::atomic<bool> Stop{false};
  std::atomic<bool> Inflated{false};
  auto Work = [&] {
    try {
      TState S;
      char* const Discard = ThreadDiscard();
      for (size_t j = Next++; j < FUnsized.size() && !Stop; j = Next++) {
        TFrame F = FFrames[FUnsized[j]];
        F.Text = 0;
        const int64_t Limit = InflateLimit * (F.RawEnd - F.Raw) + InflateAllowance;
        S.Begin(FUnsized[j], F);
        try {
          while (!S.Complete && !Stop) {
            const int64_t Before = S.Raw;
            S.Step(*FFile, F, Discard, DiscardBytes);
            Done.fetch_add(S.Raw - Before, std::memory_order_relaxed);
            if (S.Text > Limit) {
              Inflated = true;
              Stop = true;
            }
          }
        } catch (const Exception& e) {
          Outcomes[j].Failure = e.Message();
        }
        Outcomes[j].Size = S.Text;
      }
    } catch (...) {
      // No memory for a decompression: the file is read as a stream, if at all.
      Inflated = true;
      Stop = true;
    }
  };
  const int n = static_cast<int>(
      std::clamp<size_t>(static_cast<size_t>(Threads), 1, std::max<size_t>(FUnsized.size(), 1)));
  // With progress to tell, the calling thread tells it rather than measuring: a frame of its
  // own could keep it from the user for as long as that frame takes.
  std::mutex Lock;
  std::condition_variable Finished;
  const int Workers = Progress ? n : n - 1;
  int Running = Workers;
  auto Worker = [&] {
    Work();
    const std::lock_guard<std::mutex> Hold(Lock);
    if (--Running == 0) Finished.notify_one();
  };
  std::vector<TWorkerThread> Pool;
  Pool.reserve(static_cast<size_t>(Workers));
  for (int t = 0; t < Workers; ++t) Pool.emplace_back(Worker);
  bool Cancelled = false;
  if (!Progress) {
    Work();
  } else {
    // Told at least once, the last time when all is done.
    for (bool More = true; More;) {
      {
        std::unique_lock<std::mutex> Hold(Lock);
        Finished.wait_for(Hold, std::chrono::milliseconds(50), [&] { return Running == 0; });
        More = Running > 0;
      }
      if (!Cancelled && !Progress(Done.load(std::memory_order_relaxed), Total)) {
        Cancelled = true;
        Stop = true;
      }
    }
  }
  for (TWorkerThread& T : Pool) T.Join();
  if (Cancelled) throw ECancelled("Opening cancelled");
  FInflates = Inflated;
  if (FInflates) return;
  for (size_t j = 0; j < FUnsized.size(); ++j) {
    TFrame& F = FFrames[FUnsized[j]];
    F.Size = Outcomes[j].Size;
    if (Outcomes[j].Failure.empty()) continue;
    // The first failure in the file ends the table, as one pass from the start would meet it.
    FFrames.resize(FUnsized[j] + 1);
    FFailure = Outcomes[j].Failure;
    break;
  }
  FUnsized.clear();
}

int64_t TZstdFrames::Grain() const {
  return FGrain;
}

std::unique_ptr<TZstdFrames::TState> TZstdFrames::TakeState(size_t Frame, int64_t Offset) const {
  // The one that stands nearest before Offset in its frame, or right at it: reads one after
  // another on a thread go on where the last one stopped.
  std::unique_ptr<TState> S = FParked.Take(
      [&](const TState& P) { return P.Text <= Offset && (P.Frame == Frame || P.Text == Offset); },
      [](const TState& P) { return P.Text; });
  if (S) return S;
  // None: a new one, rather than one parked, which another thread's next read may go on with.
  S = std::make_unique<TState>();
  S->Begin(Frame, FFrames[Frame]);
  return S;
}

size_t TZstdFrames::ReadAt(char* Target, size_t Count, int64_t Offset) const {
  if (Offset >= FSize || Count == 0) return 0;
  if (FFailAt >= 0 && Offset >= FFailAt) throw Exception(FFailure);
  const int64_t Want =
      std::min(Offset + static_cast<int64_t>(Count), FFailAt >= 0 ? FFailAt : FSize);
  const auto It = std::upper_bound(FFrames.begin(), FFrames.end(), Offset,
                                   [](int64_t o, const TFrame& F) { return o < F.Text; });
  const auto Frame = static_cast<size_t>(It - FFrames.begin()) - 1;
  std::unique_ptr<TState> S = TakeState(Frame, Offset);
  size_t Done = 0;
  try {
    while (Offset + static_cast<int64_t>(Done) < Want) {
      if (S->Complete) {
        const TFrame& Ended = FFrames[S->Frame];
        // The frame's bytes are all given, or it is not the frame the table made of it.
        if (S->Text != Ended.Text + Ended.Size)
          throw Exception(
              CompressedCorrupt(S->Raw, "the frame does not hold the bytes its header gives"));
        S->Begin(S->Frame + 1, FFrames[S->Frame + 1]);
      }
      const TFrame& F = FFrames[S->Frame];
      if (S->Text < Offset) {
        // Before the offset wanted: decompressed and passed over.
        const auto Room = static_cast<size_t>(
            std::min<int64_t>(static_cast<int64_t>(DiscardBytes), Offset - S->Text));
        S->Step(*FFile, F, ThreadDiscard(), Room);
      } else {
        const auto Room = static_cast<size_t>(Want - S->Text);
        Done += S->Step(*FFile, F, Target + Done, Room);
      }
      if (S->Text > F.Text + F.Size)
        throw Exception(
            CompressedCorrupt(S->Raw, "the frame does not hold the bytes its header gives"));
    }
  } catch (const Exception&) {
    // The bytes before the failure are handed on; a read at the place it failed raises it.
    if (Done > 0) return Done;
    throw;
  }
  FParked.Park(std::move(S));
  return Done;
}

}  // namespace marlow
