#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "csv/workers.h"

namespace marlow {
namespace {

// Holds each arrival until Count have arrived: work that meets here must all run at once. A
// meeting that never happens fails rather than hangs.
class TMeeting {
 public:
  explicit TMeeting(int Count) : FCount(Count) {}
  void Arrive() {
    std::unique_lock<std::mutex> Hold(FLock);
    if (++FArrived == FCount) FAll.notify_all();
    const bool Met =
        FAll.wait_for(Hold, std::chrono::seconds(60), [&] { return FArrived >= FCount; });
    if (!Met) throw std::runtime_error("the work did not run at once");
  }

 private:
  const int FCount;
  int FArrived = 0;
  std::mutex FLock;
  std::condition_variable FAll;
};

int MaxIdle() {
  return std::max(2, 2 * static_cast<int>(std::thread::hardware_concurrency()));
}

// Work handed out together runs at once on threads of its own, the caller's among them; a second
// round takes the threads the first left idle and starts none.
TEST(Workers, RunTogetherRunsAtOnceOnKeptThreads) {
  for (const int Count : {1, 2, 5, 9}) {
    SCOPED_TRACE("workers " + std::to_string(Count));
    for (int Round = 0; Round < 3; ++Round) {
      const TWorkerCounts Before = WorkerCounts();
      TMeeting Meeting(Count);
      std::mutex Lock;
      std::set<std::thread::id> Ids;
      std::vector<int> Ran(static_cast<size_t>(Count), 0);
      RunTogether(Count, [&](int w) {
        Meeting.Arrive();
        std::lock_guard<std::mutex> Hold(Lock);
        Ids.insert(std::this_thread::get_id());
        ++Ran[static_cast<size_t>(w)];
      });
      EXPECT_EQ(Ran, std::vector<int>(static_cast<size_t>(Count), 1));
      EXPECT_EQ(static_cast<int>(Ids.size()), Count);
      EXPECT_EQ(Ids.count(std::this_thread::get_id()), 1U) << "the caller takes part";
      const TWorkerCounts After = WorkerCounts();
      EXPECT_GE(After.Idle, std::min<int64_t>(Count - 1, MaxIdle()));
      if (Round > 0) {
        EXPECT_EQ(After.Started, Before.Started) << "round " << Round;
      }
    }
  }
}

// Work that hands out work of its own while every kept thread is busy gets new threads rather
// than waiting for busy ones: three levels, all meeting at once, end.
TEST(Workers, NestedWorkNeverWaitsForBusyThreads) {
  constexpr int Outer = 3, Inner = 4;
  TMeeting All(Outer * Inner * Inner);
  std::atomic<int> Ended{0};
  RunTogether(Outer, [&](int) {
    RunTogether(Inner, [&](int) {
      RunTogether(Inner, [&](int) {
        All.Arrive();
        ++Ended;
      });
    });
  });
  EXPECT_EQ(Ended.load(), Outer * Inner * Inner);
}

// One failure is raised, one of those raised, and only once every worker has ended: those that
// end after it included.
TEST(Workers, AFailureIsRaisedAfterAllHaveEnded) {
  struct TCase {
    const char* Name;
    std::vector<int> Raising;
  };
  const TCase Cases[] = {
      {"the caller's", {0}},
      {"another's", {3}},
      {"two", {4, 1}},
      {"every one", {2, 0, 1, 3, 4}},
  };
  constexpr int Count = 5;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::mutex Lock;
    std::condition_variable Raised;
    size_t Raisers = 0;  // those that are about to raise
    std::atomic<int> Ended{0};
    try {
      RunTogether(Count, [&](int w) {
        struct TEnd {
          std::atomic<int>& Ended;
          ~TEnd() { ++Ended; }
        } End{Ended};
        std::unique_lock<std::mutex> Hold(Lock);
        if (std::find(Case.Raising.begin(), Case.Raising.end(), w) != Case.Raising.end()) {
          ++Raisers;
          Raised.notify_all();
          throw std::runtime_error(std::to_string(w));
        }
        // The others end after every failure.
        Raised.wait(Hold, [&] { return Raisers == Case.Raising.size(); });
      });
      ADD_FAILURE() << "nothing was raised";
    } catch (const std::runtime_error& e) {
      const int Which = std::stoi(e.what());
      EXPECT_NE(std::find(Case.Raising.begin(), Case.Raising.end(), Which), Case.Raising.end())
          << "worker " << Which << " raised nothing";
    }
    EXPECT_EQ(Ended.load(), Count);
  }
}

// Join returns once the work has ended and what it held is gone, as a std::thread's join does: a
// caller may tear down what the work's captures point to.
TEST(Workers, JoinWaitsForTheWorkAndItsCaptures) {
  for (int Round = 0; Round < 20; ++Round) {
    auto Flags = std::make_shared<std::atomic<int>>(0);
    struct TMark {
      std::shared_ptr<std::atomic<int>> Flags;
      ~TMark() {
        if (Flags) *Flags |= 2;
      }
    };
    TWorkerThread Thread([Mark = std::make_shared<TMark>(TMark{Flags})] {
      std::this_thread::yield();
      *Mark->Flags |= 1;
    });
    EXPECT_TRUE(Thread.Joinable());
    TWorkerThread Moved = std::move(Thread);
    EXPECT_FALSE(Thread.Joinable());  // NOLINT(bugprone-use-after-move): moved from, by design
    Moved.Join();
    EXPECT_FALSE(Moved.Joinable());
    EXPECT_EQ(Flags->load(), 3);
    Moved.Join();  // again: nothing to wait for
  }
}

// Past the cap on idle threads, the threads a wide round started end once their work is done,
// rather than the process keeping every thread it ever needed.
TEST(Workers, IdleThreadsAreCapped) {
  const int Count = 2 * MaxIdle() + 3;
  TMeeting Meeting(Count);
  RunTogether(Count, [&](int) { Meeting.Arrive(); });
  EXPECT_EQ(WorkerCounts().Idle, MaxIdle());
}

}  // namespace
}  // namespace marlow
