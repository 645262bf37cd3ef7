/*
 * Sorts the rows of a view by its keys within a memory budget. TSortRecords gathers the records of
 * a range of rows, and TViewSorter::Add takes over each such block and indexes its records in
 * FEntries. When the budget would be passed, SpillInHand sorts what is in hand and writes it to
 * runs in temporary files. Finish, called after the last Add, merges either the parts in memory or
 * the runs into the output. FSeenText, gathered over all rows, decides which keys compare as
 * numbers, so a run written early may have to be sorted again.
 */
#include "engine/sorter.h"

#include <malloc.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <utility>

#include "csv/exception.h"
#include "csv/workers.h"
#include "engine/parallelwalk.h"
#include "engine/sortmerge.h"
#include "engine/sortrecord.h"

namespace marlow {

using namespace sortrecord;

// Leaves the capacity of FData for reuse, except after TViewSorter::Add, which has swapped the
// buffer away by then.
void TSortRecords::Clear() {
  FData.clear();
  FSeenText.clear();
  FCount = 0;
}

namespace {

// Column's text in the row Worker visited last: converted when its conversion is on, otherwise
// the field's bytes; nothing for a field the row lacks.
std::string_view WorkerText(const TWalkContext& Worker, int32_t Column, std::string& Scratch) {
  // Converted text lives in Scratch, so the view returned holds only until Scratch is written
  // again.
  if (Worker.Converts(Column)) {
    Scratch.clear();
    Worker.AppendText(Column, Scratch);
    return Scratch;
  }
  const TCSVDataRec& Fields = Worker.Row();
  if (static_cast<size_t>(Column) >= Fields.Fields.size()) return {};
  return Worker.Columns().Dialect().Text(Fields.Fields[static_cast<size_t>(Column)]);
}

}  // namespace

void TSortRecords::Fit(size_t Slack) {
  const size_t Size = FData.size();
  // Copies only when the spare room is worth it, because TViewSorter counts a block by its
  // capacity. With 800 bytes and a Slack of 100 the limit is 1000: a capacity of 1600 is cut down,
  // one of 1000 stays.
  if (FData.capacity() > Size + Slack + Size / 8) {
    std::vector<char> Exact;
    Exact.reserve(Size + Slack);
    Exact.assign(FData.begin(), FData.end());
    FData.swap(Exact);
  }
  // Growing and shrinking back leaves Slack zeroed bytes reserved behind the records, since a
  // shrinking resize keeps the memory.
  FData.resize(Size + Slack);
  FData.resize(Size);
}

void TSortRecords::Add(int64_t Row, int64_t Offset, const TWalkContext& Worker,
                       const std::vector<TSortKey>& Keys, const TNumberFormat& Format) {
  AddKeys(Row, Offset, Keys, Format,
          [&](int32_t Column, std::string& Scratch) { return WorkerText(Worker, Column, Scratch); },
          {});
}

void TSortRecords::AddWithLine(int64_t Row, int64_t Offset, const TWalkContext& Worker,
                               const std::vector<TSortKey>& Keys, const TNumberFormat& Format) {
  // The raw line, from LineStart up to LineEnd, goes along with the keys, so its bytes must still
  // be in memory during this call.
  const TRowIndex& Line = Worker.CurLine();
  AddKeys(
      Row, Offset, Keys, Format,
      [&](int32_t Column, std::string& Scratch) { return WorkerText(Worker, Column, Scratch); },
      std::string_view(Line.LineStart, static_cast<size_t>(Line.LineEnd - Line.LineStart)));
}

// A run spilled to its file: its records in order, sorted by the choice of numbers or text made
// when it was written.
struct TViewSorter::TRun {
  explicit TRun(const std::string& Folder) : File(Folder) {}
  TTempFile File;
  // Also the offset at which the next write goes.
  int64_t Bytes = 0;
  int64_t Count = 0;
  // Compared with the final choice in Finish to tell whether the run's order still holds.
  std::vector<uint8_t> Numeric;
  // Some of the records with their offsets in File, to be rebuilt whenever the file is rewritten.
  TRunSamples Samples;
};

// Raises a budget below 4096 bytes to that, and a thread count below 1 to 1. FSeenText is sized
// from FKeys because Keys has been moved from, so FKeys must be initialised before it.
TViewSorter::TViewSorter(std::vector<TSortKey> Keys, int64_t Budget, std::string TempFolder,
                         int Threads, std::function<void(int)> OnRunWritten)
    : FKeys(std::move(Keys)),
      FBudget(std::max<int64_t>(Budget, int64_t{1} << 12)),
      FTempFolder(std::move(TempFolder)),
      FThreads(std::max(1, Threads)),
      FOnRunWritten(std::move(OnRunWritten)),
      FSeenText(FKeys.size(), 0) {}

// Defined here because destroying the runs needs the complete TRun.
TViewSorter::~TViewSorter() = default;

int64_t TViewSorter::InHandBytes() const {
  // Counts capacities rather than sizes, as that is the memory really held.
  return static_cast<int64_t>(FBlockBytes + FEntries.capacity() * sizeof(TEntry));
}

void TViewSorter::ClearInHand() {
  FBlocks.clear();
  FBlockBytes = 0;
  // A swap with an empty vector frees the memory, which clear() would keep.
  std::vector<TEntry>().swap(FEntries);
  // The next run's memory is counted as new: what was freed goes back to the system.
  ::malloc_trim(0);
}

void TViewSorter::Add(TSortRecords& Records, int64_t RowBase) {
  // Noted before any spill below, so that a run written there already takes account of text in the
  // incoming rows.
  sortrecord::NoteSeenText(FSeenText, Records.SeenText());
  if (Records.Count() == 0) return;
  const int64_t Limit = sortrecord::InHandLimit(FBudget);
  const size_t Bytes = Records.Data().capacity();
  const size_t Count = Records.Count();
  // With nothing in hand there is nothing to spill, so a block is accepted whatever its size.
  if (!FEntries.empty() && sortrecord::PassesLimit(FEntries, Count, Bytes, InHandBytes(), Limit))
    SpillInHand();
  // The range's records are taken over as they are, not copied.
  FBlocks.emplace_back();
  // Entries point into the block's own buffer, so it must stay unchanged until ClearInHand.
  FBlocks.back().swap(Records.FData);
  FBlockBytes += Bytes;
  Records.Clear();
  char* At = FBlocks.back().data();
  char* const End = At + FBlocks.back().size();
  const size_t Now = FEntries.size() + Count;
  // At least doubles, since reserving just what is needed would move all entries at nearly every
  // call.
  if (Now > FEntries.capacity()) FEntries.reserve(std::max(Now, 2 * FEntries.capacity()));
  while (At < End) {
    // Turns the row number within the range into one of the whole view and stores it in the
    // record's first 8 bytes: row 0 with RowBase 5000 becomes 5001.
    const int64_t Row = RowBase + RowOf(At) + 1;
    std::memcpy(At, &Row, 8);
    FEntries.push_back(TEntry{0, Row, At});
    At += SizeOf(At);
  }
}

// Sorts the entries in separate parts and does not merge them. VisitPart runs on several threads
// at once, so it may write only to what belongs to its part p.
template <typename TVisitPart>
void TViewSorter::SortInHand(const std::vector<uint8_t>& Numeric, TVisitPart&& VisitPart) {
  const TOrder Order{&FKeys, &Numeric};
  // A single key that its prefix holds whole orders by the prefix alone, the row number deciding
  // between equal ones.
  const TRecordLess RecordLess(FKeys, Numeric);
  auto Less = [&Order, &RecordLess](const TEntry& a, const TEntry& b) {
    if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
    if (RecordLess.Decides(a.Prefix)) return a.Row < b.Row;
    return Order.Compare(a.Record, b.Record) < 0;
  };
  const size_t n = FEntries.size();
  const size_t Parts = n < (size_t{1} << 14) ? 1 : static_cast<size_t>(FThreads);
  auto Part = [&](size_t p) {
    // Neighbouring parts share a bound, so no entry is lost or doubled: 20000 entries in 3 parts
    // are cut at 6666 and 13333.
    const auto From = static_cast<ptrdiff_t>(n * p / Parts);
    const auto To = static_cast<ptrdiff_t>(n * (p + 1) / Parts);
    SortEntries(FEntries.data() + From, FEntries.data() + To, RecordLess);
    VisitPart(p, FEntries.data() + From, FEntries.data() + To, Less);
  };
  // An exception is held for its part and thrown again after RunTogether returns; if several parts
  // fail, the first in part order is reported.
  std::vector<std::exception_ptr> Errors(Parts);
  RunTogether(static_cast<int>(Parts), [&](int w) {
    const auto p = static_cast<size_t>(w);
    try {
      Part(p);
    } catch (...) {
      Errors[p] = std::current_exception();
    }
  });
  for (const std::exception_ptr& e : Errors)
    if (e) std::rethrow_exception(e);
}

void TViewSorter::SpillInHand() {
  const std::vector<uint8_t> Numeric = sortrecord::NumericWhereNoText(FSeenText);
  // Each part is sorted and written to a run of its own on a thread of its own.
  std::vector<std::unique_ptr<TRun>> Runs;
  // Must match the number of parts in SortInHand, which indexes Runs by part.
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
      // Writes out before the buffer would have to grow; a record larger than the whole buffer
      // still goes in once it is empty.
      if (Out.size() + Size > Out.capacity() && !Out.empty()) {
        Run.File.WriteAt(Out.data(), Out.size(), Run.Bytes);
        Run.Bytes += static_cast<int64_t>(Out.size());
        Out.clear();
      }
      // The offset is taken after any flush and before the record is appended: 1048000 bytes
      // written and 500 buffered give 1048500.
      if ((e - From) % static_cast<ptrdiff_t>(SampleStride) == 0)
        Run.Samples.Add(e->Record, Run.Bytes + static_cast<int64_t>(Out.size()));
      Out.insert(Out.end(), e->Record, e->Record + Size);
    }
    Run.File.WriteAt(Out.data(), Out.size(), Run.Bytes);
    Run.Bytes += static_cast<int64_t>(Out.size());
    Run.Count = To - From;
  });
  // The blocks can go only now, as every part was reading its records from them.
  ClearInHand();
  for (auto& Run : Runs) {
    FRuns.push_back(std::move(Run));
    if (FOnRunWritten) FOnRunWritten(static_cast<int>(FRuns.size()));
  }
}

