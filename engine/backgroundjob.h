#pragma once
// TBackgroundJob: one pass of the engine that runs on a thread of its own while the window goes
// on (the row index, the filter's count), with what every such pass keeps: its state, a cancel
// flag the pass polls, its progress in bytes and why it failed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "csv/workers.h"

namespace marlow {

// Where a background pass of the engine stands.
enum class TJobState { None, Running, Ready, Failed, Cancelled };

// What a background pass reports, read at once: where it stands, its progress and why it failed.
struct TJobStatus {
  TJobState State = TJobState::None;
  int64_t BytesDone = 0;
  int64_t TotalBytes = 0;
  std::string Error;  // once Failed

  // The bytes done in percent, 0..100 (100 for a pass with nothing to do).
  int Percent() const {
    return TotalBytes > 0 ? static_cast<int>(BytesDone * 100 / TotalBytes) : 100;
  }
};

// The engine's background passes, each read through TCSVEngine::JobStatus; a pass to come (a
// view's build, a profile, the checkpoints of compressed input) adds its kind here.
enum class TJobKind { Index, FilterCount, View };

// Runs Work on Workers threads, the calling one among them (at least one), and waits for them
// all. Stop is set as soon as one raises, for the others to end early; the first failure goes on
// once every thread has ended.
void RunOnWorkers(int Workers, std::atomic<bool>& Stop, const std::function<void()>& Work);

class TBackgroundJob {
 public:
  TBackgroundJob() = default;
  // Cancels a pass that is still running.
  ~TBackgroundJob() { Cancel(); }
  TBackgroundJob(const TBackgroundJob&) = delete;
  TBackgroundJob& operator=(const TBackgroundJob&) = delete;

  // Runs Pass on a kept worker thread, after cancelling one still running; the progress and the
  // error stay as they are (Reset clears them first). The state becomes Ready when Pass returns,
  // Cancelled when it returns (or raises ECancelled) after Cancel, Failed with its message when
  // it raises.
  void Start(std::function<void()> Pass);
  // The same bookkeeping for Pass on the calling thread; what Pass raises goes on as well.
  void Run(const std::function<void()>& Pass);
  // Stops a running pass and waits for its thread: the state becomes Cancelled.
  void Cancel();
  // Waits until the pass has ended, however it ends.
  void Wait();
  // Cancels, then forgets: state None, no progress, no error.
  void Reset();

  // For the pass to poll.
  bool Cancelling() const { return FCancel.load(std::memory_order_relaxed); }
  TJobState State() const { return FState.load(std::memory_order_acquire); }
  // Why the pass failed, once the state is Failed.
  std::string Error() const;
  // State, progress and error together.
  TJobStatus Status() const;

  // The pass's progress, readable from any thread at any time.
  std::atomic<int64_t> BytesDone{0};
  std::atomic<int64_t> TotalBytes{0};

 private:
  void Fail(const std::string& Message);

  TWorkerThread FThread;
  std::atomic<TJobState> FState{TJobState::None};
  std::atomic<bool> FCancel{false};
  mutable std::mutex FErrorLock;
  std::string FError;
};

}  // namespace marlow
