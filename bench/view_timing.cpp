// marlow-view-timing FILE FILTER [SORT]: the whole-file view of the rows that pass FILTER (and
// sorted by the column SORT), built in the background as the window builds it; prints the seconds
// until its first rows could be painted, the seconds until it was whole, its rows, and the
// seconds of the count of the same filter, for compare.sh.

#include <chrono>
#include <clocale>
#include <cstdio>
#include <string>
#include <thread>

#include "engine/csvengine.h"

int main(int argc, char* argv[]) {
  using namespace marlow;
  using Clock = std::chrono::steady_clock;
  if (argc < 3) {
    std::fputs("usage: marlow-view-timing FILE FILTER [SORT]\n", stderr);
    return 2;
  }
  std::setlocale(LC_ALL, "");
  auto Seconds = [](Clock::time_point From) {
    return std::chrono::duration<double>(Clock::now() - From).count();
  };
  try {
    TCSVEngine Engine;
    Engine.SetIndexOnOpen(false);
    Engine.OpenFile(argv[1], true, 0);
    if (*argv[2] != '\0') {
      Engine.SetFilterText(argv[2]);
      Engine.SetFilterEnabled(true);
    }
    if (argc > 3) Engine.SetSortKeys({TSortKey{Engine.ColumnNamed(argv[3]), false}});
    const auto Start = Clock::now();
    Engine.StartView();
    double First = -1;
    while (Engine.ViewState() == TJobState::Running) {
      if (First < 0 && Engine.ViewRowCount() > 0) {
        // What the grid paints first: a screen of rows.
        Engine.ViewCell(0, 0);
        First = Seconds(Start);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double Whole = Seconds(Start);
    if (Engine.ViewState() != TJobState::Ready) {
      std::fprintf(stderr, "%s\n", Engine.ViewError().c_str());
      return 1;
    }
    if (First < 0) First = Whole;
    const int64_t Rows = Engine.ViewRowCount();
    Engine.CloseView();
    const auto CountStart = Clock::now();
    const int64_t Counted = Engine.CountRows();
    const double Count = Seconds(CountStart);
    std::printf("%.3f %.3f %lld %.3f %lld\n", First, Whole, static_cast<long long>(Rows), Count,
                static_cast<long long>(Counted));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
