#include "engine/sortmerge.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "engine/orderedfor.h"

namespace marlow {

using namespace sortrecord;

namespace {

// A range holds about this many rows: few enough that the ranges in hand stay small, enough
// that cutting the sources costs little beside merging them.
constexpr int64_t RangeRows = 65536;

// Reads a run's records in order, From..To of its bytes, through a buffer of its own.
class TRunReader {
 public:
  TRunReader(const TTempFile& File, int64_t From, int64_t To, size_t BufferBytes)
      : FFile(&File), FBytes(To), FRead(From), FBuffer(std::max<size_t>(BufferBytes, 4096)) {
    Fill();
  }
  // The current record, null past the last.
  const char* Record() const { return FAt < FEnd ? FBuffer.data() + FAt : nullptr; }
  // Where the current record begins in the run.
  int64_t Place() const { return FRead - static_cast<int64_t>(FEnd - FAt); }
  bool Next() {
    FAt += SizeOf(FBuffer.data() + FAt);
    Fill();
    return FAt < FEnd;
  }

 private:
  // Makes the next record whole in the buffer.
  void Fill() {
    if (FAt + HeadBytes <= FEnd && FAt + SizeOf(FBuffer.data() + FAt) <= FEnd) return;
    const size_t Left = FEnd - FAt;
    std::memmove(FBuffer.data(), FBuffer.data() + FAt, Left);
    FAt = 0;
    FEnd = Left;
    for (;;) {
      if (FEnd >= HeadBytes) {
        const uint32_t Size = SizeOf(FBuffer.data());
        if (Size <= FEnd) return;
        if (Size > FBuffer.size()) FBuffer.resize(Size);
      }
      if (FRead >= FBytes) return;
      const auto Want = static_cast<size_t>(
          std::min<int64_t>(FBytes - FRead, static_cast<int64_t>(FBuffer.size() - FEnd)));
      FFile->ReadAt(FBuffer.data() + FEnd, Want, FRead);
      FRead += static_cast<int64_t>(Want);
      FEnd += Want;
    }
  }

  const TTempFile* FFile;
  int64_t FBytes;
  int64_t FRead;
  std::vector<char> FBuffer;
  size_t FAt = 0, FEnd = 0;
};

// A source's stretch in one range: entries in hand, or a run's bytes.
class TMergeCursor {
 public:
  TMergeCursor(const TSortEntry* From, const TSortEntry* To) : FAt(From), FEnd(To) {}
  TMergeCursor(const TTempFile& File, int64_t From, int64_t To, size_t BufferBytes) {
    if (From < To) FReader.emplace(File, From, To, BufferBytes);
  }
  const char* Record() const {
    if (FReader) return FReader->Record();
    return FAt < FEnd ? FAt->Record : nullptr;
  }
  bool Next() {
    if (FReader) return FReader->Next();
    return ++FAt < FEnd;
  }

