#include "engine/sorter.h"

#include <malloc.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#include "csv/exception.h"
#include "engine/parallelwalk.h"

namespace marlow {

// A record: int64 row, int64 offset, uint32 its whole size, then per key one byte of flags
// (KeyNumber: the text reads as a number), the number as a double, the text's uint32 length and
// its bytes. Records are packed, so every field is read with memcpy.
namespace {

constexpr uint8_t KeyNumber = 1;
constexpr size_t HeadBytes = 8 + 8 + 4;
constexpr size_t KeyHeadBytes = 1 + 8 + 4;

template <typename T>
T Load(const char* At) {
  T Value;
  std::memcpy(&Value, At, sizeof Value);
  return Value;
}

int64_t RowOf(const char* Record) {
  return Load<int64_t>(Record);
}
int64_t OffsetOf(const char* Record) {
  return Load<int64_t>(Record + 8);
}
uint32_t SizeOf(const char* Record) {
  return Load<uint32_t>(Record + 16);
}

struct TKeyView {
  bool Number;
  double Value;
  std::string_view Text;
};

// Key k's view, at At; moves At past it.
TKeyView NextKey(const char*& At) {
  TKeyView Key;
  Key.Number = (static_cast<uint8_t>(*At) & KeyNumber) != 0;
  Key.Value = Load<double>(At + 1);
  const auto Length = Load<uint32_t>(At + 9);
  Key.Text = std::string_view(At + KeyHeadBytes, Length);
  At += KeyHeadBytes + Length;
  return Key;
}

// The order of records under the keys, with each key's numbers-or-text choice.
struct TOrder {
  const std::vector<TSortKey>* Keys;
  const std::vector<uint8_t>* Numeric;

  // Negative, 0 or positive as a comes before, with or after b; the row numbers decide last.
  int Compare(const char* a, const char* b) const {
    const char* pa = a + HeadBytes;
    const char* pb = b + HeadBytes;
    for (size_t k = 0; k < Keys->size(); ++k) {
      const TKeyView ka = NextKey(pa), kb = NextKey(pb);
      const bool ea = ka.Text.empty(), eb = kb.Text.empty();
      if (ea || eb) {
        if (ea && eb) continue;
        return ea ? 1 : -1;  // empty last, whichever the direction
      }
      int c;
      if ((*Numeric)[k] != 0)
        c = ka.Value < kb.Value ? -1 : (kb.Value < ka.Value ? 1 : 0);
      else
        c = ka.Text.compare(kb.Text);
      if (c != 0) return (*Keys)[k].Descending ? -c : c;
    }
    const int64_t ra = RowOf(a), rb = RowOf(b);
    return ra < rb ? -1 : (rb < ra ? 1 : 0);
  }

