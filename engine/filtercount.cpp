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

std::string TFilterCount::Error() const {
  std::lock_guard<std::mutex> Hold(FErrorLock);
  return FError;
}

void TFilterCount::Reset() {
  Cancel();
  FContexts.clear();
  FState.store(TJobState::None, std::memory_order_release);
  FCount = 0;
  FBytesDone = 0;
  FTotalBytes = 0;
  std::lock_guard<std::mutex> Hold(FErrorLock);
  FError.clear();
}

void TFilterCount::Start(const TOpenFile& File, int64_t From, int64_t To, int64_t RangeBytes,
                         std::vector<std::unique_ptr<TWalkContext>> Contexts) {
  Reset();
  FContexts = std::move(Contexts);
  FCancel = false;
  FTotalBytes = To - From;
  FState.store(TJobState::Running, std::memory_order_release);
  FThread = std::thread([this, &File, From, To, RangeBytes] {
    try {
      WalkInOrder<int64_t>(
          File, From, To, static_cast<int>(FContexts.size()), RangeBytes,
          [&](int W, int64_t Begin, int64_t End, int64_t& Rows) {
            Rows = 0;
            FContexts[static_cast<size_t>(W)]->Walk(File, Begin, End, false, [&] { ++Rows; });
          },
          [&](TWalkSlot<int64_t>& Slot) {
            FCount.fetch_add(Slot.Result, std::memory_order_release);
            if (Slot.Error) std::rethrow_exception(Slot.Error);
            FBytesDone.store(Slot.End - From, std::memory_order_relaxed);
            return !FCancel;
          });
      FState.store(FCancel ? TJobState::Cancelled : TJobState::Ready, std::memory_order_release);
    } catch (const Exception& e) {
      std::lock_guard<std::mutex> Hold(FErrorLock);
      FError = e.Message();
      FState.store(TJobState::Failed, std::memory_order_release);
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> Hold(FErrorLock);
      FError = e.what();
      FState.store(TJobState::Failed, std::memory_order_release);
    }
  });
}

void TFilterCount::Cancel() {
  if (!FThread.joinable()) return;
  FCancel = true;
  FThread.join();
  if (State() == TJobState::Running) FState.store(TJobState::Cancelled);
}

void TFilterCount::Wait() {
  if (FThread.joinable()) FThread.join();
}

}  // namespace marlow
