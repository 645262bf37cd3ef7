#pragma once
// The pieces of a line sort's merges: a spilled run and its lines read back, their keys cut
// again, and the merge of sorted sources, cut into ranges at sampled records, on all cores.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "csv/codepage.h"
#include "csv/csvreader.h"
#include "csv/exception.h"
#include "engine/linesort.h"
#include "engine/recordreader.h"
#include "engine/sortmerge.h"
#include "engine/sortrecord.h"
#include "engine/tempfile.h"

namespace marlow {

// A run spilled: the lines of its records in order, each after its length, sorted by the
// choice of numbers or text made when it was written. Its ranges lie in the sort's files, one a
// worker, each written by its worker alone: writes to one file from several threads take turns
// in the kernel, and spin there.
struct TLineSorter::TRun {
  struct TSegment {
    int64_t Place;  // where the range begins in the run
    size_t File;
    int64_t Offset;  // and in its file
  };
  const std::vector<std::unique_ptr<TTempFile>>* Files = nullptr;
  std::vector<TSegment> Segments;  // in the run's order
  int64_t Bytes = 0;
  int64_t Count = 0;
  std::vector<uint8_t> Numeric;
  TRunSamples Samples;  // the keys of every RunStride-th record, and their places

  void ReadAt(char* Target, size_t Count, int64_t Place) const {
    Across(Count, Place, [&](const TTempFile& File, size_t Done, size_t n, int64_t Offset) {
      File.ReadAt(Target + Done, n, Offset);
    });
  }
  void WriteAt(const char* Data, size_t Count, int64_t Place) const {
    Across(Count, Place, [&](TTempFile& File, size_t Done, size_t n, int64_t Offset) {
      File.WriteAt(Data + Done, n, Offset);
    });
  }

 private:
  // Do(File, Done, n, Offset) for each stretch of Count bytes from Place that one range holds.
  template <typename TDo>
  void Across(size_t Count, int64_t Place, TDo&& Do) const {
    size_t Done = 0;
    while (Done < Count) {
      const int64_t At = Place + static_cast<int64_t>(Done);
      // The last range that begins at or before At: empty ones before it begin there too.
      const auto Next = std::upper_bound(Segments.begin(), Segments.end(), At,
                                         [](int64_t p, const TSegment& s) { return p < s.Place; });
      const TSegment& In = *(Next - 1);
      const int64_t End = Next == Segments.end() ? Bytes : Next->Place;
      const auto n =
          static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(Count - Done), End - At));
      if (n == 0) throw Exception("A sort's run was read past its end");
      Do(*(*Files)[In.File], Done, n, In.Offset + (At - In.Place));
      Done += n;
    }
  }
};

namespace linesort {

using namespace sortrecord;

// A run keeps a copy of the keys of every RunStride-th of its records, for the merge to cut it
// into ranges: the bytes between two samples are read to find a cut, so they are kept few.
inline constexpr size_t RunStride = 128;
// The parts in hand are cut at every PartStride-th entry, which costs no read.
inline constexpr int64_t PartStride = 256;
// A line in a run follows its length.
inline constexpr size_t LengthBytes = 4;
// A merge writes its run this many bytes at a time.
inline constexpr size_t WriteBytes = size_t{1} << 20;

// Bytes appended without the zeroing a vector's resize does first.
class TLineBuffer {
 public:
  void Clear() { FSize = 0; }
  size_t Size() const { return FSize; }
  const char* Data() const { return FData.get(); }
  void Append(const void* Bytes, size_t Count) {
    if (FSize + Count > FCapacity) {
      const size_t Capacity = std::max(FSize + Count, std::max(WriteBytes + 4096, 2 * FCapacity));
      auto Grown = std::make_unique_for_overwrite<char[]>(Capacity);
      if (FSize > 0) std::memcpy(Grown.get(), FData.get(), FSize);
      FData = std::move(Grown);
      FCapacity = Capacity;
    }
    std::memcpy(FData.get() + FSize, Bytes, Count);
    FSize += Count;
  }

