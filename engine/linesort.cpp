#include "engine/linesort.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "csv/codepage.h"
#include "csv/csvreader.h"
#include "csv/csvwriter.h"
#include "csv/exception.h"
#include "csv/rows.h"
#include "engine/orderedfor.h"
#include "engine/recordreader.h"
#include "engine/sortmerge.h"
#include "engine/sortrecord.h"

namespace marlow {

using namespace sortrecord;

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

namespace {

// A run keeps a copy of the keys of every RunStride-th of its records, for the merge to cut it
// into ranges: the bytes between two samples are read to find a cut, so they are kept few.
constexpr size_t RunStride = 128;
// The parts in hand are cut at every PartStride-th entry, which costs no read.
constexpr int64_t PartStride = 256;
// A line in a run follows its length.
constexpr size_t LengthBytes = 4;
// A merge writes its run this many bytes at a time.
constexpr size_t WriteBytes = size_t{1} << 20;
// A spill's ranges hold about this many rows, few enough that its threads share the work.
constexpr int64_t SpillRangeRows = 65536;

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
void AddSample(TRunSamples& Samples, const char* Record, size_t KeyBytes, int64_t Place) {
  Samples.Starts.push_back(Samples.Bytes.size());
  Samples.Bytes.insert(Samples.Bytes.end(), Record, Record + KeyBytes);
  const auto Size = static_cast<uint32_t>(KeyBytes);
  std::memcpy(Samples.Bytes.data() + Samples.Bytes.size() - KeyBytes + 16, &Size, 4);
  Samples.Places.push_back(Place);
}

}  // namespace

// One sorted source of a merge: a part in hand, its records whole, or a run. A place in it is an
// entry's index or a record's byte in the run. Sources are given in file order, so that between
// equal keys the earlier source's rows come first.
struct TLineSorter::TSource {
  TSortEntry* Entries = nullptr;
  int64_t Count = 0;
  const TRun* Run = nullptr;
  int64_t End() const { return Run != nullptr ? Run->Bytes : Count; }
};

namespace {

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
                      const std::atomic<bool>& Cancel) {
  const TOrder& Order = *Merge.Order;
  int64_t Rows = 0;
  std::vector<TSplitter> Samples;
  for (size_t s = 0; s < Sources.size(); ++s) {
    const TSource& Source = Sources[s];
    Rows += Source.Run != nullptr ? Source.Run->Count : Source.Count;
    if (Source.Run == nullptr) {
      for (int64_t i = 0; i < Source.Count; i += PartStride)
        Samples.push_back(TSplitter{Source.Entries[i].Record, Source.Entries[i].Prefix, s, i});
    } else {
      const TRunSamples& Run = Source.Run->Samples;
      for (size_t i = 0; i < Run.Count(); ++i)
        Samples.push_back(TSplitter{Run.Record(i), Order.Prefix(Run.Record(i)), s, Run.Places[i]});
    }
  }
  TRangePlan Plan;
  const size_t S = Sources.size();
  Plan.Ranges = std::max<int64_t>(1, (Rows + RangeRows - 1) / RangeRows);
  if (Threads > 1) Plan.Ranges = std::max<int64_t>(Plan.Ranges, int64_t{4} * Threads);
  Plan.Ranges = std::min(Plan.Ranges, static_cast<int64_t>(Samples.size()) + 1);
  Plan.Cuts.assign(static_cast<size_t>(Plan.Ranges + 1) * S, 0);
  for (size_t s = 0; s < S; ++s)
    Plan.Cuts[static_cast<size_t>(Plan.Ranges) * S + s] = Sources[s].End();
  if (Plan.Ranges == 1) return Plan;
  auto SampleBefore = [&](const TSplitter& a, const TSplitter& b) {
    if (a.Source == b.Source) {
      if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
      const int c = Order.CompareKeys(a.Record, b.Record);
      return c != 0 ? c < 0 : a.Place < b.Place;
    }
    return Merge.Before(a.Prefix, a.Record, a.Source, b.Prefix, b.Record, b.Source);
  };
  std::sort(Samples.begin(), Samples.end(), SampleBefore);
  std::vector<TSplitter> Splitters;
  for (int64_t k = 1; k < Plan.Ranges; ++k)
    Splitters.push_back(
        Samples[static_cast<size_t>(k * static_cast<int64_t>(Samples.size()) / Plan.Ranges)]);
  // Where source s is cut before the splitter: its first record that does not come before it.
  auto CutBefore = [&](size_t s, const TSplitter& At, TKeyMaker& Maker, TSortRecords& Key) {
    if (s == At.Source) return At.Place;
    auto Before = [&](uint64_t Prefix, const char* Record) {
      return Merge.Before(Prefix, Record, s, At.Prefix, At.Record, At.Source);
    };
    const TSource& Source = Sources[s];
    if (Source.Run == nullptr) {
      const TSortEntry* const End = Source.Entries + Source.Count;
      return std::partition_point(static_cast<const TSortEntry*>(Source.Entries), End,
                                  [&](const TSortEntry& e) { return Before(e.Prefix, e.Record); }) -
             Source.Entries;
    }
    const TRunSamples& Run = Source.Run->Samples;
    size_t Low = 0, High = Run.Count();
    while (Low < High) {
      const size_t Mid = Low + (High - Low) / 2;
      if (Before(Order.Prefix(Run.Record(Mid)), Run.Record(Mid)))
        Low = Mid + 1;
      else
        High = Mid;
    }
    if (Low == 0) return int64_t{0};
    // The cut is past the last sample before the splitter and at most the next: only the lines
    // between them are read.
    const int64_t From = Run.Places[Low - 1];
    const int64_t To = Low < Run.Count() ? Run.Places[Low] : Source.Run->Bytes;
    TLineReader Reader(*Source.Run, From, To, static_cast<size_t>(To - From));
    for (; !Reader.AtEnd(); Reader.Next()) {
      Key.Clear();
      Maker.Append(Reader.Line(), Reader.Readable(), 0, Key, false);
      const char* const Record = Key.Data().data();
      if (!Before(Order.Prefix(Record), Record)) return Reader.Place();
    }
    return To;
  };
  std::vector<TSortRecords> Keys(static_cast<size_t>(Threads));
  OrderedParallelFor<int>(
      Plan.Ranges - 1, Threads,
      [&](int W, int64_t k, int&) {
        for (size_t s = 0; s < S; ++s)
          Plan.Cuts[static_cast<size_t>(k + 1) * S + s] =
              CutBefore(s, Splitters[static_cast<size_t>(k)], Makers[static_cast<size_t>(W)],
                        Keys[static_cast<size_t>(W)]);
      },
      [&](int64_t, int&) { return !Cancel.load(std::memory_order_relaxed); });
  return Plan;
}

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

}  // namespace

