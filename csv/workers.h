#pragma once
// The process's worker threads, kept from one pass to the next. Starting a thread costs tens of
// microseconds, and far more under the sanitizers, while a count or a search of a small file takes
// less: each pass that starts its own threads spends more on them than on its work.
//
// A thread handed work is an idle kept one when there is one, and a new one otherwise: work is
// never queued behind a busy thread, so a pass run inside another's worker (a walk inside a
// background job while a walk in the front runs) never waits on a thread that waits on it. A
// thread that ends its work goes back idle, unless 2 threads a core are idle already, when it
// ends. Idle threads wait until the process exits; the kept set is never destroyed, so that a
// pass still running while the statics are torn down has its threads to end on.
//
// A kept thread keeps its thread_local state from one piece of work to the next: what a worker
// keeps so must be valid for any pass, or set again by each.

#include <cstdint>
#include <functional>
#include <memory>

namespace marlow {

// One piece of work on a kept thread, as std::thread runs one on a thread of its own: Join waits
// until it has ended and what it held is destroyed. Work that raises ends the process, as it does
// on a std::thread; its callers catch what it may raise.
class TWorkerThread {
 public:
  TWorkerThread() = default;
  explicit TWorkerThread(std::function<void()> Work);
  // Waits for the work, as Join does.
  ~TWorkerThread() { Join(); }
  TWorkerThread(TWorkerThread&& Other) noexcept = default;
  // Waits for the work in hand before taking Other's.
  TWorkerThread& operator=(TWorkerThread&& Other) noexcept;
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  // Whether there is work to wait for: false once joined, and for a default-made one.
  bool Joinable() const { return FEnd != nullptr; }
  // Waits until the work has returned and its function is destroyed; at once when not joinable.
  void Join() noexcept;

  // The end of one piece of work, which its thread marks and Join waits for.
  struct TEnd;

 private:
  std::shared_ptr<TEnd> FEnd;
};

// Runs Work(w) for w in 0..Count-1 at once, Work(0) on the calling thread and the others on kept
// threads (at least Work(0) runs), and returns once every one has ended. When any raises, the
// first to raise is raised again here after all have ended; the others run on, and are to stop
// early through a flag of the caller's that Work sets.
void RunTogether(int Count, const std::function<void(int)>& Work);

// The kept threads, for tests: how many are idle now, and how many were started since the process
// began.
struct TWorkerCounts {
  int64_t Idle = 0;
  int64_t Started = 0;
};
TWorkerCounts WorkerCounts();

}  // namespace marlow
