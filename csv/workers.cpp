#include "csv/workers.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace marlow {

struct TWorkerThread::TEnd {
  std::mutex Lock;
  std::condition_variable Ended;
  bool Done = false;

  void Mark() {
    {
      std::lock_guard<std::mutex> Hold(Lock);
      Done = true;
    }
    Ended.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> Hold(Lock);
    Ended.wait(Hold, [this] { return Done; });
  }
};

namespace {

// One kept thread as the set sees it: the work handed to it, and where to tell its end.
struct TSlot {
  std::mutex Lock;
  std::condition_variable Wake;
  std::function<void()> Work;
  std::shared_ptr<TWorkerThread::TEnd> End;
};

class TKeptThreads {
 public:
  TKeptThreads() : FMaxIdle(std::max<size_t>(2, size_t{2} * std::thread::hardware_concurrency())) {}

  void Hand(std::function<void()> Work, std::shared_ptr<TWorkerThread::TEnd> End) {
    TSlot* Idle = nullptr;
    {
      std::lock_guard<std::mutex> Hold(FLock);
      if (!FIdle.empty()) {
        Idle = FIdle.back();
        FIdle.pop_back();
      }
    }
    if (Idle != nullptr) {
      {
        std::lock_guard<std::mutex> Hold(Idle->Lock);
        Idle->Work = std::move(Work);
        Idle->End = std::move(End);
      }
      Idle->Wake.notify_one();
      return;
    }
    auto Made = std::make_unique<TSlot>();
    Made->Work = std::move(Work);
    Made->End = std::move(End);
    // The slot is the thread's own: the set holds it only while the thread is idle, and a thread
    // that ends frees it.
    std::thread([this, Slot = std::move(Made)]() mutable noexcept {
      Serve(std::move(Slot));
    }).detach();
    std::lock_guard<std::mutex> Hold(FLock);
    ++FStarted;
  }

  TWorkerCounts Counts() {
    std::lock_guard<std::mutex> Hold(FLock);
    return TWorkerCounts{static_cast<int64_t>(FIdle.size()), FStarted};
  }

 private:
  void Serve(std::unique_ptr<TSlot> Slot) noexcept {
    for (;;) {
      std::function<void()> Work;
      std::shared_ptr<TWorkerThread::TEnd> End;
      {
        std::unique_lock<std::mutex> Hold(Slot->Lock);
        Slot->Wake.wait(Hold, [&] { return Slot->Work != nullptr; });
        Work = std::move(Slot->Work);
        Slot->Work = nullptr;
        End = std::move(Slot->End);
      }
      Work();
      // What the work holds goes before its end is told, as a std::thread's does before join
      // returns: the caller may tear down what it points to.
      Work = nullptr;
      // Idle before the end is told, for the caller's next work to find this thread.
      const bool Kept = GoIdle(Slot.get());
      End->Mark();
      if (!Kept) return;
    }
  }

  bool GoIdle(TSlot* Slot) {
    std::lock_guard<std::mutex> Hold(FLock);
    if (FIdle.size() >= FMaxIdle) return false;
    FIdle.push_back(Slot);
    return true;
  }

  const size_t FMaxIdle;
  std::mutex FLock;
  std::vector<TSlot*> FIdle;
  int64_t FStarted = 0;
};

TKeptThreads& Kept() {
  // Never destroyed: threads may still end their work, or wait idle, while the statics go.
  static TKeptThreads* const Threads = new TKeptThreads;
  return *Threads;
}

}  // namespace

TWorkerThread::TWorkerThread(std::function<void()> Work) : FEnd(std::make_shared<TEnd>()) {
  Kept().Hand(std::move(Work), FEnd);
}

TWorkerThread& TWorkerThread::operator=(TWorkerThread&& Other) noexcept {
  if (this != &Other) {
    Join();
    FEnd = std::move(Other.FEnd);
  }
  return *this;
}

void TWorkerThread::Join() noexcept {
  if (FEnd == nullptr) return;
  FEnd->Wait();
  FEnd = nullptr;
}

void RunTogether(int Count, const std::function<void(int)>& Work) {
  std::mutex Lock;
  std::exception_ptr FirstError;
  auto Guarded = [&](int w) {
    try {
      Work(w);
    } catch (...) {
      std::lock_guard<std::mutex> Hold(Lock);
      if (!FirstError) FirstError = std::current_exception();
    }
  };
  std::vector<TWorkerThread> Others;
  Others.reserve(static_cast<size_t>(std::max(Count - 1, 0)));
  for (int w = 1; w < Count; ++w) Others.emplace_back([&Guarded, w] { Guarded(w); });
  Guarded(0);
  for (TWorkerThread& T : Others) T.Join();
  if (FirstError) std::rethrow_exception(FirstError);
}

TWorkerCounts WorkerCounts() {
  return Kept().Counts();
}

}  // namespace marlow