// What the merges of a sort use again from one to the next: each worker's key maker, cursors and
// buffer of lines, whose memory is then faulted in once.
struct TLineSorter::TScratch {
  std::vector<TKeyMaker> Makers;
  std::vector<std::vector<TCursor>> Cursors;
  std::vector<TLineBuffer> Out;
};

TLineSorter::TScratch& TLineSorter::Scratch() {
  if (!FScratch) {
    FScratch = std::make_unique<TScratch>();
    FScratch->Makers.reserve(static_cast<size_t>(FThreads));
    for (int W = 0; W < FThreads; ++W)
      FScratch->Makers.emplace_back(*FReader, FKeys, FFormat, FSeenText);
    FScratch->Cursors.resize(static_cast<size_t>(FThreads));
    FScratch->Out.resize(static_cast<size_t>(FThreads));
  }
  return *FScratch;
}

char* TRecordArena::Take(size_t Size, size_t Limit) {
  constexpr size_t Large = size_t{2} << 20;
  if (FBase == nullptr && Limit >= Large) {
    // Aligned to a large page, so that all of it can be one.
    FBytes = (Limit + Large - 1) / Large * Large;
    FMappedBytes = FBytes + Large;
    void* At = ::mmap(nullptr, FMappedBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (At == MAP_FAILED) {
      FBytes = FMappedBytes = 0;
      return nullptr;
    }
    FMapped = static_cast<char*>(At);
    FBase = FMapped + (Large - reinterpret_cast<uintptr_t>(FMapped) % Large) % Large;
    ::madvise(FBase, FBytes, MADV_HUGEPAGE);
  }
  if (FBase == nullptr || FUsed + Size + BufferSlack > std::min(FBytes, Limit)) return nullptr;
  char* const At = FBase + FUsed;
  FUsed += Size;
  return At;
}

void TRecordArena::Release() {
  if (FMapped != nullptr) ::munmap(FMapped, FMappedBytes);
  FMapped = FBase = nullptr;
  FMappedBytes = FBytes = FUsed = 0;
}

TLineSorter::TLineSorter(const TCsvReader& Reader, std::vector<TSortKey> Keys, int64_t Budget,
                         std::string TempFolder, int Threads, std::function<void(int)> OnRunWritten)
    : FReader(&Reader),
      FKeys(std::move(Keys)),
      FBudget(std::max<int64_t>(Budget, int64_t{1} << 12)),
      FTempFolder(std::move(TempFolder)),
      FThreads(std::max(1, Threads)),
      FOnRunWritten(std::move(OnRunWritten)),
      FFormat(TNumberFormat::FromLocale()),
      FSeenText(FKeys.size(), 0) {}

TLineSorter::~TLineSorter() = default;

int64_t TLineSorter::InHandBytes() const {
  return static_cast<int64_t>(FArena.Used() + FBlockBytes +
                              FEntries.capacity() * sizeof(TSortEntry));
}

void TLineSorter::ClearInHand(bool KeepMemory) {
  FBlockBytes = 0;
  if (KeepMemory) {
    // The walk's next ranges take the blocks over as they are, rather than the memory going
    // back to the system, which stops every thread of the process for each block, and being
    // faulted in again.
    for (std::vector<char>& Block : FBlocks) {
      Block.clear();
      FSpare.push_back(std::move(Block));
    }
    FBlocks.clear();
    FEntries.clear();
    FArena.Clear();
    return;
  }
  FBlocks.clear();
  FSpare.clear();
  FArena.Release();
  std::vector<TSortEntry>().swap(FEntries);
  ::malloc_trim(0);
}

void TLineSorter::Add(TSortRecords& Records, int64_t RowBase) {
  sortrecord::NoteSeenText(FSeenText, Records.SeenText());
  if (Records.Count() == 0) return;
  const int64_t Limit = sortrecord::InHandLimit(FBudget);
  const size_t Bytes = Records.FData.size() + BufferSlack;
  const size_t Count = Records.Count();
  if (!FEntries.empty() && sortrecord::PassesLimit(FEntries, Count, Bytes, InHandBytes(), Limit))
    SpillInHand();
  // The range's records are taken over as they are, with the slack a cut of the last line may
  // read past it.
  const size_t Size = Records.FData.size();
  char* At = FArena.Take(Size, static_cast<size_t>(Limit));
  if (At != nullptr) {
    // Copied into the arena, the worker's block kept for its next range.
    std::memcpy(At, Records.FData.data(), Size);
  } else {
    // More than the arena holds (a budget smaller than a range's records): taken over as it is.
    FBlocks.emplace_back();
    FBlocks.back().swap(Records.FData);
    if (!FSpare.empty()) {
      Records.FData.swap(FSpare.back());
      FSpare.pop_back();
    }
    if (FBlocks.back().capacity() < Size + BufferSlack) FBlocks.back().reserve(Size + BufferSlack);
    FBlocks.back().resize(Size + BufferSlack);
    FBlockBytes += FBlocks.back().capacity();
    At = FBlocks.back().data();
  }
  Records.Clear();
  char* const End = At + Size;
  const size_t Now = FEntries.size() + Count;
  if (Now > FEntries.capacity()) FEntries.reserve(std::max(Now, 2 * FEntries.capacity()));
  while (At < End) {
    const int64_t Row = RowBase + RowOf(At) + 1;
    std::memcpy(At, &Row, 8);
    FEntries.push_back(TSortEntry{0, Row, At});
    FLineBytes += static_cast<int64_t>(LineOf(At, FKeys.size()).size());
    At += SizeOf(At);
  }
  FRows += static_cast<int64_t>(Count);
}

std::vector<TLineSorter::TSource> TLineSorter::SortInHand(const std::vector<uint8_t>& Numeric) {
  const TRecordLess RecordLess(FKeys, Numeric);
  const size_t n = FEntries.size();
  const size_t Parts = n < (size_t{1} << 14) ? 1 : static_cast<size_t>(FThreads);
  std::vector<TSource> Sources(Parts);
  OrderedParallelFor<int>(
      static_cast<int64_t>(Parts), FThreads,
      [&](int, int64_t p, int&) {
        const size_t From = n * static_cast<size_t>(p) / Parts;
        const size_t To = n * static_cast<size_t>(p + 1) / Parts;
        TSortEntry* const Begin = FEntries.data() + From;
        TSortEntry* const End = FEntries.data() + To;
        SortEntries(Begin, End, RecordLess);
        Sources[static_cast<size_t>(p)] = TSource{Begin, static_cast<int64_t>(To - From), nullptr};
      },
      [](int64_t, int&) { return true; });
  return Sources;
}

void TLineSorter::SpillInHand() {
  const std::vector<uint8_t> Numeric = sortrecord::NumericWhereNoText(FSeenText);
  const TOrder Order{&FKeys, &Numeric};
  const TRecordLess Less(FKeys, Numeric);
  const TMergeOrder Merge{&Order, &Less};
  const std::vector<TSource> Sources = SortInHand(Numeric);
  const std::atomic<bool> NoCancel{false};
  TScratch& Mine = Scratch();
  std::vector<TKeyMaker>& Makers = Mine.Makers;
  const TRangePlan Plan = PlanRanges(Sources, Merge, SpillRangeRows, FThreads, Makers, NoCancel);
  // Each range is sampled where the run's record count makes a stride; where it begins in the
  // run is known once the ranges before it are written, and its samples' places are moved on
  // then.
  const size_t S = Sources.size();
  std::vector<int64_t> Firsts(static_cast<size_t>(Plan.Ranges) + 1, 0);
  for (int64_t k = 0; k <= Plan.Ranges; ++k)
    for (size_t s = 0; s < S; ++s)
      Firsts[static_cast<size_t>(k)] += Plan.Cuts[static_cast<size_t>(k) * S + s];
  std::vector<int64_t> Lengths(static_cast<size_t>(Plan.Ranges), 0);
  if (FFiles.empty()) {
    FFiles.reserve(static_cast<size_t>(FThreads));
    for (int W = 0; W < FThreads; ++W) FFiles.push_back(std::make_unique<TTempFile>(FTempFolder));
    FFileEnds.assign(FFiles.size(), 0);
  }
  auto Run = std::make_unique<TRun>();
  Run->Files = &FFiles;
  Run->Numeric = Numeric;
  Run->Segments.resize(static_cast<size_t>(Plan.Ranges));
  std::vector<TRunSamples> Samples(static_cast<size_t>(Plan.Ranges));
  std::vector<std::vector<TCursor>>& Cursors = Mine.Cursors;
  std::vector<TLineBuffer>& Out = Mine.Out;
  OrderedParallelFor<int>(
      Plan.Ranges, FThreads,
      [&](int W, int64_t k, int&) {
        // The range goes on at the end of the worker's own file.
        const auto w = static_cast<size_t>(W);
        TTempFile& File = *FFiles[w];
        Run->Segments[static_cast<size_t>(k)] = TRun::TSegment{0, w, FFileEnds[w]};
        TLineBuffer& Bytes = Out[w];
        Bytes.Clear();
        int64_t Written = FFileEnds[w];
        int64_t Index = Firsts[static_cast<size_t>(k)];
        TRunSamples& Mine = Samples[static_cast<size_t>(k)];
        MergeRange(
            Sources, Plan, k, Merge, FKeys.size(), Makers[w], 0, Cursors[w], NoCancel,
            [&](const TCursor& c) {
              const std::string_view Line = c.Line();
              if (Index % static_cast<int64_t>(RunStride) == 0)
                AddSample(Mine, c.Record(), c.KeyBytes(),
                          Written - FFileEnds[w] + static_cast<int64_t>(Bytes.Size()));
              ++Index;
              if (Bytes.Size() + LengthBytes + Line.size() > WriteBytes && Bytes.Size() > 0) {
                File.WriteAt(Bytes.Data(), Bytes.Size(), Written);
                Written += static_cast<int64_t>(Bytes.Size());
                Bytes.Clear();
              }
              const auto Length = static_cast<uint32_t>(Line.size());
              Bytes.Append(&Length, LengthBytes);
              Bytes.Append(Line.data(), Line.size());
            });
        if (Bytes.Size() > 0) File.WriteAt(Bytes.Data(), Bytes.Size(), Written);
        Written += static_cast<int64_t>(Bytes.Size());
        Lengths[static_cast<size_t>(k)] = Written - FFileEnds[w];
        FFileEnds[w] = Written;
      },
      [](int64_t, int&) { return true; });
  int64_t Place = 0;
  for (int64_t k = 0; k < Plan.Ranges; ++k) {
    Run->Segments[static_cast<size_t>(k)].Place = Place;
    const TRunSamples& Part = Samples[static_cast<size_t>(k)];
    for (size_t i = 0; i < Part.Count(); ++i)
      AddSample(Run->Samples, Part.Record(i), SizeOf(Part.Record(i)), Place + Part.Places[i]);
    Place += Lengths[static_cast<size_t>(k)];
  }
  Run->Bytes = Place;
  Run->Count = Firsts.back();
  ClearInHand(true);
  FRuns.push_back(std::move(Run));
  if (FOnRunWritten) FOnRunWritten(static_cast<int>(FRuns.size()));
}

void TLineSorter::SortRunAgain(TRun& Run, const std::vector<uint8_t>& Numeric) {
  TKeyMaker Maker(*FReader, FKeys, FFormat, FSeenText);
  // The run's records with their keys made anew, numbered in its order, which is file order
  // among rows whose keys are the same texts.
  TSortRecords Records;
  {
    TLineReader Reader(Run, 0, Run.Bytes, WriteBytes);
    for (int64_t Row = 0; !Reader.AtEnd(); Reader.Next(), ++Row)
      Maker.Append(Reader.Line(), Reader.Readable(), Row, Records, true);
  }
  const std::vector<char>& Data = Records.Data();
  std::vector<const char*> Order;
  Order.reserve(static_cast<size_t>(Run.Count));
  for (size_t At = 0; At < Data.size(); At += SizeOf(Data.data() + At))
    Order.push_back(Data.data() + At);
  std::sort(Order.begin(), Order.end(), TRecordLess(FKeys, Numeric));
  TLineBuffer Bytes;
  int64_t Place = 0;
  Run.Samples.Clear();
  for (size_t i = 0; i < Order.size(); ++i) {
    const std::string_view Line = LineOf(Order[i], FKeys.size());
    if (i % RunStride == 0)
      AddSample(Run.Samples, Order[i], SizeOf(Order[i]) - Line.size(),
                Place + static_cast<int64_t>(Bytes.Size()));
    if (Bytes.Size() + LengthBytes + Line.size() > WriteBytes && Bytes.Size() > 0) {
      Run.WriteAt(Bytes.Data(), Bytes.Size(), Place);
      Place += static_cast<int64_t>(Bytes.Size());
      Bytes.Clear();
    }
    const auto Length = static_cast<uint32_t>(Line.size());
    Bytes.Append(&Length, LengthBytes);
    Bytes.Append(Line.data(), Line.size());
  }
  if (Bytes.Size() > 0) Run.WriteAt(Bytes.Data(), Bytes.Size(), Place);
  Run.Numeric = Numeric;
}

void TLineSorter::Finish(TLineSink& Sink, const std::atomic<bool>& Cancel) {
  const std::vector<uint8_t> Numeric = sortrecord::NumericWhereNoText(FSeenText);
  const TOrder Order{&FKeys, &Numeric};
  const TRecordLess Less(FKeys, Numeric);
  const TMergeOrder Merge{&Order, &Less};
  std::vector<TSource> Sources;
  if (FRuns.empty()) {
    Sources = SortInHand(Numeric);
  } else {
    // The blocks kept for the walk go back; the rows still in hand stay there, sources after
    // the runs, rather than be written and read back.
    FSpare.clear();
    ::malloc_trim(0);
    for (auto& Run : FRuns) {
      if (Cancel.load(std::memory_order_relaxed)) return;
      if (Run->Numeric != Numeric) SortRunAgain(*Run, Numeric);
      Sources.push_back(TSource{nullptr, Run->Count, Run.get()});
    }
    if (!FEntries.empty())
      for (const TSource& Part : SortInHand(Numeric)) Sources.push_back(Part);
  }
  std::vector<TKeyMaker>& Makers = Scratch().Makers;
  // Two ranges a thread are in hand at once, as lines a little longer than the file's: they
  // take about a sixteenth of the budget together.
  const int64_t LineBytes = std::max<int64_t>(1, FLineBytes / std::max<int64_t>(1, FRows)) + 16;
  const int64_t RangeRows =
      std::clamp<int64_t>(FBudget / 32 / FThreads / LineBytes, 1024, SpillRangeRows);
  const TRangePlan Plan = PlanRanges(Sources, Merge, RangeRows, FThreads, Makers, Cancel);
  // An eighth of the budget reads the runs, each thread a buffer for each run, beside the rows
  // in hand.
  const size_t BufferBytes =
      FRuns.empty() ? 0
                    : std::clamp<size_t>(static_cast<size_t>(FBudget / 8) /
                                             (FRuns.size() * static_cast<size_t>(FThreads)),
                                         4096, size_t{1} << 20);
  std::vector<std::vector<TCursor>>& Cursors = Scratch().Cursors;
  OrderedParallelFor<TCsvRowBuffer>(
      Plan.Ranges, FThreads,
      [&](int W, int64_t k, TCsvRowBuffer& Out) {
        Sink.Begin(W, Out);
        MergeRange(Sources, Plan, k, Merge, FKeys.size(), Makers[static_cast<size_t>(W)],
                   BufferBytes, Cursors[static_cast<size_t>(W)], Cancel, [&](const TCursor& c) {
                     const std::string_view Line = c.Line();
                     Sink.Line(W, Line.data(), Line.data() + Line.size(), c.Readable(), Out);
                   });
      },
      [&](int64_t, TCsvRowBuffer& Out) {
        if (Cancel.load(std::memory_order_relaxed)) return false;
        return Sink.Range(Out);
      });
  FScratch.reset();
  ClearInHand(false);
  FRuns.clear();
  FFiles.clear();
}

}  // namespace marlow
