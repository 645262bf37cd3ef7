/*
 * Splits one large merge into independent smaller ones. Sampled records from the sources are
 * sorted in merge order, evenly spaced ones become splitters, and worker threads find where each
 * splitter falls in each source. Both steps compare alike, so a range's records all come before
 * the next range's, and ranges merged separately join up in order. Each source must already be
 * sorted by that order.
 */
#include "engine/linemerge.h"

#include "engine/orderedfor.h"

namespace marlow::linesort {

using namespace sortrecord;

// Cuts the sources into ranges of about RangeRows rows at records sampled from them, on all
// cores.
TRangePlan PlanRanges(const std::vector<TSource>& Sources, const TMergeOrder& Merge,
                      int64_t RangeRows, int Threads, std::vector<TKeyMaker>& Makers,
                      const std::atomic<bool>& Cancel) {
  const TOrder& Order = *Merge.Order;
  int64_t Rows = 0;
  std::vector<TSplitter> Samples;
  for (size_t s = 0; s < Sources.size(); ++s) {
    const TSource& Source = Sources[s];
    Rows += Source.Run != nullptr ? Source.Run->Count : Source.Count;
    if (Source.Run == nullptr) {
      for (int64_t i = 0; i < Source.Count; i += PartStride)
        Samples.push_back(TSplitter{Source.Entries[i].Record, Source.Entries[i].Prefix, s, i});
    } else {
      const TRunSamples& Run = Source.Run->Samples;
      for (size_t i = 0; i < Run.Count(); ++i)
        Samples.push_back(TSplitter{Run.Record(i), Order.Prefix(Run.Record(i)), s, Run.Places[i]});
    }
  }
  TRangePlan Plan;
  const size_t S = Sources.size();
  // Rounded up: 200000 rows at 65536 a range give 4 ranges, which 8 threads raise to 32.
  Plan.Ranges = std::max<int64_t>(1, (Rows + RangeRows - 1) / RangeRows);
  if (Threads > 1) Plan.Ranges = std::max<int64_t>(Plan.Ranges, int64_t{4} * Threads);
  // Keeps the splitters distinct: 3 samples allow at most 4 ranges, whose splitters are samples 0,
  // 1 and 2. Without samples there is one range.
  Plan.Ranges = std::min(Plan.Ranges, static_cast<int64_t>(Samples.size()) + 1);
  // One row of cuts per range and a closing one; row 0 stays zero, the start of each source.
  Plan.Cuts.assign(static_cast<size_t>(Plan.Ranges + 1) * S, 0);
  for (size_t s = 0; s < S; ++s)
    Plan.Cuts[static_cast<size_t>(Plan.Ranges) * S + s] = Sources[s].End();
  if (Plan.Ranges == 1) return Plan;
  auto SampleBefore = [&](const TSplitter& a, const TSplitter& b) {
    // Merge.Before breaks ties by source alone, so equal keys within one source need their place
    // to decide.
    if (a.Source == b.Source) {
      if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
      const int c = Order.CompareKeys(a.Record, b.Record);
      return c != 0 ? c < 0 : a.Place < b.Place;
    }
    return Merge.Before(a.Prefix, a.Record, a.Source, b.Prefix, b.Record, b.Source);
  };
  std::sort(Samples.begin(), Samples.end(), SampleBefore);
  std::vector<TSplitter> Splitters;
  for (int64_t k = 1; k < Plan.Ranges; ++k)
    Splitters.push_back(
        Samples[static_cast<size_t>(k * static_cast<int64_t>(Samples.size()) / Plan.Ranges)]);
  // Where source s is cut before the splitter: its first record that does not come before it.
  auto CutBefore = [&](size_t s, const TSplitter& At, TKeyMaker& Maker, TSortRecords& Key) {
    // The splitter itself opens its range, so no search is needed in its own source.
    if (s == At.Source) return At.Place;
    auto Before = [&](uint64_t Prefix, const char* Record) {
      return Merge.Before(Prefix, Record, s, At.Prefix, At.Record, At.Source);
    };
    const TSource& Source = Sources[s];
    if (Source.Run == nullptr) {
      const TSortEntry* const End = Source.Entries + Source.Count;
      return std::partition_point(static_cast<const TSortEntry*>(Source.Entries), End,
                                  [&](const TSortEntry& e) { return Before(e.Prefix, e.Record); }) -
             Source.Entries;
    }
    const TRunSamples& Run = Source.Run->Samples;
    size_t Low = 0, High = Run.Count();
    while (Low < High) {
      const size_t Mid = Low + (High - Low) / 2;
      if (Before(Order.Prefix(Run.Record(Mid)), Run.Record(Mid)))
        Low = Mid + 1;
      else
        High = Mid;
    }
    // A run's first record is sampled too, so here even that one does not precede the splitter.
    if (Low == 0) return int64_t{0};
    // The cut is past the last sample before the splitter and at most the next: only the lines
    // between them are read.
    const int64_t From = Run.Places[Low - 1];
    const int64_t To = Low < Run.Count() ? Run.Places[Low] : Source.Run->Bytes;
    // The buffer is asked to hold the whole stretch, usually sparing a second read.
    TLineReader Reader(*Source.Run, From, To, static_cast<size_t>(To - From));
    for (; !Reader.AtEnd(); Reader.Next()) {
      Key.Clear();
      Maker.Append(Reader.Line(), Reader.Readable(), 0, Key, false);
      const char* const Record = Key.Data().data();
      if (!Before(Order.Prefix(Record), Record)) return Reader.Place();
    }
    // Each line between the samples precedes the splitter, so the cut falls on the next sample or
    // the run's end.
    return To;
  };
  std::vector<TSortRecords> Keys(static_cast<size_t>(Threads));
  // Task k fills only row k + 1, so workers share Plan.Cuts without a lock.
  OrderedParallelFor<int>(
      Plan.Ranges - 1, Threads,
      [&](int W, int64_t k, int&) {
        for (size_t s = 0; s < S; ++s)
          Plan.Cuts[static_cast<size_t>(k + 1) * S + s] =
              CutBefore(s, Splitters[static_cast<size_t>(k)], Makers[static_cast<size_t>(W)],
                        Keys[static_cast<size_t>(W)]);
      },
      [&](int64_t, int&) { return !Cancel.load(std::memory_order_relaxed); });
  return Plan;
}

}  // namespace marlow::linesort
