#pragma once
// TFilterCount: the rows of the whole file that pass the filter, counted on a thread of its own
// while the window shows a page, so that the window can tell how many there are in all.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csv/dialect.h"
#include "csv/openfile.h"
#include "engine/backgroundjob.h"

namespace marlow {

class TWalkContext;

class TFilterCount {
 public:
  TFilterCount();
  // Cancels a count that is still running.
  ~TFilterCount();
  TFilterCount(const TFilterCount&) = delete;
  TFilterCount& operator=(const TFilterCount&) = delete;

  // Cancels any count before, then counts the passing rows of From..To of File in ranges of
  // about RangeBytes, one worker per context. The contexts, each with the filter parsed on the
  // calling thread, are taken over; File is not owned and must stay open until Cancel or Wait.
  void Start(const TOpenFile& File, int64_t From, int64_t To, int64_t RangeBytes,
             const TDialect& Dialect, std::vector<std::unique_ptr<TWalkContext>> Contexts);
  // Stops a running count and waits for its threads: the state becomes Cancelled.
  void Cancel() { FJob.Cancel(); }
  // Waits until the count has ended, however it ends.
  void Wait() { FJob.Wait(); }
  // Forgets the count: state None.
  void Reset();

  // The count's state, progress and error.
  const TBackgroundJob& Job() const { return FJob; }
  // The passing rows, once Ready; while Running, those counted so far.
  int64_t Count() const { return FCount.load(std::memory_order_acquire); }

 private:
  std::vector<std::unique_ptr<TWalkContext>> FContexts;
  std::atomic<int64_t> FCount{0};
  // Last: the first to go, so that a running count stops before the contexts it walks with.
  TBackgroundJob FJob;
};

}  // namespace marlow
