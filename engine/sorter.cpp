#include "engine/sorter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <queue>
#include <thread>
#include <utility>

#include "csv/exception.h"

namespace marlow {

// A record: int64 row, int64 offset, uint32 its whole size, then per key one byte of flags
// (KeyNumber: the text reads as a number), the number as a double, the text's uint32 length and
// its bytes. Records are packed, so every field is read with memcpy.
namespace {

constexpr uint8_t KeyNumber = 1;
constexpr size_t HeadBytes = 8 + 8 + 4;
constexpr size_t KeyHeadBytes = 1 + 8 + 4;
constexpr size_t BlockBytes = size_t{4} << 20;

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
    return Bits >> 1;  // below every empty cell's
  }
};

// Sorts Items on Threads threads: parts sorted side by side, then merged pairwise.
template <typename T, typename TLess>
void ParallelSort(std::vector<T>& Items, int Threads, TLess Less) {
  const size_t n = Items.size();
  if (Threads <= 1 || n < (size_t{1} << 15)) {
    std::sort(Items.begin(), Items.end(), Less);
    return;
  }
  const auto Parts = static_cast<size_t>(Threads);
  std::vector<size_t> Bounds(Parts + 1);
  for (size_t p = 0; p <= Parts; ++p) Bounds[p] = n * p / Parts;
  {
    std::vector<std::thread> Pool;
    for (size_t p = 0; p < Parts; ++p)
      Pool.emplace_back([&, p] {
        std::sort(Items.begin() + static_cast<ptrdiff_t>(Bounds[p]),
                  Items.begin() + static_cast<ptrdiff_t>(Bounds[p + 1]), Less);
      });
    for (std::thread& t : Pool) t.join();
  }
  std::vector<T> Other(n);
  while (Bounds.size() > 2) {
    std::vector<size_t> Next;
    std::vector<std::thread> Pool;
    for (size_t p = 0; p + 1 < Bounds.size(); p += 2) {
      Next.push_back(Bounds[p]);
      const size_t From = Bounds[p], Mid = Bounds[p + 1];
      const size_t To = p + 2 < Bounds.size() ? Bounds[p + 2] : Mid;
      Pool.emplace_back([&, From, Mid, To] {
        auto b = Items.begin();
        std::merge(b + static_cast<ptrdiff_t>(From), b + static_cast<ptrdiff_t>(Mid),
                   b + static_cast<ptrdiff_t>(Mid), b + static_cast<ptrdiff_t>(To),
                   Other.begin() + static_cast<ptrdiff_t>(From), Less);
      });
    }
    for (std::thread& t : Pool) t.join();
    Next.push_back(n);
    Items.swap(Other);
    Bounds = std::move(Next);
  }
}

}  // namespace

void TSortRecords::Clear() {
  FData.clear();
  FSeenText.clear();
  FCount = 0;
}