 private:
  std::unique_ptr<char[]> FData;
  size_t FSize = 0, FCapacity = 0;
};

// The keys of a line cut again, as the walk's workers found them: the fields cut by the file's
// rules (those up to the last key's), each key's text converted where its column converts.
class TKeyMaker {
 public:
  // Known: per key, whether its column is known to hold text, its cells then not read as numbers.
  TKeyMaker(const TCsvReader& Reader, const std::vector<TSortKey>& Keys,
            const TNumberFormat& Format, const std::vector<uint8_t>& Known)
      : FRecord(std::make_unique<TRecordReader>(Reader)),
        FDialect(Reader.Dialect()),
        FKeys(&Keys),
        FFormat(&Format),
        FKnown(&Known) {
    for (const TSortKey& k : Keys) FLimit = std::max(FLimit, k.Column + 1);
  }
  // Appends to Out the record of Line's keys (Readable as TRecordReader::CutHeld's), numbered
  // Row, with the line after them when WithLine says so.
  void Append(std::string_view Line, const char* Readable, int64_t Row, TSortRecords& Out,
              bool WithLine) {
    FRecord->CutHeld(Line.data(), Line.data() + Line.size(), Readable, FLimit);
    const TCSVDataRec& Fields = FRecord->Row();
    const TColumns& Columns = FRecord->Columns();
    Out.AddKeys(
        Row, 0, *FKeys, *FFormat,
        [&](int32_t Column, std::string& Scratch) -> std::string_view {
          const TCsvDataItem& Field = Fields.Fields[static_cast<size_t>(Column)];
          const TColumnItem& Item = Columns.At(Column);
          if (Item.EnableCodeConvert()) {
            Scratch.clear();
            AppendConvertedText(Scratch, Field, Item.SourceEncoding(), Item.DestEncoding());
            return Scratch;
          }
          return FDialect.Text(Field);
        },
        WithLine ? Line : std::string_view(), FKnown);
  }

 private:
  std::unique_ptr<TRecordReader> FRecord;
  TDialect FDialect;
  const std::vector<TSortKey>* FKeys;
  const TNumberFormat* FFormat;
  const std::vector<uint8_t>* FKnown;
  int32_t FLimit = 1;
};

// Reads a run's lines in order, From..To of its bytes, through a buffer of its own that keeps
// the slack a cut may read past a line.
class TLineReader {
 public:
  TLineReader() = default;
  TLineReader(const TLineSorter::TRun& Run, int64_t From, int64_t To, size_t BufferBytes) {
    Reset(Run, From, To, BufferBytes);
  }
  // Reads From..To of Run from now on, through a buffer of about BufferBytes, or less when the
  // stretch is shorter; a buffer the reader has already is kept.
  void Reset(const TLineSorter::TRun& Run, int64_t From, int64_t To, size_t BufferBytes) {
    FRun = &Run;
    FTo = To;
    FRead = From;
    FAt = FEnd = 0;
    const size_t Wanted =
        std::max<size_t>(std::min<size_t>(BufferBytes, static_cast<size_t>(To - From)), 4096);
    if (FBuffer.size() < Wanted + BufferSlack) FBuffer.resize(Wanted + BufferSlack);
    Fill();
  }
  bool AtEnd() const { return !FHas; }
  std::string_view Line() const {
    return std::string_view(FBuffer.data() + FAt + LengthBytes,
                            Load<uint32_t>(FBuffer.data() + FAt));
  }
  const char* Readable() const {
    const std::string_view L = Line();
    return L.data() + L.size() + BufferSlack;
  }
  // Where the current line's record begins in the run.
  int64_t Place() const { return FRead - static_cast<int64_t>(FEnd - FAt); }
  void Next() {
    FAt += LengthBytes + Load<uint32_t>(FBuffer.data() + FAt);
    Fill();
  }

