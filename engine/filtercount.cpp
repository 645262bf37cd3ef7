/*
 * Counts the rows that pass the filter on a background job: contexts walk ranges of the file, and
 * each range's tally joins an atomic total that can be read meanwhile.
 */
#include "engine/filtercount.h"

#include <exception>
#include <utility>

#include "csv/exception.h"
#include "engine/parallelwalk.h"

namespace marlow {

TFilterCount::TFilterCount() = default;

TFilterCount::~TFilterCount() {
  Cancel();
}

void TFilterCount::Reset() {
  // The job goes first, since a running count still walks with the contexts and adds to FCount.
  FJob.Reset();
  FContexts.clear();
  FCount = 0;
}

void TFilterCount::Start(const TOpenFile& File, int64_t From, int64_t To, int64_t RangeBytes,
                         const TDialect& Dialect,
                         std::vector<std::unique_ptr<TWalkContext>> Contexts) {
  Reset();
  FContexts = std::move(Contexts);
  FJob.TotalBytes = To - From;
  // Start returns while the job runs, so the bounds and the dialect are copied in; File stays a
  // reference.
  FJob.Start([this, &File, From, To, RangeBytes, Dialect] {
    WalkContexts<int64_t>(
        File, From, To, RangeBytes, Dialect, FContexts,
        [&](int, TWalkContext& C, int64_t Begin, int64_t End, int64_t& Rows) {
          Rows = 0;
          C.Walk(File, Begin, End, false, [&] { ++Rows; });
        },
        [&](int64_t Rows) {
          FCount.fetch_add(Rows, std::memory_order_release);
          return !FJob.Cancelling();
        },
        [&](int64_t Done) {
          FJob.BytesDone.store(Done, std::memory_order_relaxed);
          return true;
        },
        "Count cancelled");
  });
}

}  // namespace marlow