  // A number that orders records as their first key does, where it differs: the sort compares
  // it first and the keys only where it is the same.
  uint64_t Prefix(const char* Record) const {
    const char* At = Record + HeadBytes;
    const TKeyView Key = NextKey(At);
    if (Key.Text.empty()) return ~uint64_t{0};
    uint64_t Bits;
    if ((*Numeric)[0] != 0) {
      const double Value = Key.Value == 0 ? 0.0 : Key.Value;  // -0 equals 0
      Bits = std::bit_cast<uint64_t>(Value);
      Bits = (Bits >> 63) != 0 ? ~Bits : Bits | (uint64_t{1} << 63);
    } else {
      unsigned char First[8] = {};
      std::memcpy(First, Key.Text.data(), std::min<size_t>(8, Key.Text.size()));
      Bits = 0;
      for (unsigned char Byte : First) Bits = Bits << 8 | Byte;
    }
    if ((*Keys)[0].Descending) Bits = ~Bits;
    // Below every empty cell's: a number's bits never reach it (+inf's are 0xFFF0...); a
    // text's last bit is given up.
    return (*Numeric)[0] != 0 ? std::min(Bits, ~uint64_t{0} - 1) : Bits >> 1;
  }
};

}  // namespace

void TSortRecords::Clear() {
  FData.clear();
  FSeenText.clear();
  FCount = 0;
}

void TSortRecords::Add(int64_t Row, int64_t Offset, const TWalkContext& Worker,
                       const std::vector<TSortKey>& Keys, const TNumberFormat& Format) {
  const TCSVDataRec& Fields = Worker.Row();
  const TDialect& Dialect = Worker.Columns().Dialect();
  if (FSeenText.size() != Keys.size()) FSeenText.assign(Keys.size(), 0);
  const size_t Start = FData.size();
  FData.resize(Start + HeadBytes);
  std::memcpy(FData.data() + Start, &Row, 8);
  std::memcpy(FData.data() + Start + 8, &Offset, 8);
  for (size_t k = 0; k < Keys.size(); ++k) {
    const int32_t c = Keys[k].Column;
    std::string_view Text;
    if (Worker.Converts(c)) {
      FText.clear();
      Worker.AppendText(c, FText);
      Text = FText;
    } else if (static_cast<size_t>(c) < Fields.Fields.size()) {
      Text = Dialect.Text(Fields.Fields[static_cast<size_t>(c)]);
    }
    double Value = 0;
    const bool Number = !Text.empty() && TryTextToFloat(Text, Format, Value);
    if (!Text.empty() && !Number) FSeenText[k] = 1;
    const size_t At = FData.size();
    FData.resize(At + KeyHeadBytes + Text.size());
    char* p = FData.data() + At;
    p[0] = static_cast<char>(Number ? KeyNumber : 0);
    std::memcpy(p + 1, &Value, 8);
    const auto Length = static_cast<uint32_t>(Text.size());
    std::memcpy(p + 9, &Length, 4);
    if (!Text.empty()) std::memcpy(p + KeyHeadBytes, Text.data(), Text.size());
  }
  const auto Size = static_cast<uint32_t>(FData.size() - Start);
  std::memcpy(FData.data() + Start + 16, &Size, 4);
  ++FCount;
}

// A run spilled to its file: its records in order, sorted by the choice of numbers or text made
// when it was written.
struct TViewSorter::TRun {
  explicit TRun(const std::string& Folder) : File(Folder) {}
  TTempFile File;
  int64_t Bytes = 0;
  int64_t Count = 0;
  std::vector<uint8_t> Numeric;
};

TViewSorter::TViewSorter(std::vector<TSortKey> Keys, int64_t Budget, std::string TempFolder,
                         int Threads, std::function<void(int)> OnRunWritten)
    : FKeys(std::move(Keys)),
      FBudget(std::max<int64_t>(Budget, int64_t{1} << 12)),
      FTempFolder(std::move(TempFolder)),
      FThreads(std::max(1, Threads)),
      FOnRunWritten(std::move(OnRunWritten)),
      FSeenText(FKeys.size(), 0) {}

TViewSorter::~TViewSorter() = default;

std::vector<uint8_t> TViewSorter::NumericNow() const {
  std::vector<uint8_t> Numeric(FKeys.size());
  for (size_t k = 0; k < FKeys.size(); ++k) Numeric[k] = FSeenText[k] == 0 ? 1 : 0;
  return Numeric;
}

int64_t TViewSorter::InHandBytes() const {
  return static_cast<int64_t>(FBlockBytes + FEntries.capacity() * sizeof(TEntry));
}

void TViewSorter::ClearInHand() {
  FBlocks.clear();
  FBlockBytes = 0;
  std::vector<TEntry>().swap(FEntries);
  // The next run's memory is counted as new: what was freed goes back to the system.
  ::malloc_trim(0);
}

void TViewSorter::Add(TSortRecords& Records, int64_t RowBase) {
  for (size_t k = 0; k < FKeys.size() && k < Records.SeenText().size(); ++k)
    FSeenText[k] |= Records.SeenText()[k];
  if (Records.Count() == 0) return;
  // A quarter of the budget and a little more is kept back for the walk's buffers and ranges in
  // hand, what the allocator holds on to, and the merge.
  const int64_t Limit = std::max(FBudget / 4, FBudget - FBudget / 4 - (int64_t{32} << 20));
  const size_t Bytes = Records.Data().capacity();
  const size_t Count = Records.Count();
  const size_t Wanted = FEntries.size() + Count;
  const size_t Capacity = Wanted <= FEntries.capacity() ? FEntries.capacity()
                                                        : std::max(Wanted, 2 * FEntries.capacity());
  if (!FEntries.empty() &&
      InHandBytes() +
              static_cast<int64_t>(Bytes + (Capacity - FEntries.capacity()) * sizeof(TEntry)) >
          Limit)
    SpillInHand();
  // The range's records are taken over as they are, not copied.
  FBlocks.emplace_back();
  FBlocks.back().swap(Records.FData);
  FBlockBytes += Bytes;
  Records.Clear();
  char* At = FBlocks.back().data();
  char* const End = At + FBlocks.back().size();
  const size_t Now = FEntries.size() + Count;
  if (Now > FEntries.capacity()) FEntries.reserve(std::max(Now, 2 * FEntries.capacity()));
  while (At < End) {
    const int64_t Row = RowBase + RowOf(At) + 1;
    std::memcpy(At, &Row, 8);
    FEntries.push_back(TEntry{0, Row, At});
    At += SizeOf(At);
  }
}

namespace {

// A heap of the sources of a merge, the one whose record comes first on top; Before(a, b) says
// whether source a's record comes before b's.
template <typename TBefore>
class TMergeHeap {
 public:
  explicit TMergeHeap(TBefore Before) : FBefore(std::move(Before)) {}
  void Push(size_t Source) {
    FItems.push_back(Source);
    std::push_heap(FItems.begin(), FItems.end(), Later());
  }
  bool Empty() const { return FItems.empty(); }
  size_t Top() const { return FItems.front(); }
  // The top source moved on: it goes down to its place, or out when it has no more.
  void Replace(bool HasMore) {
    if (!HasMore) {
      std::pop_heap(FItems.begin(), FItems.end(), Later());
      FItems.pop_back();
      return;
    }
    // Sifts the top down once, where pop then push would sift twice.
    const size_t n = FItems.size();
    size_t i = 0;
    const size_t Item = FItems[0];
    for (;;) {
      size_t Child = 2 * i + 1;
      if (Child >= n) break;
      if (Child + 1 < n && FBefore(FItems[Child + 1], FItems[Child])) ++Child;
      if (!FBefore(FItems[Child], Item)) break;
      FItems[i] = FItems[Child];
      i = Child;
    }
    FItems[i] = Item;
  }