 private:
  size_t Room() const { return FBuffer.size() - BufferSlack; }
  bool Whole() const {
    return FAt + LengthBytes <= FEnd &&
           FAt + LengthBytes + Load<uint32_t>(FBuffer.data() + FAt) <= FEnd;
  }
  // Makes the next record whole in the buffer.
  void Fill() {
    if ((FHas = Whole())) return;
    const size_t Left = FEnd - FAt;
    std::memmove(FBuffer.data(), FBuffer.data() + FAt, Left);
    FAt = 0;
    FEnd = Left;
    for (;;) {
      if (FEnd >= LengthBytes) {
        const size_t Size = LengthBytes + Load<uint32_t>(FBuffer.data());
        if (Size <= FEnd) break;
        if (Size > Room()) FBuffer.resize(Size + BufferSlack);
      }
      if (FRead >= FTo) break;
      const auto Want =
          static_cast<size_t>(std::min<int64_t>(FTo - FRead, static_cast<int64_t>(Room() - FEnd)));
      FRun->ReadAt(FBuffer.data() + FEnd, Want, FRead);
      FRead += static_cast<int64_t>(Want);
      FEnd += Want;
    }
    FHas = Whole();
  }

  const TLineSorter::TRun* FRun = nullptr;
  int64_t FTo = 0;
  int64_t FRead = 0;
  std::vector<char> FBuffer;
  size_t FAt = 0, FEnd = 0;
  bool FHas = false;
};

// Copies the keys of Record (its first KeyBytes bytes) to Samples, as a record of its own.
inline void AddSample(TRunSamples& Samples, const char* Record, size_t KeyBytes, int64_t Place) {
  Samples.Starts.push_back(Samples.Bytes.size());
  Samples.Bytes.insert(Samples.Bytes.end(), Record, Record + KeyBytes);
  const auto Size = static_cast<uint32_t>(KeyBytes);
  std::memcpy(Samples.Bytes.data() + Samples.Bytes.size() - KeyBytes + 16, &Size, 4);
  Samples.Places.push_back(Place);
}

}  // namespace linesort

// One sorted source of a merge: a part in hand, its records whole, or a run. A place in it is an
// entry's index or a record's byte in the run. Sources are given in file order, so that between
// equal keys the earlier source's rows come first.
struct TLineSorter::TSource {
  TSortEntry* Entries = nullptr;
  int64_t Count = 0;
  const TRun* Run = nullptr;
  int64_t End() const { return Run != nullptr ? Run->Bytes : Count; }
};

namespace linesort {

using TSource = TLineSorter::TSource;

// The order of the merges: by the keys, then by source and place, which is file order.
struct TMergeOrder {
  const TOrder* Order;
  const TRecordLess* Less;
  // Whether record a (prefix pa) of source sa comes before b of sb, the sources not the same.
  bool Before(uint64_t pa, const char* a, size_t sa, uint64_t pb, const char* b, size_t sb) const {
    if (pa != pb) return pa < pb;
    if (Less->Decides(pa)) return sa < sb;
    const int c = Order->CompareKeys(a, b);
    return c != 0 ? c < 0 : sa < sb;
  }
};

// Where a merge's range begins: a record of a source, at its place there.
struct TSplitter {
  const char* Record;
  uint64_t Prefix;
  size_t Source;
  int64_t Place;
};

// A source's stretch in one range.
class TCursor {
 public:
  // Source's records From..To from now on; a run's read through a buffer of about BufferBytes,
  // kept from one stretch to the next.
  void Reset(const TSource& Source, int64_t From, int64_t To, size_t Keys, TKeyMaker& Maker,
             size_t BufferBytes) {
    FKeys = Keys;
    FMaker = &Maker;
    FInRun = Source.Run != nullptr;
    FAt = FEnd = nullptr;
    if (!FInRun) {
      FAt = Source.Entries + From;
      FEnd = Source.Entries + To;
      return;
    }
    FReader.Reset(*Source.Run, From, To, BufferBytes);
    Make();
  }
  // The current record's keys, null past the last.
  const char* Record() const {
    if (FInRun) return FReader.AtEnd() ? nullptr : FKey.Data().data();
    return FAt < FEnd ? FAt->Record : nullptr;
  }
  std::string_view Line() const { return FInRun ? FReader.Line() : LineOf(FAt->Record, FKeys); }
  const char* Readable() const {
    if (FInRun) return FReader.Readable();
    const std::string_view L = Line();
    return L.data() + L.size() + BufferSlack;
  }
  // The bytes of Record that are its head and keys.
  size_t KeyBytes() const {
    if (FInRun) return SizeOf(FKey.Data().data());
    return SizeOf(FAt->Record) - LineOf(FAt->Record, FKeys).size();
  }
  // The current record's prefix.
  uint64_t Prefix(const TOrder& Order) const {
    return FInRun ? Order.Prefix(FKey.Data().data()) : FAt->Prefix;
  }
  bool Next() {
    if (FInRun) {
      FReader.Next();
      Make();
      return !FReader.AtEnd();
    }
    // The records of a part lie all over memory in its order: those a few entries on are asked
    // for now, so that they are in the cache when their turn comes.
    if (FAt + Ahead < FEnd) {
      __builtin_prefetch(FAt[Ahead].Record);
      __builtin_prefetch(FAt[Ahead].Record + 64);
    }
    return ++FAt < FEnd;
  }

