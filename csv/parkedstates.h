#pragma once
// TParkedStates: decompression states left where their last read stopped, for the read that
// goes on from there. A walk's reads come one after another on each thread; taking the state
// that stands nearest before a read's offset makes each byte decompress once rather than once
// from a restart point for every read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace marlow {

template <typename TState>
class TParkedStates {
 public:
  explicit TParkedStates(size_t Most) : FMost(Most) {}

  // Of the states Usable accepts, the one At places furthest on, taken out; null if none.
  template <typename TUsable, typename TAt>
  std::unique_ptr<TState> Take(TUsable&& Usable, TAt&& At) {
    const std::lock_guard<std::mutex> Hold(FLock);
    auto Best = FParked.end();
    for (auto It = FParked.begin(); It != FParked.end(); ++It) {
      if (Usable(**It) && (Best == FParked.end() || At(**It) > At(**Best))) Best = It;
    }
    if (Best == FParked.end()) return nullptr;
    std::unique_ptr<TState> State = std::move(*Best);
    FParked.erase(Best);
    return State;
  }

  // Parks State; past the most kept, the one parked longest goes, freed outside the lock.
  void Park(std::unique_ptr<TState> State) {
    std::unique_ptr<TState> Dropped;
    const std::lock_guard<std::mutex> Hold(FLock);
    FParked.push_back(std::move(State));
    if (FParked.size() > FMost) {
      Dropped = std::move(FParked.front());
      FParked.erase(FParked.begin());
    }
  }

 private:
  size_t FMost;
  std::mutex FLock;
  std::vector<std::unique_ptr<TState>> FParked;  // the latest last
};

}  // namespace marlow