 private:
  auto Later() {
    return [this](size_t a, size_t b) { return FBefore(b, a); };
  }
  TBefore FBefore;
  std::vector<size_t> FItems;
};

}  // namespace

template <typename TVisitPart>
void TViewSorter::SortInHand(const std::vector<uint8_t>& Numeric, TVisitPart&& VisitPart) {
  const TOrder Order{&FKeys, &Numeric};
  // One numeric key orders by its prefix alone, the row number deciding between equal ones.
  const bool Exact = FKeys.size() == 1 && Numeric[0] != 0;
  auto Less = [&Order, Exact](const TEntry& a, const TEntry& b) {
    if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
    if (Exact) return a.Row < b.Row;
    return Order.Compare(a.Record, b.Record) < 0;
  };
  const size_t n = FEntries.size();
  const size_t Parts = n < (size_t{1} << 14) ? 1 : static_cast<size_t>(FThreads);
  auto Part = [&](size_t p) {
    const auto From = static_cast<ptrdiff_t>(n * p / Parts);
    const auto To = static_cast<ptrdiff_t>(n * (p + 1) / Parts);
    for (ptrdiff_t i = From; i < To; ++i)
      FEntries[static_cast<size_t>(i)].Prefix =
          Order.Prefix(FEntries[static_cast<size_t>(i)].Record);
    std::sort(FEntries.begin() + From, FEntries.begin() + To, Less);
    VisitPart(p, FEntries.data() + From, FEntries.data() + To, Less);
  };
  std::vector<std::thread> Pool;
  std::vector<std::exception_ptr> Errors(Parts);
  for (size_t p = 0; p < Parts; ++p) {
    auto Guarded = [&, p] {
      try {
        Part(p);
      } catch (...) {
        Errors[p] = std::current_exception();
      }
    };
    if (p + 1 < Parts)
      Pool.emplace_back(Guarded);
    else
      Guarded();
  }
  for (std::thread& t : Pool) t.join();
  for (const std::exception_ptr& e : Errors)
    if (e) std::rethrow_exception(e);
}

void TViewSorter::SpillInHand() {
  const std::vector<uint8_t> Numeric = NumericNow();
  // Each part is sorted and written to a run of its own on a thread of its own.
  std::vector<std::unique_ptr<TRun>> Runs;
  const size_t Parts = FEntries.size() < (size_t{1} << 14) ? 1 : static_cast<size_t>(FThreads);
  for (size_t p = 0; p < Parts; ++p) {
    Runs.push_back(std::make_unique<TRun>(FTempFolder));
    Runs.back()->Numeric = Numeric;
  }
  SortInHand(Numeric, [&](size_t p, const TEntry* From, const TEntry* To, auto&&) {
    TRun& Run = *Runs[p];
    std::vector<char> Out;
    Out.reserve(size_t{1} << 20);
    for (const TEntry* e = From; e < To; ++e) {
      const uint32_t Size = SizeOf(e->Record);
      if (Out.size() + Size > Out.capacity() && !Out.empty()) {
        Run.File.WriteAt(Out.data(), Out.size(), Run.Bytes);
        Run.Bytes += static_cast<int64_t>(Out.size());
        Out.clear();
      }
      Out.insert(Out.end(), e->Record, e->Record + Size);
    }
    Run.File.WriteAt(Out.data(), Out.size(), Run.Bytes);
    Run.Bytes += static_cast<int64_t>(Out.size());
    Run.Count = To - From;
  });
  ClearInHand();
  for (auto& Run : Runs) {
    FRuns.push_back(std::move(Run));
    if (FOnRunWritten) FOnRunWritten(static_cast<int>(FRuns.size()));
  }
}

namespace {

// Reads a run's records in order through a buffer of its own.
class TRunReader {
 public:
  TRunReader(const TTempFile& File, int64_t Bytes, size_t BufferBytes)
      : FFile(&File), FBytes(Bytes), FBuffer(std::max<size_t>(BufferBytes, 4096)) {}
  // The current record, null past the last.
  const char* Record() const { return FAt < FEnd ? FBuffer.data() + FAt : nullptr; }
  bool Next() {
    FAt += SizeOf(FBuffer.data() + FAt);
    Fill();
    return FAt < FEnd;
  }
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