 private:
  void Make() {
    if (FReader.AtEnd()) return;
    FKey.Clear();
    FMaker->Append(FReader.Line(), FReader.Readable(), 0, FKey, false);
  }
  static constexpr ptrdiff_t Ahead = 16;
  size_t FKeys = 0;
  TKeyMaker* FMaker = nullptr;
  bool FInRun = false;
  const TSortEntry* FAt = nullptr;
  const TSortEntry* FEnd = nullptr;
  TLineReader FReader;
  TSortRecords FKey;
};

// The ranges of a merge of Sources: Cuts[k * Sources + s] is where range k begins in source s.
struct TRangePlan {
  int64_t Ranges = 0;
  std::vector<int64_t> Cuts;
};

// Cuts the sources into ranges of about RangeRows rows at records sampled from them, on all
// cores.
TRangePlan PlanRanges(const std::vector<TSource>& Sources, const TMergeOrder& Merge,
                      int64_t RangeRows, int Threads, std::vector<TKeyMaker>& Makers,
                      const std::atomic<bool>& Cancel);

// Merges range k of Plan, handing each record in order to Visit(Cursor); stops early when
// Cancel is set.
template <typename TVisit>
void MergeRange(const std::vector<TSource>& Sources, const TRangePlan& Plan, int64_t k,
                const TMergeOrder& Merge, size_t Keys, TKeyMaker& Maker, size_t BufferBytes,
                std::vector<TCursor>& Cursors, const std::atomic<bool>& Cancel, TVisit&& Visit) {
  const size_t S = Sources.size();
  Cursors.resize(S);
  for (size_t s = 0; s < S; ++s)
    Cursors[s].Reset(Sources[s], Plan.Cuts[static_cast<size_t>(k) * S + s],
                     Plan.Cuts[static_cast<size_t>(k + 1) * S + s], Keys, Maker, BufferBytes);
  // Each source's next record's prefix, kept beside the heap so that most steps compare it alone.
  std::vector<uint64_t> Heads(S);
  auto Before = [&](size_t a, size_t b) {
    return Merge.Before(Heads[a], Cursors[a].Record(), a, Heads[b], Cursors[b].Record(), b);
  };
  TMergeHeap<decltype(Before)> Heap(Before);
  for (size_t s = 0; s < S; ++s)
    if (Cursors[s].Record() != nullptr) {
      Heads[s] = Cursors[s].Prefix(*Merge.Order);
      Heap.Push(s);
    }
  for (int64_t n = 0; !Heap.Empty(); ++n) {
    if ((n & 4095) == 0 && Cancel.load(std::memory_order_relaxed)) return;
    const size_t s = Heap.Top();
    Visit(Cursors[s]);
    const bool More = Cursors[s].Next();
    if (More) Heads[s] = Cursors[s].Prefix(*Merge.Order);
    Heap.Replace(More);
  }
}

}  // namespace linesort

}  // namespace marlow
