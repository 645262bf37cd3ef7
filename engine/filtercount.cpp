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
  FJob.Reset();
  FContexts.clear();
  FCount = 0;
}

void TFilterCount::Start(const TOpenFile& File, int64_t From, int64_t To, int64_t RangeBytes,
                         std::vector<std::unique_ptr<TWalkContext>> Contexts) {
  Reset();
  FContexts = std::move(Contexts);
  FJob.TotalBytes = To - From;
  FJob.Start([this, &File, From, To, RangeBytes] {
    WalkInOrder<int64_t>(
        File, From, To, static_cast<int>(FContexts.size()), RangeBytes, FContexts[0]->Settings(),
        [&](int W, int64_t Begin, int64_t End, int64_t& Rows) {
          Rows = 0;
          FContexts[static_cast<size_t>(W)]->Walk(File, Begin, End, false, [&] { ++Rows; });
        },
        [&](TWalkSlot<int64_t>& Slot) {
          FCount.fetch_add(Slot.Result, std::memory_order_release);
          if (Slot.Error) std::rethrow_exception(Slot.Error);
          FJob.BytesDone.store(Slot.End - From, std::memory_order_relaxed);
          return !FJob.Cancelling();
        });
  });
}

}  // namespace marlow
