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
#include "engine/linemerge.h"
#include "engine/orderedfor.h"
#include "engine/recordreader.h"
#include "engine/sortmerge.h"
#include "engine/sortrecord.h"

namespace marlow {

using namespace sortrecord;
using namespace linesort;

namespace {

// A spill's ranges hold about this many rows, few enough that its threads share the work.
constexpr int64_t SpillRangeRows = 65536;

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