void TSortRecords::Add(int64_t Row, int64_t Offset, const TColumns& Columns,
                       const std::vector<TSortKey>& Keys, const TNumberFormat& Format) {
  if (FSeenText.size() != Keys.size()) FSeenText.assign(Keys.size(), 0);
  const size_t Start = FData.size();
  FData.resize(Start + HeadBytes);
  std::memcpy(FData.data() + Start, &Row, 8);
  std::memcpy(FData.data() + Start + 8, &Offset, 8);
  for (size_t k = 0; k < Keys.size(); ++k) {
    const TColumnItem& Column = Columns.At(Keys[k].Column);
    std::string_view Text;
    if (Column.EnableCodeConvert()) {
      FText = Column.AsText();
      Text = FText;
    } else {
      Text = Column.PlainValue();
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
  // The entries twice: the parallel sort merges into a second array.
  return static_cast<int64_t>(FBlockBytes + 2 * FEntries.capacity() * sizeof(TEntry));
}

void TViewSorter::NewBlock(size_t AtLeast) {
  // Small budgets take small blocks, so that a block is never most of a run.
  const size_t Block = std::clamp<size_t>(static_cast<size_t>(FBudget / 16), 4096, BlockBytes);
  FBlockSize = std::max(Block, AtLeast);
  FBlocks.push_back(std::make_unique<char[]>(FBlockSize));
  FBlockBytes += FBlockSize;
  FBlockUsed = 0;
}

void TViewSorter::ClearInHand() {
  FBlocks.clear();
  FBlockBytes = FBlockUsed = FBlockSize = 0;
  std::vector<TEntry>().swap(FEntries);
}

void TViewSorter::Add(const TSortRecords& Records, int64_t RowBase) {
  for (size_t k = 0; k < FKeys.size() && k < Records.SeenText().size(); ++k)
    FSeenText[k] |= Records.SeenText()[k];
  const char* At = Records.Data().data();
  const char* const End = At + Records.Data().size();
  // A third of the budget is kept back for the walk's ranges in hand and the merge.
  const int64_t Limit = FBudget - FBudget / 3;
  while (At < End) {
    const uint32_t Size = SizeOf(At);
    const bool EntriesFull = FEntries.size() == FEntries.capacity();
    const int64_t Grown =
        InHandBytes() +
        (FBlockUsed + Size > FBlockSize
             ? int64_t(
                   std::max(std::clamp<size_t>(static_cast<size_t>(FBudget / 16), 4096, BlockBytes),
                            size_t{Size}))
             : 0) +
        (EntriesFull ? int64_t(2 * sizeof(TEntry) * std::max<size_t>(FEntries.capacity(), 1024))
                     : 0);
    if (!FEntries.empty() && Grown > Limit) SpillInHand();
    if (FBlockUsed + Size > FBlockSize) NewBlock(Size);
    if (FEntries.size() == FEntries.capacity())
      FEntries.reserve(std::max<size_t>(1024, FEntries.capacity() * 2));
    char* Record = FBlocks.back().get() + FBlockUsed;
    std::memcpy(Record, At, Size);
    const int64_t Row = RowBase + RowOf(At) + 1;
    std::memcpy(Record, &Row, 8);
    FBlockUsed += Size;
    FEntries.push_back(TEntry{0, Record});
    At += Size;
  }
}

void TViewSorter::SortInHand(const std::vector<uint8_t>& Numeric) {
  const TOrder Order{&FKeys, &Numeric};
  for (TEntry& e : FEntries) e.Prefix = Order.Prefix(e.Record);
  ParallelSort(FEntries, FThreads, [&Order](const TEntry& a, const TEntry& b) {
    if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
    return Order.Compare(a.Record, b.Record) < 0;
  });
}

void TViewSorter::SpillInHand() {
  auto Run = std::make_unique<TRun>(FTempFolder);
  Run->Numeric = NumericNow();
  SortInHand(Run->Numeric);
  std::vector<char> Out;
  Out.reserve(size_t{1} << 20);
  for (const TEntry& e : FEntries) {
    const uint32_t Size = SizeOf(e.Record);
    if (Out.size() + Size > Out.capacity() && !Out.empty()) {
      Run->File.WriteAt(Out.data(), Out.size(), Run->Bytes);
      Run->Bytes += static_cast<int64_t>(Out.size());
      Out.clear();
    }
    Out.insert(Out.end(), e.Record, e.Record + Size);
  }
  Run->File.WriteAt(Out.data(), Out.size(), Run->Bytes);
  Run->Bytes += static_cast<int64_t>(Out.size());
  Run->Count = static_cast<int64_t>(FEntries.size());
  ClearInHand();
  FRuns.push_back(std::move(Run));
  if (FOnRunWritten) FOnRunWritten(static_cast<int>(FRuns.size()));
}

namespace {

// Reads a run's records in order through a buffer of its own.
class TRunReader {
 public:
  TRunReader(const TTempFile& File, int64_t Bytes, size_t BufferBytes)
      : FFile(&File), FBytes(Bytes), FBuffer(std::max<size_t>(BufferBytes, 4096)) {}
  // The current record, null past the last.
  const char* Record() const { return FAt < FEnd ? FBuffer.data() + FAt : nullptr; }
  void Next() {
    FAt += SizeOf(FBuffer.data() + FAt);
    Fill();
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
    SortInHand(Numeric);
    for (size_t i = 0; i < FEntries.size(); ++i) {
      if ((i & 4095) == 0 && Cancel.load(std::memory_order_relaxed)) return;
      Emit(FEntries[i].Record);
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
      Entries.push_back(TEntry{0, Bytes.data() + At});
    FEntries.swap(Entries);
    SortInHand(Numeric);
    std::vector<char> Sorted;
    Sorted.reserve(Bytes.size());
    for (const TEntry& e : FEntries)
      Sorted.insert(Sorted.end(), e.Record, e.Record + SizeOf(e.Record));
    Run->File.WriteAt(Sorted.data(), Sorted.size(), 0);
    Run->Numeric = Numeric;
    std::vector<TEntry>().swap(FEntries);
  }
  const TOrder Order{&FKeys, &Numeric};
  const size_t BufferBytes = static_cast<size_t>(FBudget / 2) / FRuns.size();
  std::vector<TRunReader> Readers;
  Readers.reserve(FRuns.size());
  for (auto& Run : FRuns) {
    Readers.emplace_back(Run->File, Run->Bytes, BufferBytes);
    Readers.back().Fill();
  }
  auto After = [&](size_t a, size_t b) {
    return Order.Compare(Readers[a].Record(), Readers[b].Record()) > 0;
  };
  std::priority_queue<size_t, std::vector<size_t>, decltype(After)> Heap(After);
  for (size_t r = 0; r < Readers.size(); ++r)
    if (Readers[r].Record() != nullptr) Heap.push(r);
  for (int64_t n = 0; !Heap.empty(); ++n) {
    if ((n & 4095) == 0 && Cancel.load(std::memory_order_relaxed)) return;
    const size_t r = Heap.top();
    Heap.pop();
    Emit(Readers[r].Record());
    Readers[r].Next();
    if (Readers[r].Record() != nullptr) Heap.push(r);
  }
  Out.Append(Batch.data(), Batch.size());
  Progress.RowsMerged.fetch_add(static_cast<int64_t>(Batch.size()), std::memory_order_relaxed);
  FRuns.clear();
}

}  // namespace marlow
