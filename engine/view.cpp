#include "engine/view.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "csv/exception.h"
#include "engine/fileindex.h"
#include "engine/parallelwalk.h"

namespace marlow {

namespace {

// One range's part of a view: its passing rows in file order, or their keys for the sort.
struct TViewChunk {
  std::vector<TViewEntry> Rows;  // Row counts within the range, from 0
  TSortRecords Records;
  int64_t Walked = 0;  // every row of the range, passing or not
};

}  // namespace

TRowView::~TRowView() {
  FJob.Cancel();
}

void TRowView::Reset() {
  FJob.Reset();
  FContexts.clear();
  FStore.reset();
  FSpec.Keys.clear();
  FRowsFound = 0;
  FPhase = TViewPhase::Done;
}

int64_t TRowView::Count() const {
  return FStore ? FStore->Count() : 0;
}

void TRowView::Read(int64_t First, size_t Count, TViewEntry* Out) const {
  FStore->Read(First, Count, Out);
}

void TRowView::Prepare(const TCsvReader& Reader,
                       std::vector<std::unique_ptr<TWalkContext>> Contexts, TViewSpec Spec) {
  Reset();
  FContexts = std::move(Contexts);
  FSpec = std::move(Spec);
  FStore = std::make_unique<TViewStore>(FSpec.TempFolder);
  FJob.TotalBytes = Reader.FileSize() - Reader.HeaderLength();
}

void TRowView::Start(const TCsvReader& Reader, std::vector<std::unique_ptr<TWalkContext>> Contexts,
                     TViewSpec Spec) {
  Prepare(Reader, std::move(Contexts), std::move(Spec));
  FJob.Start([this, &Reader] { Run(Reader, {}); });
}

void TRowView::Build(const TCsvReader& Reader, std::vector<std::unique_ptr<TWalkContext>> Contexts,
                     TViewSpec Spec, const std::function<bool()>& GoOn) {
  Prepare(Reader, std::move(Contexts), std::move(Spec));
  FJob.Run([&] { Run(Reader, GoOn); });
}

void TRowView::Run(const TCsvReader& Reader, const std::function<bool()>& GoOn) {
  const TOpenFile& File = Reader.File();
  const int64_t From = Reader.HeaderLength();
  const int64_t Size = File.Size();
  const int Threads = static_cast<int>(FContexts.size());
  const bool Sorting = !FSpec.Keys.empty();
  const TNumberFormat Format = TNumberFormat::FromLocale();
  std::unique_ptr<TViewSorter> Sorter;
  if (Sorting)
    Sorter = std::make_unique<TViewSorter>(FSpec.Keys, FSpec.MemoryBudget, FSpec.TempFolder,
                                           Threads, FSpec.OnRunWritten);
  std::atomic<bool> Cancel{false};
  auto Stopping = [&] {
    if (FJob.Cancelling() || (GoOn && !GoOn())) Cancel = true;
    return Cancel.load();
  };
  FPhase = TViewPhase::Walking;
  int64_t RowBase = 0;
  // The rows of a range go on in file order, their numbers counted on from the ranges before.
  std::vector<TViewEntry> Numbered;
  try {
    WalkInOrder<TViewChunk>(
        File, From, Size, Threads, FSpec.RangeBytes, FContexts[0]->Settings(),
        [&](int W, int64_t Begin, int64_t End, TViewChunk& Chunk) {
          Chunk.Rows.clear();
          Chunk.Records.Clear();
          TWalkContext& C = *FContexts[static_cast<size_t>(W)];
          if (Sorting) {
            Chunk.Walked = C.WalkPlaced(File, Begin, End, true, [&](int64_t Ordinal, int64_t At) {
              Chunk.Records.Add(Ordinal, At, C, FSpec.Keys, Format);
            });
          } else {
            Chunk.Walked = C.WalkPlaced(File, Begin, End, false, [&](int64_t Ordinal, int64_t At) {
              Chunk.Rows.push_back(TViewEntry{At, Ordinal});
            });
          }
        },
        [&](TWalkSlot<TViewChunk>& Slot) {
          TViewChunk& Chunk = Slot.Result;
          if (Sorting) {
            Sorter->Add(Chunk.Records, RowBase);
            FRowsFound.fetch_add(static_cast<int64_t>(Chunk.Records.Count()),
                                 std::memory_order_release);
          } else {
            Numbered.resize(Chunk.Rows.size());
            for (size_t i = 0; i < Chunk.Rows.size(); ++i)
              Numbered[i] = TViewEntry{Chunk.Rows[i].Offset, RowBase + Chunk.Rows[i].Row + 1};
            FStore->Append(Numbered.data(), Numbered.size());
            FRowsFound.store(FStore->Count(), std::memory_order_release);
          }
          RowBase += Chunk.Walked;
          if (Slot.Error) std::rethrow_exception(Slot.Error);
          FJob.BytesDone.store(Slot.End - From, std::memory_order_relaxed);
          return !Stopping();
        });
  } catch (...) {
    // A walk that met a file changed under it says so as the row index does.
    CheckFileUnchanged(File, Size);
    throw;
  }
  // Cancelled in the background, the job says so; stopped by GoOn, the caller hears why.
  auto Ended = [&] {
    if (!Stopping()) return false;
    if (FJob.Cancelling()) return true;
    throw ECancelled("View cancelled");
  };
  if (Ended()) return;
  // Rows found in a file that changed under the walk may have moved.
  CheckFileUnchanged(File, Size);
  if (Sorting) {
    FPhase = TViewPhase::Sorting;
    TSortProgress Progress;
    Sorter->Finish(*FStore, Cancel, Progress);
    Sorter.reset();
    if (Ended()) return;
  }
  FPhase = TViewPhase::Done;
}

}  // namespace marlow
