// The filter `City="Paris" AND Age > 30` over the rows of a loaded 16 MiB page of a generated
// 10-column CSV: the tree alone and its flat form on rows already split, what evaluating adds to
// splitting, and the page's row test as the engine runs it (split, evaluate, keep the passing
// rows).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "benchdata.h"
#include "csv/csvreader.h"
#include "expression/csvexpress.h"
#include "expression/expressutils.h"
#include "expression/flatfilter.h"

namespace marlow {
namespace {

constexpr const char* Filter = "City=\"Paris\" AND Age > 30";

struct TLoadedPage {
  TLoadedPage() {
    Reader.Open(bench::GeneratedCsv(int64_t{48} << 20), true);
    Reader.GotoPage(0);
    Reader.LoadPage();
    Parser.SetBuilder(&Builder);
    Root = Parser.Parse(Filter);
  }

  TCsvReader Reader;
  TCsvVarBuilder Builder{&Reader};
  TExpressParser Parser;
  TExpressNode* Root = nullptr;
};

// Evaluation only: each row's fields are copied from the page's visible rows into the record the
// columns read, so splitting is not measured. Flat: the flat form that the engine runs in place
// of the tree where it can, rather than the tree.
template <bool Flat>
void EvaluateRows(benchmark::State& State) {
  TLoadedPage Page;
  const TDataIndex& Rows = Page.Reader.DataIndex();
  // The generated file has ten columns; a fixed-size copy keeps the harness's own cost small.
  constexpr int32_t Columns = 10;
  if (Rows.ColumnCount() != Columns) {
    State.SkipWithError("the generated file does not have ten columns");
    return;
  }
  // The page's rows cut once, so that only evaluation is measured.
  std::vector<TCsvDataItem> Cells;
  for (int32_t r = 0; r < Rows.RowCount(); ++r)
    for (int32_t c = 0; c < Columns; ++c) Cells.push_back(Rows.GetCell(r, c));
  TCsvDataArr Fields(static_cast<size_t>(Columns));
  Page.Reader.Columns().BindFields(Fields);
  const TFlatFilter FlatFilter(Page.Root);  // made once the columns read Fields
  int64_t Passed = 0;
  for (auto _ : State) {
    Passed = 0;
    for (int32_t r = 0; r < Rows.RowCount(); ++r) {
      std::memcpy(static_cast<void*>(Fields.data()), &Cells[static_cast<size_t>(r) * Columns],
                  sizeof(TCsvDataItem) * Columns);
      if constexpr (Flat) {
        Passed += FlatFilter.Passes();
      } else {
        Page.Root->Evaluate();
        Passed += Page.Root->AsBoolean();
      }
    }
    benchmark::DoNotOptimize(Passed);
  }
  Page.Reader.Columns().BindFields(Page.Reader.Row().Fields);
  State.counters["rows"] = benchmark::Counter(
      static_cast<double>(State.iterations()) * Rows.RowCount(), benchmark::Counter::kIsRate);
  State.counters["rows/page"] = Rows.RowCount();
  State.counters["passed/page"] = static_cast<double>(Passed);
}
void BM_EvaluateFilter(benchmark::State& State) {
  EvaluateRows<false>(State);
}
void BM_EvaluateFlatFilter(benchmark::State& State) {
  EvaluateRows<true>(State);
}
BENCHMARK(BM_EvaluateFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateFlatFilter)->Unit(benchmark::kMillisecond);

// What evaluating adds to the row test: each iteration splits every line of the page twice, once
// alone and once followed by the filter, and counts only the difference. The row record is hot
// in the cache, as it is when the reader tests rows.
void BM_EvaluateAfterSplit(benchmark::State& State) {
  using TClock = std::chrono::steady_clock;
  TLoadedPage Page;
  TCsvReader& Reader = Page.Reader;
  const TRowIndexArr& Lines = Reader.RowIndex();
  int64_t Passed = 0;
  for (auto _ : State) {
    const auto Start = TClock::now();
    for (const TRowIndex& Line : Lines)
      benchmark::DoNotOptimize(Reader.SplitLine(Line.LineStart, Line.LineEnd));
    const auto Split = TClock::now();
    Passed = 0;
    for (const TRowIndex& Line : Lines) {
      benchmark::DoNotOptimize(Reader.SplitLine(Line.LineStart, Line.LineEnd));
      Page.Root->Evaluate();
      Passed += Page.Root->AsBoolean();
    }
    const auto End = TClock::now();
    const std::chrono::duration<double> Extra = (End - Split) - (Split - Start);
    State.SetIterationTime(Extra.count() > 1e-9 ? Extra.count() : 1e-9);
    benchmark::DoNotOptimize(Passed);
  }
  State.counters["rows"] = benchmark::Counter(
      static_cast<double>(State.iterations()) * static_cast<double>(Lines.size()),
      benchmark::Counter::kIsRate);
  State.counters["passed/page"] = static_cast<double>(Passed);
}
BENCHMARK(BM_EvaluateAfterSplit)->UseManualTime()->Unit(benchmark::kMillisecond);

// The row test as filtering runs it: BuildDataIndex splits each line and asks the filter.
void BM_FilterPage(benchmark::State& State) {
  TLoadedPage Page;
  TExpressNode* Root = Page.Root;
  Page.Reader.OnFilterEvent = [Root](bool& blnFilter) {
    Root->Evaluate();
    blnFilter = Root->AsBoolean();
  };
  for (auto _ : State) {
    Page.Reader.BuildDataIndex();
    benchmark::DoNotOptimize(Page.Reader.DataIndex().RowCount());
  }
  const auto Lines = static_cast<double>(Page.Reader.PageRowCount());
  State.counters["rows"] = benchmark::Counter(static_cast<double>(State.iterations()) * Lines,
                                              benchmark::Counter::kIsRate);
  State.counters["passed/page"] = Page.Reader.DataIndex().RowCount();
}
BENCHMARK(BM_FilterPage)->Unit(benchmark::kMillisecond);

// Building the tree: once per filter, shown so that a slow parse would be noticed.
void BM_ParseFilter(benchmark::State& State) {
  TCsvReader Reader;
  for (const char* Name : {"City", "Age"}) Reader.Columns().AddColumn(Name);
  TCsvVarBuilder Builder(&Reader);
  TExpressParser Parser;
  Parser.SetBuilder(&Builder);
  for (auto _ : State) {
    TExpressNode* Root = Parser.Parse(Filter);
    Builder.FreeTree(Root);
  }
}
BENCHMARK(BM_ParseFilter);

}  // namespace
}  // namespace marlow
