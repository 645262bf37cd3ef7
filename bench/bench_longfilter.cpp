// Filters whose cost may grow with more than the row: `like "%...%"` with a long pattern on a
// long cell, and `In` with a long list. Each is run by the tree and by its flat form over rows
// made in memory, so that only the judging is measured.
//
//   build/bin/bench_longfilter --benchmark_filter=Like   # a 1 MiB cell, patterns of 1 K to 100 K
//   build/bin/bench_longfilter --benchmark_filter=In     # 100,000 rows, lists of 1 to 20,000 items

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "csv/csvreader.h"
#include "expression/csvexpress.h"
#include "expression/expressutils.h"
#include "expression/flatfilter.h"

namespace marlow {
namespace {

// One column, Value, bound to Field, with the filter Text parsed over it.
struct TOneColumn {
  explicit TOneColumn(const std::string& Text) {
    Reader.Columns().AddColumn("Value");
    Reader.Columns().BindFields(Fields);
    Parser.SetBuilder(&Builder);
    Root = Parser.Parse(Text);
  }
  ~TOneColumn() { Reader.Columns().BindFields(Reader.Row().Fields); }
  TOneColumn(const TOneColumn&) = delete;
  TOneColumn& operator=(const TOneColumn&) = delete;

  void Show(std::string_view Cell) {
    Fields[0] = TCsvDataItem{Cell.data(), Cell.data() + Cell.size() - 1};
  }
  template <bool Flat>
  bool Passes(const TFlatFilter& FlatFilter) {
    if constexpr (Flat) return FlatFilter.Passes();
    Root->Evaluate();
    return Root->AsBoolean();
  }

  TCsvReader Reader;
  TCsvDataArr Fields = TCsvDataArr(1);
  TCsvVarBuilder Builder{&Reader};
  TExpressParser Parser;
  TExpressNode* Root = nullptr;
};

// A cell of 1 MiB of "a" and a pattern of "a"s ending in "b", which it does not hold: a search
// that compares the pattern again at each place its first byte occurs does Cell × Pattern work.
template <bool Flat>
void LikeContains(benchmark::State& State) {
  const auto PatternBytes = static_cast<size_t>(State.range(0));
  const std::string Cell(size_t{1} << 20, 'a');
  TOneColumn Filter("Value like \"%" + std::string(PatternBytes - 1, 'a') + "b%\"");
  Filter.Show(Cell);
  const TFlatFilter FlatFilter(Filter.Root);
  if (Flat && !FlatFilter.Usable()) State.SkipWithError("the filter has no flat form");
  for (auto _ : State) benchmark::DoNotOptimize(Filter.Passes<Flat>(FlatFilter));
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) *
                          static_cast<int64_t>(Cell.size()));
}
void BM_LikeContainsTree(benchmark::State& State) {
  LikeContains<false>(State);
}
void BM_LikeContainsFlat(benchmark::State& State) {
  LikeContains<true>(State);
}
BENCHMARK(BM_LikeContainsTree)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LikeContainsFlat)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// 100,000 rows of whole numbers 0 to 99,999 against a list of the odd numbers from 1 on: a list
// searched item by item costs the list's length per row.
template <bool Flat>
void InList(benchmark::State& State) {
  const auto Items = static_cast<int32_t>(State.range(0));
  std::string List;
  for (int32_t i = 0; i < Items; ++i) List += (i > 0 ? "," : "") + std::to_string(2 * i + 1);
  constexpr int32_t Rows = 100000;
  std::vector<std::string> Cells;
  for (int32_t r = 0; r < Rows; ++r) Cells.push_back(std::to_string(r));
  TOneColumn Filter("Value In (" + List + ")");
  const TFlatFilter FlatFilter(Filter.Root);
  if (Flat && !FlatFilter.Usable()) State.SkipWithError("the filter has no flat form");
  int64_t Passed = 0;
  for (auto _ : State) {
    Passed = 0;
    for (const std::string& Cell : Cells) {
      Filter.Show(Cell);
      Passed += Filter.Passes<Flat>(FlatFilter);
    }
    benchmark::DoNotOptimize(Passed);
  }
  State.counters["rows"] = benchmark::Counter(static_cast<double>(State.iterations()) * Rows,
                                              benchmark::Counter::kIsRate);
  State.counters["passed"] = static_cast<double>(Passed);
}
void BM_InListTree(benchmark::State& State) {
  InList<false>(State);
}
void BM_InListFlat(benchmark::State& State) {
  InList<true>(State);
}
BENCHMARK(BM_InListTree)->Arg(1)->Arg(100)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InListFlat)->Arg(1)->Arg(100)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace marlow
