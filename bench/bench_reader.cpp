// The paged view and the sequential walk on a generated 10-column CSV, from the page cache.

#include <benchmark/benchmark.h>

#include "benchdata.h"
#include "csv/csvreader.h"

namespace marlow {
namespace {

void BM_LoadFullPage(benchmark::State& State) {
  TCsvReader Reader;
  Reader.Open(bench::GeneratedCsv(64 << 20), true);
  int64_t Page = 0;
  for (auto _ : State) {
    Reader.GotoPage(Page);
    Reader.LoadPage();
    benchmark::DoNotOptimize(Reader.DataIndex().RowCount());
    // The last page may be short, so it is left out: with five pages the loop loads 0, 1, 2, 3 and
    // then 0 again. The file must span at least two pages, since a single one would make the
    // divisor zero.
    Page = (Page + 1) % (Reader.PageCount() - 1);  // full pages only
  }
  State.SetBytesProcessed(State.iterations() * Reader.PageSize());
  State.counters["rows/page"] = static_cast<double>(Reader.PageRowCount());
}
BENCHMARK(BM_LoadFullPage)->Unit(benchmark::kMillisecond);

void BM_Walk(benchmark::State& State) {
  TCsvReader Reader;
  Reader.Open(bench::GeneratedCsv(int64_t{256} << 20), true);
  int64_t Rows = 0;
  for (auto _ : State) {
    // Each walk needs its own Rewind: the one before left the reader past the last row, and
    // NextRow would count nothing.
    Reader.Rewind();
    Rows = 0;
    while (Reader.NextRow()) ++Rows;
    benchmark::DoNotOptimize(Rows);
  }
  State.SetBytesProcessed(State.iterations() * (Reader.FileSize() - Reader.HeaderLength()));
  State.counters["rows"] = static_cast<double>(Rows);
}
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace marlow
