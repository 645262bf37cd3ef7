/*
 * Carries one pass at a time from Running to its end state, on a worker thread or the caller's.
 * Start, Run and Reset all go through Cancel first, which joins the earlier thread before the
 * shared state is touched again. State, flag and progress are atomics; the mutex guards only the
 * error text.
 */
#include "engine/backgroundjob.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "csv/exception.h"
#include "csv/workers.h"

namespace marlow {

std::string TBackgroundJob::Error() const {
  std::lock_guard<std::mutex> Hold(FErrorLock);
  return FError;
}

// The state is loaded first, so a Failed seen here already has its message; the byte counts may be
// slightly newer than the state.
TJobStatus TBackgroundJob::Status() const {
  TJobStatus Status;
  Status.State = State();
  Status.BytesDone = BytesDone.load(std::memory_order_relaxed);
  Status.TotalBytes = TotalBytes.load(std::memory_order_relaxed);
  if (Status.State == TJobState::Failed) Status.Error = Error();
  return Status;
}

void TBackgroundJob::Fail(const std::string& Message) {
  {
    std::lock_guard<std::mutex> Hold(FErrorLock);
    FError = Message;
  }
  // Stored after the message: the release pairs with the acquire in State().
  FState.store(TJobState::Failed, std::memory_order_release);
}

void TBackgroundJob::Reset() {
  Cancel();
  FState.store(TJobState::None, std::memory_order_release);
  FCancel = false;
  BytesDone = 0;
  TotalBytes = 0;
  std::lock_guard<std::mutex> Hold(FErrorLock);
  FError.clear();
}

void TBackgroundJob::Start(std::function<void()> Pass) {
  Cancel();
  // Cleared only after the join, or the old pass could miss its cancel.
  FCancel = false;
  FState.store(TJobState::Running, std::memory_order_release);
  FThread = TWorkerThread([this, Pass = std::move(Pass)] {
    // Nothing may escape the thread: whatever the pass raises is its failure.
    try {
      Pass();
      FState.store(Cancelling() ? TJobState::Cancelled : TJobState::Ready,
                   std::memory_order_release);
    } catch (const ECancelled& e) {
      // An ECancelled that nobody asked for through Cancel counts as a failure.
      if (Cancelling())
        FState.store(TJobState::Cancelled, std::memory_order_release);
      else
        Fail(e.Message());
    } catch (const Exception& e) {
      Fail(e.Message());
    } catch (const std::exception& e) {
      Fail(e.what());
    }
  });
}

void TBackgroundJob::Run(const std::function<void()>& Pass) {
  Cancel();
  FCancel = false;
  FState.store(TJobState::Running, std::memory_order_release);
  try {
    Pass();
  } catch (const Exception& e) {
    Fail(e.Message());
    throw;
  } catch (const std::exception& e) {
    Fail(e.what());
    throw;
  }
  FState.store(TJobState::Ready, std::memory_order_release);
}

void TBackgroundJob::Cancel() {
  if (!FThread.Joinable()) return;
  FCancel = true;
  FThread.Join();
  // A pass that finished before noticing the flag keeps its Ready or Failed.
  if (State() == TJobState::Running) FState.store(TJobState::Cancelled);
}

void TBackgroundJob::Wait() {
  FThread.Join();
}

void RunOnWorkers(int Workers, std::atomic<bool>& Stop, const std::function<void()>& Work) {
  RunTogether(std::max(Workers, 1), [&](int) {
    try {
      Work();
    } catch (...) {
      // Set before rethrowing, so Work must poll Stop to end early.
      Stop = true;
      throw;
    }
  });
}

}  // namespace marlow