 private:
  const TSortEntry* FAt = nullptr;
  const TSortEntry* FEnd = nullptr;
  std::optional<TRunReader> FReader;
};

// Where source Source is cut before Splitter: the first of its records that does not come
// before it, as an entry's index in hand or a place in the run.
int64_t CutBefore(const TMergeSource& Source, const char* Splitter, const TRecordLess& Less,
                  size_t BufferBytes) {
  if (Source.File == nullptr) {
    const TSortEntry* const End = Source.Entries + Source.Count;
    return std::partition_point(Source.Entries, End,
                                [&](const TSortEntry& e) { return Less(e.Record, Splitter); }) -
           Source.Entries;
  }
  // The last sample before the splitter, and on from it, record by record, at most a stride.
  const TRunSamples& Samples = *Source.Samples;
  size_t Low = 0, High = Samples.Count();
  while (Low < High) {
    const size_t Mid = Low + (High - Low) / 2;
    if (Less(Samples.Record(Mid), Splitter))
      Low = Mid + 1;
    else
      High = Mid;
  }
  if (Low == 0) return 0;
  TRunReader Reader(*Source.File, Samples.Places[Low - 1], Source.Bytes,
                    std::min<size_t>(BufferBytes, size_t{64} << 10));
  while (Reader.Record() != nullptr && Less(Reader.Record(), Splitter)) Reader.Next();
  return Reader.Record() != nullptr ? Reader.Place() : Source.Bytes;
}

}  // namespace

void MergeInParallel(const std::vector<TMergeSource>& Sources, const TRecordLess& Less, int Threads,
                     size_t BufferBytes, TViewStore& Out, const std::atomic<bool>& Cancel,
                     TSortProgress& Progress) {
  int64_t Rows = 0;
  std::vector<const char*> Samples;
  for (const TMergeSource& Source : Sources) {
    Rows += Source.Count;
    if (Source.File == nullptr) {
      for (int64_t i = 0; i < Source.Count; i += static_cast<int64_t>(SampleStride))
        Samples.push_back(Source.Entries[i].Record);
    } else {
      for (size_t i = 0; i < Source.Samples->Count(); ++i)
        Samples.push_back(Source.Samples->Record(i));
    }
  }
  if (Rows == 0) return;
  std::sort(Samples.begin(), Samples.end(), Less);
  int64_t Ranges = (Rows + RangeRows - 1) / RangeRows;
  if (Threads > 1) Ranges = std::max<int64_t>(Ranges, int64_t{4} * Threads);
  Ranges = std::min(Ranges, static_cast<int64_t>(Samples.size()) + 1);
  // Range k begins at the splitter k - 1: the samples evenly apart.
  std::vector<const char*> Splitters;
  Splitters.reserve(static_cast<size_t>(Ranges - 1));
  for (int64_t k = 1; k < Ranges; ++k)
    Splitters.push_back(
        Samples[static_cast<size_t>(k * static_cast<int64_t>(Samples.size()) / Ranges)]);
  const TOrder& Order = Less.Order;
  OrderedParallelFor<std::vector<TViewEntry>>(
      Ranges, std::max(1, Threads),
      [&](int, int64_t k, std::vector<TViewEntry>& Merged) {
        Merged.clear();
        std::vector<TMergeCursor> Cursors;
        Cursors.reserve(Sources.size());
        for (const TMergeSource& Source : Sources) {
          const int64_t End = Source.File == nullptr ? Source.Count : Source.Bytes;
          const int64_t From =
              k == 0 ? 0
                     : CutBefore(Source, Splitters[static_cast<size_t>(k - 1)], Less, BufferBytes);
          const int64_t To = k + 1 == Ranges ? End
                                             : CutBefore(Source, Splitters[static_cast<size_t>(k)],
                                                         Less, BufferBytes);
          if (Source.File == nullptr)
            Cursors.emplace_back(Source.Entries + From, Source.Entries + To);
          else
            Cursors.emplace_back(*Source.File, From, To, BufferBytes);
        }
        // Each source's next record's prefix, kept beside the heap so that most steps compare it
        // alone; between equal keys the source decides as the row numbers would.
        std::vector<uint64_t> Heads(Cursors.size());
        auto Before = [&](size_t a, size_t b) {
          if (Heads[a] != Heads[b]) return Heads[a] < Heads[b];
          if (Less.Decides(Heads[a])) return a < b;
          return Order.Compare(Cursors[a].Record(), Cursors[b].Record()) < 0;
        };
        TMergeHeap<decltype(Before)> Heap(Before);
        for (size_t s = 0; s < Cursors.size(); ++s)
          if (Cursors[s].Record() != nullptr) {
            Heads[s] = Order.Prefix(Cursors[s].Record());
            Heap.Push(s);
          }
        for (int64_t n = 0; !Heap.Empty(); ++n) {
          if ((n & 4095) == 0 && Cancel.load(std::memory_order_relaxed)) return;
          const size_t s = Heap.Top();
          const char* const Record = Cursors[s].Record();
          Merged.push_back(TViewEntry{OffsetOf(Record), RowOf(Record)});
          const bool More = Cursors[s].Next();
          if (More) Heads[s] = Order.Prefix(Cursors[s].Record());
          Heap.Replace(More);
        }
      },
      [&](int64_t, std::vector<TViewEntry>& Merged) {
        if (Cancel.load(std::memory_order_relaxed)) return false;
        Out.Append(Merged.data(), Merged.size());
        Progress.RowsMerged.fetch_add(static_cast<int64_t>(Merged.size()),
                                      std::memory_order_relaxed);
        return true;
      });
}

}  // namespace marlow
