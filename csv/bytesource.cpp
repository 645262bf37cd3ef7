#include "csv/bytesource.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "csv/exception.h"
#include "csv/openfile.h"
#include "csv/workers.h"

namespace marlow {

namespace {

// A checkpoint at most every so many bytes of the file: a read decodes at most this much it
// hands on none of, and the checkpoints of a 1 GiB file take 256 KiB.
constexpr int64_t CheckpointBytes = int64_t{64} << 10;

// What one thread's decoding needs, kept from read to read.
struct TScratch {
  std::vector<char> Raw;
  std::vector<char> Text;
  TScratch()
      : Raw(static_cast<size_t>(CheckpointBytes)),
        Text(TTextDecoder::MaxOutput(static_cast<size_t>(CheckpointBytes))) {}
};

TScratch& ThreadScratch() {
  thread_local TScratch Scratch;
  return Scratch;
}

// Want bytes of the file at At, read into Scratch; raises when the file ends before them. Read,
// not taken in place from the mapping: the pages a pass over the mapping faults in and gives
// back cost every core's page tables more than the copy, the file being read twice (to measure
// it at open, then by the walks).
const char* RawBytes(const TOpenFile& File, int64_t At, size_t Want, std::vector<char>& Scratch) {
  if (File.ReadRawAt(Scratch.data(), Want, At) < Want)
    File.RaiseReadError("the file was cut short while it was being read");
  return Scratch.data();
}

}  // namespace

TDecodedText::TDecodedText(const TOpenFile& File, TTextEncoding Encoding, int Threads, TSpans Cuts)
    : FFile(&File),
      FEncoding(std::move(Encoding)),
      FDecoder(MakeDecoder(FEncoding)),
      FCheckpointBytes(std::clamp<int64_t>(Cuts.Checkpoint, 1, CheckpointBytes)) {
  const int64_t SpanBytes = std::max<int64_t>(Cuts.Span, 1);
  const int64_t RawSize = File.RawSize();
  // The spans begin where a piece of text may: found near each nominal start.
  std::vector<int64_t> Starts{0};
  if (FEncoding.Sync != TEncodingSync::None) {
    std::vector<char> Near(static_cast<size_t>(CheckpointBytes));
    for (int64_t At = SpanBytes; At < RawSize; At += SpanBytes) {
      if (At <= Starts.back()) continue;
      const int64_t From = At - 1;
      const size_t Got = File.ReadRawAt(Near.data(), Near.size(), From);
      const size_t p = NextSyncPoint(FEncoding, Near.data(), Got, 1, From);
      if (p < Got) Starts.push_back(From + static_cast<int64_t>(p));
    }
  }
  Starts.push_back(RawSize);
  const size_t Spans = Starts.size() - 1;
  std::vector<std::vector<TCheckpoint>> Found(Spans);
  std::vector<std::exception_ptr> Failed(Spans);
  std::atomic<size_t> Next{0};
  auto Work = [&] {
    TScratch& S = ThreadScratch();
    const std::unique_ptr<TTextDecoder> Decoder = FDecoder->Clone();
    for (size_t k = Next++; k < Spans; k = Next++) {
      try {
        std::vector<TCheckpoint>& Marks = Found[k];
        int64_t Text = 0;
        Decoder->Reset();
        for (int64_t At = Starts[k]; At < Starts[k + 1];) {
          if (!Decoder->Pending()) Marks.push_back(TCheckpoint{At, Text});
          const auto Want = static_cast<size_t>(std::min(FCheckpointBytes, Starts[k + 1] - At));
          const size_t Got = Want;
          const char* Raw = RawBytes(File, At, Want, S.Raw);
          // A span ends where a character may begin: one unfinished there is no character.
          const bool Final = At + static_cast<int64_t>(Got) >= Starts[k + 1];
          Text += static_cast<int64_t>(Decoder->Measure(Raw, Got, S.Text.data(), Final, At));
          At += static_cast<int64_t>(Got);
        }
        Marks.push_back(TCheckpoint{Starts[k + 1], Text});
      } catch (...) {
        Failed[k] = std::current_exception();
      }
    }
  };
  const int n =
      static_cast<int>(std::clamp<size_t>(static_cast<size_t>(std::max(Threads, 1)), 1, Spans));
  RunTogether(n, [&Work](int) { Work(); });
  // The first failure in the file is the one told, as one pass from the start would meet it.
  for (const std::exception_ptr& E : Failed)
    if (E) std::rethrow_exception(E);
  int64_t Base = 0;
  for (std::vector<TCheckpoint>& Marks : Found) {
    for (size_t i = 0; i + 1 < Marks.size(); ++i)
      FCheckpoints.push_back(TCheckpoint{Marks[i].Raw, Base + Marks[i].Text});
    Base += Marks.back().Text;
  }
  if (FCheckpoints.empty()) FCheckpoints.push_back(TCheckpoint{0, 0});
  FSize = Base;
}

size_t TDecodedText::ReadAt(char* Target, size_t Count, int64_t Offset) const {
  if (Offset >= FSize || Count == 0) return 0;
  auto It = std::upper_bound(FCheckpoints.begin(), FCheckpoints.end(), Offset,
                             [](int64_t o, const TCheckpoint& c) { return o < c.Text; });
  const TCheckpoint& From = *(It - 1);
  TScratch& S = ThreadScratch();
  const std::unique_ptr<TTextDecoder> Decoder = FDecoder->Clone();
  const int64_t RawSize = FFile->RawSize();
  int64_t Raw = From.Raw;
  int64_t Text = From.Text;
  size_t Done = 0;
  const int64_t Want = Offset + static_cast<int64_t>(Count);
  while (Text < Want && Raw < RawSize) {
    const auto Take = static_cast<size_t>(std::min(CheckpointBytes, RawSize - Raw));
    const size_t Got = Take;
    const char* Bytes = RawBytes(*FFile, Raw, Take, S.Raw);
    const bool Final = Raw + static_cast<int64_t>(Got) >= RawSize;
    if (Text >= Offset && Count - Done >= TTextDecoder::MaxOutput(Got)) {
      // The whole piece is wanted and fits: decoded in place, not copied.
      const size_t Made = Decoder->Decode(Bytes, Got, Target + Done, Final, Raw);
      Done += Made;
      Text += static_cast<int64_t>(Made);
      Raw += static_cast<int64_t>(Got);
      continue;
    }
    const size_t Made = Decoder->Decode(Bytes, Got, S.Text.data(), Final, Raw);
    // The part of the decoded piece that falls in Offset..Want.
    const int64_t Begin = std::max(Text, Offset + static_cast<int64_t>(Done));
    const int64_t End = std::min(Text + static_cast<int64_t>(Made), Want);
    if (End > Begin) {
      std::memcpy(Target + Done, S.Text.data() + (Begin - Text), static_cast<size_t>(End - Begin));
      Done += static_cast<size_t>(End - Begin);
    }
    Text += static_cast<int64_t>(Made);
    Raw += static_cast<int64_t>(Got);
  }
  return Done;
}

TDecodedStream::TDecodedStream(const TOpenFile& File, std::optional<TTextEncoding> Encoding)
    : FFile(&File), FEncoding(std::move(Encoding)) {}

std::string TDecodedStream::EncodingName() const {
  if (!FEncoding) return {};
  return FWhy.empty() ? FEncoding->Name : FEncoding->Name + " (" + FWhy + ")";
}

size_t TDecodedStream::ReadSome(char* Target, size_t Count) const {
  if (FDecompressor) return FDecompressor->Read(Target, Count);
  // A regular file read in order, as one is copied to be paged, is read where the last read
  // stopped; a stream is read where it stands, whatever the offset.
  const size_t n = FFile->ReadRawAt(Target, Count, FRawRead);
  FRawRead += static_cast<int64_t>(n);
  return n;
}

void TDecodedStream::Choose() const {
  // The first stretch of the stream is read before anything is handed on, so that the
  // compression and the encoding can be chosen from it.
  auto ReadStart = [this] {
    FRaw.resize(size_t{1} << 20);
    size_t Got = 0;
    FEnded = false;
    while (Got < FRaw.size()) {
      const size_t n = ReadSome(FRaw.data() + Got, FRaw.size() - Got);
      if (n == 0) {
        FEnded = true;
        break;
      }
      Got += n;
    }
    FRaw.resize(Got);
  };
  ReadStart();
  if (const TCompression Kind = CompressionOf(FRaw); Kind != TCompression::None) {
    FDecompressor = TDecompressor::MakeAhead(Kind, *FFile, std::move(FRaw));
    FRaw = std::string();
    ReadStart();
  }
  if (!FEncoding) FEncoding = DetectEncoding(FRaw, FEnded, FWhy);
  if (!FEncoding->IsUtf8()) FDecoder = MakeDecoder(*FEncoding);
}

size_t TDecodedStream::ReadAt(char* Target, size_t Count, int64_t /*Offset*/) const {
  if (!FChosen) {
    FChosen = true;
    Choose();
  }
  size_t Done = 0;
  while (Done < Count) {
    if (FPendingFrom < FPending.size()) {
      const size_t n = std::min(Count - Done, FPending.size() - FPendingFrom);
      std::memcpy(Target + Done, FPending.data() + FPendingFrom, n);
      FPendingFrom += n;
      Done += n;
      continue;
    }
    if (FRaw.empty()) {
      if (FEnded) break;
      FRaw.resize(size_t{1} << 20);
      const size_t n = ReadSome(FRaw.data(), FRaw.size());
      FRaw.resize(n);
      if (n == 0) FEnded = true;
      if (n == 0 && !FDecoder) break;
    }
    FPending.clear();
    FPendingFrom = 0;
    if (FDecoder) {
      FPending.resize(TTextDecoder::MaxOutput(FRaw.size()));
      FPending.resize(
          FDecoder->Decode(FRaw.data(), FRaw.size(), FPending.data(), FEnded, FRawOffset));
    } else {
      FPending.swap(FRaw);
    }
    FRawOffset += static_cast<int64_t>(FDecoder ? FRaw.size() : FPending.size());
    FRaw.clear();
    if (FPending.empty() && FEnded) break;
  }
  return Done;
}

}  // namespace marlow
