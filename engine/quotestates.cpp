#include "engine/quotestates.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "csv/quotelanes.h"
#include "csv/rows.h"
#include "engine/backgroundjob.h"

namespace marlow {

TQuoteStates QuoteStatesEvery(const TOpenFile& File, int64_t From, int64_t To, int64_t Step, char D,
                              int Threads, std::atomic<int64_t>* BytesDone,
                              const std::function<bool()>& Cancelled,
                              const TQuoteStateKnown& OnKnown) {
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
    const std::unique_ptr<char[]> Buffer(new char[ReadBytes + BufferSlack]);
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
