#include "engine/quotestates.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "csv/kernel.h"
#include "csv/quotelanes.h"
#include "csv/rows.h"
#include "engine/backgroundjob.h"

namespace marlow {

namespace {

// A step at least this long keeps the lanes of each step, a few dozen bytes, found in one pass;
// shorter steps (tiny pages) would make those lanes outweigh the data: they take two passes.
constexpr int64_t LanesPerStepFrom = int64_t{1} << 20;

// Steps shorter than LanesPerStepFrom: the lanes of each unit of steps first, composed in order
// into the state at each unit's start; then each unit scanned again from that state, the state
// and the record ends at each of its steps written straight into the answer. Memory: the answer
// alone, nine bytes a step.
TQuoteStates QuoteStatesOfSmallSteps(const TOpenFile& File, int64_t From, int64_t To, int64_t Step,
                                     char D, int Threads, std::atomic<int64_t>* BytesDone,
                                     const std::function<bool()>& Cancelled,
                                     const TQuoteStateKnown& OnKnown) {
  const int64_t Steps = To > From ? (To - From + Step - 1) / Step : 0;
  constexpr int64_t UnitBytes = int64_t{4} << 20;
  constexpr int64_t ReadBytes = int64_t{512} << 10;
  const int64_t StepsPerUnit = std::max<int64_t>(1, UnitBytes / Step);
  const int64_t Units = (Steps + StepsPerUnit - 1) / StepsPerUnit;
  const TKernel& K = Kernel();
  TQuoteStates Result;
  Result.States.assign(static_cast<size_t>(Steps) + 1, TQuoteState::RecordStart);
  Result.EndsBefore.assign(static_cast<size_t>(Steps) + 1, 0);
  std::vector<TQuoteLanes> UnitLanes(static_cast<size_t>(Units), TQuoteLanes::None());
  std::atomic<bool> Stop{false};
  const int Workers = static_cast<int>(std::clamp<int64_t>(Units, 1, std::max(1, Threads)));
  // No more than the span holds: a small file's pass costs no large buffers.
  const auto BufferBytes = static_cast<size_t>(std::clamp<int64_t>(To - From, 0, ReadBytes));
  // Reads unit u a stretch at a time, handing Scan(Data, Got, At) each; false once stopped.
  auto EachStretch = [&](int64_t u, char* Buffer, const auto& Scan) {
    const int64_t UnitEnd = std::min(To, From + std::min(Steps, (u + 1) * StepsPerUnit) * Step);
    for (int64_t At = From + u * StepsPerUnit * Step; At < UnitEnd;) {
      if (Stop || (Cancelled && Cancelled())) {
        Stop = true;
        return false;
      }
      const auto Wanted = static_cast<size_t>(std::min(ReadBytes, UnitEnd - At));
      const size_t Got = File.ReadAt(Buffer, Wanted, At);
      if (Got < Wanted) File.RaiseReadError("the file was cut short while it was being read");
      std::fill_n(Buffer + Got, BufferSlack, char{0});
      Scan(static_cast<const char*>(Buffer), Got, At);
      // Each pass counts half the bytes: the progress reaches the whole at the second's end.
      if (BytesDone != nullptr)
        BytesDone->fetch_add(static_cast<int64_t>(Got) / 2, std::memory_order_relaxed);
      At += static_cast<int64_t>(Got);
    }
    return true;
  };
  std::atomic<int64_t> Next{0};
  RunOnWorkers(Workers, Stop, [&] {
    const std::unique_ptr<char[]> Buffer(new char[BufferBytes + BufferSlack]);
    for (int64_t u; (u = Next.fetch_add(1)) < Units;) {
      TQuoteLanes L = TQuoteLanes::None();
      if (!EachStretch(u, Buffer.get(), [&](const char* Data, size_t Got, int64_t) {
            L = L.Then(TQuoteLanes::Of(Data, Data + Got, Data + Got + BufferSlack, D));
          }))
        return;
      UnitLanes[static_cast<size_t>(u)] = L;
    }
  });
  if (Stop) return Result;
  // The state and the ends at each unit's start, in order.
  std::vector<TQuoteRun> UnitStart(static_cast<size_t>(Units));
  TQuoteRun Run;
  for (int64_t u = 0; u < Units; ++u) {
    UnitStart[static_cast<size_t>(u)] = Run;
    const TQuoteLanes& L = UnitLanes[static_cast<size_t>(u)];
    const auto s = static_cast<int>(Run.State);
    Run.Ends += L.Ends[s];
    Run.State = L.End[s];
  }
  std::vector<TQuoteLanes>().swap(UnitLanes);
  // Units are told in order as soon as the ones before them are done.
  std::mutex TellLock;
  std::vector<char> UnitDone(static_cast<size_t>(Units), 0);
  int64_t Told = 0;
  auto Tell = [&](int64_t u) {
    std::lock_guard<std::mutex> Hold(TellLock);
    UnitDone[static_cast<size_t>(u)] = 1;
    for (; Told < Units && UnitDone[static_cast<size_t>(Told)] != 0; ++Told) {
      const int64_t Last = std::min(Steps, (Told + 1) * StepsPerUnit);
      if (OnKnown)
        for (int64_t k = Told * StepsPerUnit; k < Last; ++k)
          OnKnown(k, Result.States[static_cast<size_t>(k)]);
    }
  };
  Next = 0;
  RunOnWorkers(Workers, Stop, [&] {
    const std::unique_ptr<char[]> Buffer(new char[BufferBytes + BufferSlack]);
    for (int64_t u; (u = Next.fetch_add(1)) < Units;) {
      TQuoteRun R = UnitStart[static_cast<size_t>(u)];
      if (!EachStretch(u, Buffer.get(), [&](const char* Data, size_t Got, int64_t At) {
            const int64_t End = At + static_cast<int64_t>(Got);
            for (int64_t p = At; p < End;) {
              // A step that begins here has the state and the ends the scan has reached.
              if ((p - From) % Step == 0) {
                const auto k = static_cast<size_t>((p - From) / Step);
                Result.States[k] = R.State;
                Result.EndsBefore[k] = R.Ends;
              }
              const int64_t q = std::min(End, From + ((p - From) / Step + 1) * Step);
              K.ScanQuoted(Data + (p - At), Data + (q - At), Data + Got + BufferSlack, D, R,
                           INT64_MAX);
              p = q;
            }
          }))
        return;
      Tell(u);
    }
  });
  if (Stop) return Result;
  Result.States[static_cast<size_t>(Steps)] = Run.State;
  Result.EndsBefore[static_cast<size_t>(Steps)] = Run.Ends;
  if (OnKnown) OnKnown(Steps, Run.State);
  return Result;
}

}  // namespace

TQuoteStates QuoteStatesEvery(const TOpenFile& File, int64_t From, int64_t To, int64_t Step, char D,
                              int Threads, std::atomic<int64_t>* BytesDone,
                              const std::function<bool()>& Cancelled,
                              const TQuoteStateKnown& OnKnown) {
  if (Step < LanesPerStepFrom)
    return QuoteStatesOfSmallSteps(File, From, To, Step, D, Threads, BytesDone, Cancelled, OnKnown);
  const int64_t Steps = To > From ? (To - From + Step - 1) / Step : 0;
  // A worker takes whole steps, a few MiB of them at a time, read in stretches that stay in its
  // core's cache.
  constexpr int64_t UnitBytes = int64_t{4} << 20;
  constexpr int64_t ReadBytes = int64_t{512} << 10;
  const int64_t StepsPerUnit = std::max<int64_t>(1, UnitBytes / Step);
  const int64_t Units = (Steps + StepsPerUnit - 1) / StepsPerUnit;
  std::vector<TQuoteLanes> Lanes(static_cast<size_t>(Steps), TQuoteLanes::None());
  std::atomic<int64_t> Next{0};
  std::atomic<bool> Stop{false};
  // The steps are composed in file order as soon as the units before them are done, so that the
  // state at an early step is known long before the pass ends.
  TQuoteStates Result;
  Result.States.reserve(static_cast<size_t>(Steps) + 1);
  Result.EndsBefore.reserve(static_cast<size_t>(Steps) + 1);
  std::mutex ComposeLock;
  std::vector<char> UnitDone(static_cast<size_t>(Units), 0);
  int64_t Composed = 0;  // units composed
  TQuoteState S = TQuoteState::RecordStart;
  int64_t Ends = 0;
  auto Known = [&](int64_t k) {
    Result.States.push_back(S);
    Result.EndsBefore.push_back(Ends);
    if (OnKnown) OnKnown(k, S);
  };
  auto Compose = [&](int64_t u) {
    std::lock_guard<std::mutex> Hold(ComposeLock);
    UnitDone[static_cast<size_t>(u)] = 1;
    for (; Composed < Units && UnitDone[static_cast<size_t>(Composed)] != 0; ++Composed) {
      const int64_t Last = std::min(Steps, (Composed + 1) * StepsPerUnit);
      for (int64_t k = Composed * StepsPerUnit; k < Last; ++k) {
        Known(k);
        const TQuoteLanes& L = Lanes[static_cast<size_t>(k)];
        const auto s = static_cast<int>(S);
        Ends += L.Ends[s];
        S = L.End[s];
      }
    }
  };
  auto Worker = [&] {
    const std::unique_ptr<char[]> Buffer(
        new char[static_cast<size_t>(std::clamp<int64_t>(To - From, 0, ReadBytes)) + BufferSlack]);
    for (;;) {
      const int64_t u = Next.fetch_add(1);
      if (u >= Units || Stop) return;
      const int64_t FirstStep = u * StepsPerUnit;
      const int64_t LastStep = std::min(Steps, FirstStep + StepsPerUnit);
      const int64_t UnitEnd = std::min(To, From + LastStep * Step);
      for (int64_t At = From + FirstStep * Step; At < UnitEnd;) {
        if (Stop || (Cancelled && Cancelled())) {
          Stop = true;
          return;
        }
        const auto Wanted = static_cast<size_t>(std::min(ReadBytes, UnitEnd - At));
        const size_t Got = File.ReadAt(Buffer.get(), Wanted, At);
        if (Got < Wanted) File.RaiseReadError("the file was cut short while it was being read");
        std::fill_n(Buffer.get() + Got, BufferSlack, char{0});
        const char* const Readable = Buffer.get() + Got + BufferSlack;
        const int64_t End = At + static_cast<int64_t>(Got);
        for (int64_t p = At; p < End;) {
          const int64_t k = (p - From) / Step;
          const int64_t q = std::min(End, From + (k + 1) * Step);
          TQuoteLanes& L = Lanes[static_cast<size_t>(k)];
          L = L.Then(
              TQuoteLanes::Of(Buffer.get() + (p - At), Buffer.get() + (q - At), Readable, D));
          p = q;
        }
        if (BytesDone != nullptr) BytesDone->fetch_add(End - At, std::memory_order_relaxed);
        At = End;
      }
      Compose(u);
    }
  };
  RunOnWorkers(static_cast<int>(std::clamp<int64_t>(Units, 1, std::max(1, Threads))), Stop, Worker);
  if (Composed == Units) Known(Steps);
  return Result;
}

}  // namespace marlow
