#pragma once
// TSharedValues: the value table of one column of the profile that every worker hands its
// values on to, shared by the workers of one walk.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/profile.h"
#include "engine/sketches.h"

namespace marlow {

// The values of one column that every worker hands its own on to, in shards under locks of
// their own, until the column's distinct values pass the cap: then it is frozen, its counts
// lower bounds, and the workers count on in summaries of their own.
class TSharedValues {
 public:
  TSharedValues(const TProfileCaps& Caps, int ShardBits)
      : FCaps(&Caps), FShardBits(ShardBits), FShards(size_t{1} << ShardBits) {}
  bool Sketching() const { return FSketching.load(std::memory_order_relaxed); }
  size_t Shards() const { return FShards.size(); }

  // Moves Local's counts here, or into Sketch (taking what it sheds into Error, and the values
  // into Hll) once frozen.
  void Take(TValueTable& Local, TValueTable& Sketch, int64_t& Error, THyperLogLog& Hll) {
    const std::vector<TValueEntry>& Entries = Local.Entries();
    // The entries by shard, so that each shard is locked once.
    std::vector<uint32_t>& Starts = FStarts();
    std::vector<uint32_t>& Order = FOrder();
    Starts.assign(FShards.size() + 1, 0);
    Order.resize(Entries.size());
    for (const TValueEntry& e : Entries)
      if (e.Count != 0) ++Starts[ShardOf(e.Hash) + 1];
    for (size_t s = 0; s < FShards.size(); ++s) Starts[s + 1] += Starts[s];
    for (size_t e = 0; e < Entries.size(); ++e)
      if (Entries[e].Count != 0)
        Order[Starts[ShardOf(Entries[e].Hash)]++] = static_cast<uint32_t>(e);
    // Shards another worker holds are left for a second round rather than waited for: workers
    // that go through the shards in step would otherwise queue at each one.
    thread_local std::vector<uint32_t> Busy;
    Busy.clear();
    // What the shared table gained, told once a batch: the counts are one line that every
    // worker writes.
    int64_t New = 0, Grew = 0;
    for (size_t s = 0; s < FShards.size(); ++s) {
      if ((s == 0 ? 0 : Starts[s - 1]) == Starts[s]) continue;
      if (Sketching()) {
        TakeShard(s, Local, Sketch, Error, Hll, New, Grew);
        continue;
      }
      std::unique_lock<std::mutex> Hold(FShards[s].Lock, std::try_to_lock);
      if (Hold.owns_lock())
        TakeShard(s, Local, Sketch, Error, Hll, New, Grew);
      else
        Busy.push_back(static_cast<uint32_t>(s));
    }
    for (const uint32_t s : Busy) {
      std::lock_guard<std::mutex> Hold(FShards[s].Lock);
      TakeShard(s, Local, Sketch, Error, Hll, New, Grew);
    }
    if (New != 0 || Grew != 0) {
      const int64_t Distinct = FDistinct.fetch_add(New) + New;
      const int64_t Bytes = FBytes.fetch_add(Grew) + Grew;
      if (Distinct > FCaps->Distinct || Bytes > FCaps->TextBytes)
        FSketching.store(true, std::memory_order_relaxed);
    }
    Local.Clear();
  }
  const TValueTable& Table(size_t Shard) const { return FShards[Shard].Table; }
  int64_t Distinct() const { return FDistinct.load(); }

 private:
  // Shard s's entries of the last Take, its lock held.
  void TakeShard(size_t s, const TValueTable& Local, TValueTable& Sketch, int64_t& Error,
                 THyperLogLog& Hll, int64_t& New, int64_t& Grew) {
    const uint32_t Begin = s == 0 ? 0 : FStarts()[s - 1], End = FStarts()[s];
    if (Begin == End) return;
    const std::vector<TValueEntry>& Entries = Local.Entries();
    const std::vector<uint32_t>& Order = FOrder();
    if (!Sketching()) {
      TValueTable& Table = FShards[s].Table;
      const size_t Before = Table.TextBytes();
      // The slot of an entry some way on, in whichever shard it goes to, is asked for while
      // this one goes in: a shard has a few of a worker's entries only, too few to wait for
      // memory together.
      const uint32_t Total = FStarts()[FShards.size() - 1];
      for (uint32_t i = Begin; i < End; ++i) {
        if (i + PrefetchAhead < Total) PrefetchSlot(Entries[Order[i + PrefetchAhead]].Hash);
        New += Table.AddEntry(Local, Entries[Order[i]]);
      }
      FShards[s].Slots.store(Table.Entries().data(), std::memory_order_relaxed);
      FShards[s].Mask.store(Table.Entries().size() - 1, std::memory_order_relaxed);
      Grew += static_cast<int64_t>(Table.TextBytes() - Before);
      return;
    }
    for (uint32_t i = Begin; i < End; ++i) {
      Sketch.AddEntry(Local, Entries[Order[i]]);
      Hll.Add(Entries[Order[i]].Hash);
    }
    if (Sketch.Size() >= 2 * FCaps->Summary) Error += Sketch.Shrink(FCaps->Summary);
  }
  static constexpr uint32_t PrefetchAhead = 16;
  // Asks for the slot Hash begins its search at in its shard's table, read without the shard's
  // lock: a stale view of the table asks for a line that is not needed, and no more.
  void PrefetchSlot(uint64_t Hash) const {
    const TShard& Shard = FShards[ShardOf(Hash)];
    const TValueEntry* Slots = Shard.Slots.load(std::memory_order_relaxed);
    if (Slots == nullptr) return;
    const uintptr_t At = reinterpret_cast<uintptr_t>(Slots) +
                         (Hash & Shard.Mask.load(std::memory_order_relaxed)) * sizeof(TValueEntry);
    __builtin_prefetch(reinterpret_cast<const void*>(At), 1);
  }
  // The calling worker's entries of the last Take by shard: shard s's end at Starts[s].
  static std::vector<uint32_t>& FStarts() {
    thread_local std::vector<uint32_t> Starts;
    return Starts;
  }
  static std::vector<uint32_t>& FOrder() {
    thread_local std::vector<uint32_t> Order;
    return Order;
  }

  // Apart on cache lines of their own: workers lock neighbouring shards at once.
  struct alignas(64) TShard {
    std::mutex Lock;
    TValueTable Table;
    // The table's slots as its last holder left them, for the prefetches of other workers.
    std::atomic<const TValueEntry*> Slots{nullptr};
    std::atomic<uint64_t> Mask{0};
  };
  size_t ShardOf(uint64_t Hash) const { return static_cast<size_t>(Hash >> (64 - FShardBits)); }

  const TProfileCaps* FCaps;
  int FShardBits;
  std::vector<TShard> FShards;
  // Read at every cell by every worker: on a line of its own, away from the counts that the
  // workers write.
  alignas(64) std::atomic<bool> FSketching{false};
  alignas(64) std::atomic<int64_t> FDistinct{0};
  std::atomic<int64_t> FBytes{0};
};

}  // namespace marlow
