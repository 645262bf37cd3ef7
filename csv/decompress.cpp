#include "csv/decompress.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

#include "csv/exception.h"
#include "csv/openfile.h"
#include "csv/workers.h"

namespace marlow {

std::string CompressedEndsEarly(int64_t Offset) {
  return FormatMessage("The compressed file ends early at byte offset %s",
                       {std::to_string(Offset)});
}

std::string CompressedCorrupt(int64_t Offset, const std::string& Why) {
  return FormatMessage("The compressed file is corrupt at byte offset %s: %s",
                       {std::to_string(Offset), Why});
}

namespace {

constexpr size_t InputBytes = size_t{1} << 20;

[[noreturn]] void RaiseEndsEarly(int64_t Offset) {
  throw Exception(CompressedEndsEarly(Offset));
}

[[noreturn]] void RaiseCorrupt(int64_t Offset, const std::string& Why) {
  throw Exception(CompressedCorrupt(Offset, Why));
}

// The compressed bytes, a stretch at a time: what was read before the decompressor was made
// first, then the file from where it stands.
class TInput {
 public:
  TInput(const TOpenFile& File, std::string Start)
      : FFile(&File), FBuffer(std::max(InputBytes, Start.size())) {
    std::memcpy(FBuffer.data(), Start.data(), Start.size());
    FEnd = Start.size();
    FRead = static_cast<int64_t>(Start.size());
  }
  int64_t Read() const { return FRead.load(std::memory_order_relaxed); }
  // Refills when all is used; false at the end of the file.
  bool Fill() {
    if (FAt < FEnd) return true;
    if (FEnded) return false;
    FStartOffset += static_cast<int64_t>(FEnd);
    FAt = 0;
    FEnd = FFile->ReadRawAt(FBuffer.data(), FBuffer.size(), Read());
    FRead.fetch_add(static_cast<int64_t>(FEnd), std::memory_order_relaxed);
    FEnded = FEnd == 0;
    return FEnd > 0;
  }
  const char* Data() const { return FBuffer.data() + FAt; }
  size_t Left() const { return FEnd - FAt; }
  void Use(size_t n) { FAt += n; }
  // The file offset of the next byte not used.
  int64_t Offset() const { return FStartOffset + static_cast<int64_t>(FAt); }

 private:
  const TOpenFile* FFile;
  std::vector<char> FBuffer;
  size_t FAt = 0;
  size_t FEnd = 0;
  int64_t FStartOffset = 0;       // of FBuffer[0]
  std::atomic<int64_t> FRead{0};  // bytes of the file read
  bool FEnded = false;
};

class TGzip final : public TDecompressor {
 public:
  TGzip(const TOpenFile& File, std::string Start) : FIn(File, std::move(Start)) {
    // 15 + 32: a gzip or zlib header, told apart by the header itself.
    if (::inflateInit2(&FZ, 15 + 32) != Z_OK) throw Exception("Not enough memory to inflate");
  }
  ~TGzip() override { ::inflateEnd(&FZ); }
  TGzip(const TGzip&) = delete;
  TGzip& operator=(const TGzip&) = delete;

  size_t Read(char* Target, size_t Count) override {
    FZ.next_out = reinterpret_cast<Bytef*>(Target);
    FZ.avail_out = static_cast<uInt>(std::min<size_t>(Count, UINT32_MAX));
    while (FZ.avail_out > 0) {
      const bool More = FIn.Fill();
      // The data ends: whole after a member's end; inside one, what inflate still holds comes
      // out first, and then it is cut short.
      if (!More && !FInMember) break;
      if (!FInMember) {
        // A member begins: gzip writes them one after another, and reads them as one file.
        ::inflateReset(&FZ);
        FInMember = true;
      }
      FZ.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(FIn.Data()));
      FZ.avail_in = static_cast<uInt>(std::min<size_t>(FIn.Left(), UINT32_MAX));
      const uInt Before = FZ.avail_in;
      const uInt Room = FZ.avail_out;
      const int r = ::inflate(&FZ, Z_NO_FLUSH);
      FIn.Use(Before - FZ.avail_in);
      if (!More && r != Z_STREAM_END && FZ.avail_out == Room) RaiseEndsEarly(FIn.Offset());
      if (r == Z_STREAM_END) {
        FInMember = false;
      } else if (r == Z_DATA_ERROR || r == Z_NEED_DICT) {
        RaiseCorrupt(FIn.Offset(), FZ.msg != nullptr ? FZ.msg : "not deflate data");
      } else if (r == Z_MEM_ERROR) {
        throw Exception("Not enough memory to inflate");
      }
    }
    return Count - FZ.avail_out;
  }
  int64_t RawRead() const override { return FIn.Read(); }

 private:
  TInput FIn;
  z_stream FZ{};
  bool FInMember = false;
};

class TZstd final : public TDecompressor {
 public:
  TZstd(const TOpenFile& File, std::string Start)
      : FIn(File, std::move(Start)), FD(ZSTD_createDCtx()) {
    if (FD == nullptr) throw Exception("Not enough memory to decompress");
  }
  ~TZstd() override { ZSTD_freeDCtx(FD); }
  TZstd(const TZstd&) = delete;
  TZstd& operator=(const TZstd&) = delete;

  size_t Read(char* Target, size_t Count) override {
    ZSTD_outBuffer Out{Target, Count, 0};
    while (Out.pos < Out.size) {
      const bool More = FIn.Fill();
      if (!More && !FInFrame) break;
      ZSTD_inBuffer In{FIn.Data(), FIn.Left(), 0};
      const size_t Had = Out.pos;
      const size_t r = ZSTD_decompressStream(FD, &Out, &In);
      FIn.Use(In.pos);
      if (ZSTD_isError(r)) RaiseCorrupt(FIn.Offset(), ZSTD_getErrorName(r));
      if (!More && r != 0 && Out.pos == Had) RaiseEndsEarly(FIn.Offset());
      // 0: a frame has ended; the next bytes, if any, begin another.
      FInFrame = r != 0;
    }
    return Out.pos;
  }
  int64_t RawRead() const override { return FIn.Read(); }

