#pragma once
// One ordered parallel-for for the passes that make results on worker threads and hand them on
// in order on the calling thread: the walk's ranges, a view's batches of rows. Memory is bounded
// by the threads, never by the count: at most two results a thread are in hand at once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "csv/workers.h"

namespace marlow {

// Runs Work(Worker, k, Result) for k in 0..Count-1 on Threads threads (Worker from 0), and
// Consume(k, Result) on the calling thread in the order of k. Work raising hands its failure on
// in k's place, raised on the calling thread when k's turn comes; Consume answering false, or
// raising, stops the rest. Poll, when given, is called about every 100 ms while the calling
// thread waits for a result, and may raise to stop too. OnStop runs once the rest is to stop,
// before the threads are joined (for their long work to end early). Every thread has ended when
// this returns or raises.
template <typename TResult, typename TWork, typename TConsume>
void OrderedParallelFor(int64_t Count, int Threads, TWork&& Work, TConsume&& Consume,
                        const std::function<void()>& Poll = {},
                        const std::function<void()>& OnStop = {}) {
  const size_t InFlight = 2 * static_cast<size_t>(Threads);
  std::vector<TResult> Results(InFlight);
  std::vector<std::exception_ptr> Errors(InFlight);
  std::vector<char> Ready(InFlight, 0);
  std::mutex Lock;
  std::condition_variable WorkerWake, ConsumerWake;
  int64_t Next = 0;      // the next k a worker takes
  int64_t Consumed = 0;  // results handed on
  bool Stop = false;
  auto Worker = [&](int W) {
    for (;;) {
      int64_t k;
      {
        std::unique_lock<std::mutex> Hold(Lock);
        WorkerWake.wait(Hold, [&] {
          return Stop || Next >= Count || Next < Consumed + static_cast<int64_t>(InFlight);
        });
        if (Stop || Next >= Count) return;
        k = Next++;
      }
      const size_t s = static_cast<size_t>(k) % InFlight;
      try {
        Work(W, k, Results[s]);
      } catch (...) {
        Errors[s] = std::current_exception();
      }
      bool Awaited;
      {
        std::lock_guard<std::mutex> Hold(Lock);
        Ready[s] = 1;
        Awaited = k == Consumed;
      }
      // The calling thread waits for the result after those handed on, and for no other: woken
      // for every result, it would spend the pass switching in and out on work of microseconds.
      if (Awaited) ConsumerWake.notify_one();
    }
  };
  std::vector<TWorkerThread> Pool;
  auto Finish = [&] {
    if (OnStop) OnStop();
    {
      std::lock_guard<std::mutex> Hold(Lock);
      Stop = true;
    }
    WorkerWake.notify_all();
    for (TWorkerThread& T : Pool) T.Join();
  };
  try {
    Pool.reserve(static_cast<size_t>(Threads));
    for (int W = 0; W < Threads; ++W) Pool.emplace_back([&Worker, W] { Worker(W); });
    for (int64_t k = 0; k < Count; ++k) {
      const size_t s = static_cast<size_t>(k) % InFlight;
      for (;;) {
        {
          std::unique_lock<std::mutex> Hold(Lock);
          if (ConsumerWake.wait_for(Hold, std::chrono::milliseconds(100),
                                    [&] { return Ready[s] != 0; }))
            break;
        }
        // Work that takes long (a long line) is waited for with the caller asked between.
        if (Poll) Poll();
      }
      if (Errors[s]) {
        const std::exception_ptr Error = Errors[s];
        Errors[s] = nullptr;
        std::rethrow_exception(Error);
      }
      const bool Go = Consume(k, Results[s]);
      {
        std::lock_guard<std::mutex> Hold(Lock);
        Ready[s] = 0;
        ++Consumed;
      }
      // One result is free: one worker can take the next.
      WorkerWake.notify_one();
      if (!Go) break;
    }
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
}

}  // namespace marlow