 private:
  const TTempFile* FFile;
  int64_t FBytes;
  int64_t FRead = 0;
  std::vector<char> FBuffer;
  size_t FAt = 0, FEnd = 0;
};

constexpr size_t EmitBatch = 16384;

}  // namespace

void TViewSorter::Finish(TViewStore& Out, const std::atomic<bool>& Cancel,
                         TSortProgress& Progress) {
  const std::vector<uint8_t> Numeric = NumericNow();
  std::vector<TViewEntry> Batch;
  Batch.reserve(EmitBatch);
  auto Emit = [&](const char* Record) {
    Batch.push_back(TViewEntry{OffsetOf(Record), RowOf(Record)});
    if (Batch.size() == EmitBatch) {
      Out.Append(Batch.data(), Batch.size());
      Progress.RowsMerged.fetch_add(static_cast<int64_t>(Batch.size()), std::memory_order_relaxed);
      Batch.clear();
    }
  };
  if (FRuns.empty()) {
    // All in hand: the parts sorted side by side are merged as they are handed on.
    std::vector<std::pair<const TEntry*, const TEntry*>> Parts(static_cast<size_t>(FThreads));
    std::function<bool(const TEntry&, const TEntry&)> Less;
    SortInHand(Numeric, [&](size_t p, const TEntry* From, const TEntry* To, auto&& PartLess) {
      Parts[p] = {From, To};
      if (p == 0) Less = PartLess;
    });
    auto Before = [&](size_t a, size_t b) { return Less(*Parts[a].first, *Parts[b].first); };
    TMergeHeap<decltype(Before)> Heap(Before);
    for (size_t p = 0; p < Parts.size(); ++p)
      if (Parts[p].first != Parts[p].second) Heap.Push(p);
    for (int64_t Done = 0; !Heap.Empty(); ++Done) {
      if ((Done & 4095) == 0 && Cancel.load(std::memory_order_relaxed)) return;
      const size_t p = Heap.Top();
      Emit(Parts[p].first->Record);
      Heap.Replace(++Parts[p].first != Parts[p].second);
    }
    Out.Append(Batch.data(), Batch.size());
    ClearInHand();
    return;
  }
  if (!FEntries.empty()) SpillInHand();
  // A run sorted before a later row showed that a column holds text is sorted again.
  for (auto& Run : FRuns) {
    if (Cancel.load(std::memory_order_relaxed)) return;
    if (Run->Numeric == Numeric) continue;
    std::vector<char> Bytes(static_cast<size_t>(Run->Bytes));
    Run->File.ReadAt(Bytes.data(), Bytes.size(), 0);
    std::vector<TEntry> Entries;
    Entries.reserve(static_cast<size_t>(Run->Count));
    for (size_t At = 0; At < Bytes.size(); At += SizeOf(Bytes.data() + At))
      Entries.push_back(TEntry{0, RowOf(Bytes.data() + At), Bytes.data() + At});
    const TOrder Order{&FKeys, &Numeric};
    std::sort(Entries.begin(), Entries.end(), [&Order](const TEntry& a, const TEntry& b) {
      return Order.Compare(a.Record, b.Record) < 0;
    });
    std::vector<char> Sorted;
    Sorted.reserve(Bytes.size());
    for (const TEntry& e : Entries)
      Sorted.insert(Sorted.end(), e.Record, e.Record + SizeOf(e.Record));
    Run->File.WriteAt(Sorted.data(), Sorted.size(), 0);
    Run->Numeric = Numeric;
  }
  const TOrder Order{&FKeys, &Numeric};
  const size_t BufferBytes = static_cast<size_t>(FBudget / 4) / FRuns.size();
  std::vector<TRunReader> Readers;
  Readers.reserve(FRuns.size());
  for (auto& Run : FRuns) {
    Readers.emplace_back(Run->File, Run->Bytes, BufferBytes);
    Readers.back().Fill();
  }
  auto Before = [&](size_t a, size_t b) {
    return Order.Compare(Readers[a].Record(), Readers[b].Record()) < 0;
  };
  TMergeHeap<decltype(Before)> Heap(Before);
  for (size_t r = 0; r < Readers.size(); ++r)
    if (Readers[r].Record() != nullptr) Heap.Push(r);
  for (int64_t n = 0; !Heap.Empty(); ++n) {
    if ((n & 4095) == 0 && Cancel.load(std::memory_order_relaxed)) return;
    const size_t r = Heap.Top();
    Emit(Readers[r].Record());
    Heap.Replace(Readers[r].Next());
  }
  Out.Append(Batch.data(), Batch.size());
  Progress.RowsMerged.fetch_add(static_cast<int64_t>(Batch.size()), std::memory_order_relaxed);
  FRuns.clear();
}

}  // namespace marlow
