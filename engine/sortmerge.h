#pragma once
// The merges of a sort: the sorted parts in hand, or the runs spilled to their files, merged into
// the view's row list on all cores. The output is cut into ranges at records sampled from the
// sources; each range is merged from its stretch of every source on a thread of its own, and the
// ranges are appended in turn, so that no one thread walks every row.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/sorter.h"
#include "engine/sortrecord.h"
#include "engine/tempfile.h"
#include "engine/viewstore.h"

namespace marlow {

// A run keeps a copy of every SampleStride-th of its records, its first among them, and where
// each begins in the run, for the merge to cut the run into ranges without reading it through.
inline constexpr size_t SampleStride = 256;

struct TRunSamples {
  std::vector<char> Bytes;
  std::vector<size_t> Starts;   // each sample's record in Bytes
  std::vector<int64_t> Places;  // and in the run
  void Clear() {
    Bytes.clear();
    Starts.clear();
    Places.clear();
  }
  void Add(const char* Record, int64_t Place) {
    Starts.push_back(Bytes.size());
    Bytes.insert(Bytes.end(), Record, Record + sortrecord::SizeOf(Record));
    Places.push_back(Place);
  }
  size_t Count() const { return Starts.size(); }
  const char* Record(size_t i) const { return Bytes.data() + Starts[i]; }
};

// One sorted source of a merge: a part in hand, or a run in its file.
struct TMergeSource {
  const TSortEntry* Entries = nullptr;  // a part: its entries
  const TTempFile* File = nullptr;      // a run: its file, of Bytes
  int64_t Bytes = 0;
  int64_t Count = 0;  // records
  const TRunSamples* Samples = nullptr;
};

// Merges Sources, each sorted by Less and given in file order (every row of one before every row
// of the next), into Out in order on Threads threads, reading each run through buffers of about
// BufferBytes; stops early when Cancel is set. Raises what reading a run raises.
void MergeInParallel(const std::vector<TMergeSource>& Sources, const sortrecord::TRecordLess& Less,
                     int Threads, size_t BufferBytes, TViewStore& Out,
                     const std::atomic<bool>& Cancel, TSortProgress& Progress);

// A heap of the sources of a merge, the one whose record comes first on top; Before(a, b) says
// whether source a's record comes before b's.
template <typename TBefore>
class TMergeHeap {
 public:
  explicit TMergeHeap(TBefore Before) : FBefore(std::move(Before)) {}
  void Push(size_t Source) {
    FItems.push_back(Source);
    std::push_heap(FItems.begin(), FItems.end(), Later());
  }
  bool Empty() const { return FItems.empty(); }
  size_t Top() const { return FItems.front(); }
  // The top source moved on: it goes down to its place, or out when it has no more.
  void Replace(bool HasMore) {
    if (!HasMore) {
      std::pop_heap(FItems.begin(), FItems.end(), Later());
      FItems.pop_back();
      return;
    }
    // Sifts the top down once, where pop then push would sift twice.
    const size_t n = FItems.size();
    size_t i = 0;
    const size_t Item = FItems[0];
    for (;;) {
      size_t Child = 2 * i + 1;
      if (Child >= n) break;
      if (Child + 1 < n && FBefore(FItems[Child + 1], FItems[Child])) ++Child;
      if (!FBefore(FItems[Child], Item)) break;
      FItems[i] = FItems[Child];
      i = Child;
    }
    FItems[i] = Item;
  }

 private:
  auto Later() {
    return [this](size_t a, size_t b) { return FBefore(b, a); };
  }
  TBefore FBefore;
  std::vector<size_t> FItems;
};

}  // namespace marlow