void TViewSorter::Finish(TViewStore& Out, const std::atomic<bool>& Cancel,
                         TSortProgress& Progress) {
  const std::vector<uint8_t> Numeric = sortrecord::NumericWhereNoText(FSeenText);
  const TRecordLess Less(FKeys, Numeric);
  std::vector<TMergeSource> Sources;
  if (FRuns.empty()) {
    // All in hand: the parts sorted side by side are merged as they are.
    std::vector<std::pair<const TEntry*, const TEntry*>> Parts(static_cast<size_t>(FThreads));
    SortInHand(Numeric, [&](size_t p, const TEntry* From, const TEntry* To, auto&&) {
      Parts[p] = {From, To};
    });
    // Parts that SortInHand did not visit, as with few rows, are still null pairs and are skipped.
    for (const auto& [From, To] : Parts)
      if (From != To) Sources.push_back(TMergeSource{From, nullptr, 0, To - From, nullptr});
    MergeInParallel(Sources, Less, FThreads, 0, Out, Cancel, Progress);
    ClearInHand();
    return;
  }
  // Once there are runs, the remainder becomes runs too, so the merge reads from files alone.
  if (!FEntries.empty()) SpillInHand();
  // A run sorted before a later row showed that a column holds text is sorted again.
  for (auto& Run : FRuns) {
    if (Cancel.load(std::memory_order_relaxed)) return;
    // Numbers put 9 before 10, while text puts "10" before "9", so a run sorted under another
    // choice cannot be merged as it stands.
    if (Run->Numeric == Numeric) continue;
    std::vector<char> Bytes(static_cast<size_t>(Run->Bytes));
    Run->File.ReadAt(Bytes.data(), Bytes.size(), 0);
    std::vector<const char*> Records;
    Records.reserve(static_cast<size_t>(Run->Count));
    for (size_t At = 0; At < Bytes.size(); At += SizeOf(Bytes.data() + At))
      Records.push_back(Bytes.data() + At);
    std::sort(Records.begin(), Records.end(), Less);
    std::vector<char> Sorted;
    Sorted.reserve(Bytes.size());
    Run->Samples.Clear();
    for (size_t i = 0; i < Records.size(); ++i) {
      if (i % SampleStride == 0) Run->Samples.Add(Records[i], static_cast<int64_t>(Sorted.size()));
      Sorted.insert(Sorted.end(), Records[i], Records[i] + SizeOf(Records[i]));
    }
    // The same records in another order take the same number of bytes, so the file is overwritten
    // from its start and Bytes and Count remain right.
    Run->File.WriteAt(Sorted.data(), Sorted.size(), 0);
    Run->Numeric = Numeric;
  }
  for (const auto& Run : FRuns)
    Sources.push_back(TMergeSource{nullptr, &Run->File, Run->Bytes, Run->Count, &Run->Samples});
  // A quarter of the budget reads the runs, each range's thread a buffer for each run.
  const size_t BufferBytes = std::clamp<size_t>(
      static_cast<size_t>(FBudget / 4) / (FRuns.size() * static_cast<size_t>(FThreads)), 4096,
      size_t{1} << 20);
  MergeInParallel(Sources, Less, FThreads, BufferBytes, Out, Cancel, Progress);
  // The sources point at the runs' files and samples, so the runs must outlast the merge.
  FRuns.clear();
}

}  // namespace marlow