 private:
  TInput FIn;
  ZSTD_DCtx* FD;
  bool FInFrame = false;
};

// Runs a decompressor on a thread of its own, at most Ahead stretches ahead of the reader: the
// memory stays bounded however far the data inflates. A failure is handed on where it happened,
// after the bytes before it.
class TAhead final : public TDecompressor {
 public:
  explicit TAhead(std::unique_ptr<TDecompressor> Inner) : FInner(std::move(Inner)) {
    FThread = TWorkerThread([this] { Produce(); });
  }
  ~TAhead() override {
    {
      const std::lock_guard<std::mutex> Lock(FMutex);
      FStop = true;
    }
    FChanged.notify_all();
    FThread.Join();
  }
  TAhead(const TAhead&) = delete;
  TAhead& operator=(const TAhead&) = delete;

  size_t Read(char* Target, size_t Count) override {
    size_t Done = 0;
    while (Done < Count) {
      if (FAt == FCurrent.Size) {
        std::unique_lock<std::mutex> Lock(FMutex);
        FChanged.wait(Lock, [this] { return !FReady.empty() || FEnded; });
        if (FReady.empty()) {
          if (FFailure) std::rethrow_exception(FFailure);
          break;
        }
        // The stretch read goes back to the producer, whose next stretch it becomes.
        if (FCurrent.Data != nullptr) FFree.push_back(std::move(FCurrent));
        FCurrent = std::move(FReady.front());
        FReady.pop_front();
        FAt = 0;
        Lock.unlock();
        FChanged.notify_all();
      }
      const size_t n = std::min(Count - Done, FCurrent.Size - FAt);
      std::memcpy(Target + Done, FCurrent.Data.get() + FAt, n);
      FAt += n;
      Done += n;
    }
    return Done;
  }
  int64_t RawRead() const override { return FInner->RawRead(); }

 private:
  static constexpr size_t Stretch = size_t{1} << 20;
  static constexpr size_t Ahead = 4;

  void Produce() {
    try {
      for (;;) {
        TStretch Block;
        {
          const std::lock_guard<std::mutex> Lock(FMutex);
          if (!FFree.empty()) {
            Block = std::move(FFree.back());
            FFree.pop_back();
          }
        }
        // Made once and used again: a stretch is not cleared, nor its pages faulted in, anew.
        if (Block.Data == nullptr) Block.Data = std::make_unique_for_overwrite<char[]>(Stretch);
        Block.Size = FInner->Read(Block.Data.get(), Stretch);
        std::unique_lock<std::mutex> Lock(FMutex);
        if (Block.Size == 0 || FStop) break;
        FReady.push_back(std::move(Block));
        FChanged.notify_all();
        FChanged.wait(Lock, [this] { return FReady.size() < Ahead || FStop; });
        if (FStop) break;
      }
    } catch (...) {
      const std::lock_guard<std::mutex> Lock(FMutex);
      FFailure = std::current_exception();
    }
    {
      const std::lock_guard<std::mutex> Lock(FMutex);
      FEnded = true;
    }
    FChanged.notify_all();
  }

  std::unique_ptr<TDecompressor> FInner;
  std::mutex FMutex;
  std::condition_variable FChanged;
  struct TStretch {
    std::unique_ptr<char[]> Data;
    size_t Size = 0;
  };
  std::deque<TStretch> FReady;  // inflated, not yet taken
  std::vector<TStretch> FFree;  // taken, for the producer to fill again
  std::exception_ptr FFailure;
  bool FEnded = false;
  bool FStop = false;
  TStretch FCurrent;  // the reader's stretch
  size_t FAt = 0;
  TWorkerThread FThread;  // last: it starts once everything it reads is made
};

}  // namespace

TCompression CompressionOf(std::string_view Start) {
  if (Start.size() >= 2 && Start[0] == '\x1F' && Start[1] == '\x8B') return TCompression::Gzip;
  if (Start.size() >= 4 && Start.substr(0, 4) == "\x28\xB5\x2F\xFD") return TCompression::Zstd;
  // pzstd begins its files with a skippable frame, whose magic is 50..5F 2A 4D 18.
  if (Start.size() >= 4 && (Start[0] & 0xF0) == 0x50 && Start.substr(1, 3) == "\x2A\x4D\x18")
    return TCompression::Zstd;
  return TCompression::None;
}

const char* CompressionName(TCompression Kind) {
  return Kind == TCompression::Gzip ? "gzip" : Kind == TCompression::Zstd ? "zstd" : "none";
}

std::unique_ptr<TDecompressor> TDecompressor::Make(TCompression Kind, const TOpenFile& File,
                                                   std::string Start) {
  if (Kind == TCompression::Gzip) return std::make_unique<TGzip>(File, std::move(Start));
  if (Kind == TCompression::Zstd) return std::make_unique<TZstd>(File, std::move(Start));
  return nullptr;
}

std::unique_ptr<TDecompressor> TDecompressor::MakeAhead(TCompression Kind, const TOpenFile& File,
                                                        std::string Start) {
  std::unique_ptr<TDecompressor> Inner = Make(Kind, File, std::move(Start));
  if (Inner == nullptr) return nullptr;
  return std::make_unique<TAhead>(std::move(Inner));
}

}  // namespace marlow
