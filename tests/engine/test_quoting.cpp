#include <gtest/gtest.h>

#include <climits>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "csv/csvreader.h"
#include "engine/csvengine.h"
#include "engine/quotestates.h"
#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::ReadFile;
using testing::TTempDir;
using TTable = std::vector<std::vector<std::string>>;

// A table of fields dense in quotes, separators, CR LF and line breaks, some quoted fields long,
// written with standard quoting; a last record without its line end.
// Plain rows, with no quote at all, outside First..Last.
std::string QuotedCsv(unsigned Seed, int Rows, TTable& Table, int First = 0, int Last = INT32_MAX) {
  std::mt19937 Random(Seed);
  const char* Texts[] = {"Paris", "Lyon, Rhone", "", "x\"y", "two\nlines", "a\r\nb", "\"", "Oslo"};
  std::string Data = "Id,\"Long\nName\",Note\n";
  Table.clear();
  for (int i = 0; i < Rows; ++i) {
    std::vector<std::string> Row{std::to_string(i), Texts[Random() % 8],
                                 std::string(Random() % 40 == 0 ? 3000 : Random() % 5, '\n')};
    if (i < First || i > Last) Row = {std::to_string(i), "plain", ""};
    for (size_t c = 0; c < Row.size(); ++c) {
      if (c != 0) Data += ',';
      const std::string& Field = Row[c];
      if (Field.find_first_of("\",\r\n") == std::string::npos && Random() % 2 == 0) {
        Data += Field;
        continue;
      }
      Data += '"';
      for (const char ch : Field) Data += ch == '"' ? std::string("\"\"") : std::string(1, ch);
      Data += '"';
    }
    if (i + 1 < Rows) Data += Random() % 3 == 0 ? "\r\n" : "\n";
    Table.push_back(Row);
  }
  return Data;
}

TTable PagedTable(TCSVEngine& Engine) {
  TTable Out;
  for (int64_t Page = 0; Page < Engine.PageCount(); ++Page) {
    Engine.GotoPage(Page);
    Engine.LoadPage();
    EXPECT_EQ(Engine.RowsBeforePage(Page), static_cast<int64_t>(Out.size()));
    for (int32_t r = 0; r < Engine.VisibleRowCount(); ++r) {
      EXPECT_EQ(Engine.FileRowOf(r), static_cast<int64_t>(Out.size()) + 1);
      std::vector<std::string> Row;
      for (int32_t c = 0; c < Engine.ColumnCount(); ++c) Row.push_back(Engine.GetCell(r, c));
      Out.push_back(Row);
    }
  }
  return Out;
}

// The export read back, record by record.
TTable ReadBack(const std::string& Bytes) {
  TTable Out;
  const char* p = Bytes.data();
  const char* const End = p + Bytes.size();
  std::string Buffer = Bytes + std::string(64, '\0');
  bool First = true;
  while (p < End) {
    TQuoteRun Run;
    const char* Lf = ScanQuotedReference(p, End, ',', Run, 1);
    const char* RecordEnd = Lf ? (Lf > p && Lf[-1] == '\r' ? Lf - 1 : Lf) : End;
    if (!First) Out.push_back(SplitRecordReference(std::string_view(p, RecordEnd - p), ','));
    First = false;
    p = Lf ? Lf + 1 : End;
  }
  return Out;
}

// Opens Name under standard quoting for walks on Threads threads in ranges of Range bytes,
// without the row index.
void OpenForWalks(TCSVEngine& Engine, const std::string& Name, int Threads, int64_t Range) {
  Engine.SetStandardQuoting(true);
  Engine.SetIndexOnOpen(false);
  Engine.SetThreads(Threads);
  Engine.SetWalkRangeBytes(Range);
  Engine.OpenFile(Name, true, 0);
}

// Under standard quoting the row index knows every page's state: the pages in order, at any
// size, give the table, each row numbered; rows are found by number; the count and the export
// are the same on any number of threads and ranges, and the export reads back as the table.
TEST(EngineQuoting, PagesRowsCountAndExportAgreeOnEveryThreadCount) {
  TTempDir Dir;
  TTable Table;
  const std::string Name = Dir.Write("q.csv", QuotedCsv(5, 700, Table));
  for (const int64_t PageSize : {int64_t{7}, int64_t{300}, int64_t{4096}, int64_t{0}}) {
    SCOPED_TRACE("page size " + std::to_string(PageSize));
    TCSVEngine Engine;
    Engine.SetStandardQuoting(true);
    Engine.OpenFile(Name, true, PageSize);
    ASSERT_EQ(Engine.ColumnName(1), "Long\nName");
    Engine.WaitForIndex();
    ASSERT_EQ(Engine.TotalRows(), static_cast<int64_t>(Table.size()));
    ASSERT_EQ(PagedTable(Engine), Table);
    for (const int64_t Row : {int64_t{1}, int64_t{350}, int64_t{700}}) {
      const TRowPlace Place = Engine.PlaceOfRow(Row);
      Engine.GotoPage(Place.Page);
      Engine.LoadPage();
      EXPECT_EQ(Engine.GetCell(Place.Line, 0), std::to_string(Row - 1));
    }
  }
  std::string FirstExport;
  for (const int Threads : {1, 2, 7}) {
    for (const int64_t Range : {int64_t{13}, int64_t{4096}}) {
      SCOPED_TRACE(std::to_string(Threads) + " threads, ranges of " + std::to_string(Range));
      TCSVEngine Engine;
      OpenForWalks(Engine, Name, Threads, Range);
      EXPECT_EQ(Engine.CountRows(), static_cast<int64_t>(Table.size()));
      const std::string Out = Dir.File("out.csv");
      EXPECT_EQ(Engine.ExportCsv(Out, false, 0).RowsWritten, static_cast<int64_t>(Table.size()));
      const std::string Bytes = ReadFile(Out);
      if (FirstExport.empty()) FirstExport = Bytes;
      EXPECT_EQ(Bytes, FirstExport);
      EXPECT_EQ(ReadBack(Bytes), Table);
      // A filter on the first column cuts only it, and completes the rows that pass.
      Engine.SetFilterText("Id >= 350");
      Engine.SetFilterEnabled(true);
      EXPECT_EQ(Engine.CountRows(), 350);
      Engine.ExportCsv(Out, false, 0);
      EXPECT_EQ(ReadBack(ReadFile(Out)), TTable(Table.begin() + 350, Table.end()));
    }
  }
}

// Where a range begins is found from what follows it, and from a pass over the data where a long
// stretch without a quote leaves that open: both ways give the rows of one thread.
TEST(EngineQuoting, RangesAcrossLongStretchesWithoutQuotes) {
  TTempDir Dir;
  TTable Table;
  const std::string Name = Dir.Write("p.csv", QuotedCsv(9, 12000, Table, 6000, 6100));
  for (const int Threads : {2, 7}) {
    for (const int64_t Range : {int64_t{13}, int64_t{5000}}) {
      SCOPED_TRACE(std::to_string(Threads) + " threads, ranges of " + std::to_string(Range));
      TCSVEngine Engine;
      OpenForWalks(Engine, Name, Threads, Range);
      const std::string Out = Dir.File("out.csv");
      EXPECT_EQ(Engine.ExportCsv(Out, false, 0).RowsWritten, static_cast<int64_t>(Table.size()));
      EXPECT_TRUE(ReadBack(ReadFile(Out)) == Table);
    }
  }
}

// The pass over the quote states tells each step's state in file order as soon as the steps
// before it are known, across the units of several threads, and what it tells is its answer.
TEST(EngineQuoting, QuoteStatesAreToldInOrderAsTheyAreKnown) {
  TTempDir Dir;
  TTable Table;
  std::string Data;
  while (Data.size() < (size_t{9} << 20))
    Data += QuotedCsv(static_cast<unsigned>(Data.size()), 400, Table);
  TOpenFile File;
  File.Open(Dir.Write("big.csv", Data));
  for (const int64_t Step : {int64_t{65536}, int64_t{3} << 20}) {
    std::mutex Lock;
    std::vector<std::pair<int64_t, TQuoteState>> Told;
    const TQuoteStates States = QuoteStatesEvery(File, 0, File.Size(), Step, ',', 4, nullptr, {},
                                                 [&](int64_t k, TQuoteState S) {
                                                   std::lock_guard<std::mutex> Hold(Lock);
                                                   Told.emplace_back(k, S);
                                                 });
    ASSERT_EQ(Told.size(), States.States.size());
    TQuoteRun Run;  // the same scan a byte at a time, on one thread
    for (size_t k = 0; k < Told.size(); ++k) {
      EXPECT_EQ(Told[k].first, static_cast<int64_t>(k));
      EXPECT_EQ(Told[k].second, States.States[k]);
      EXPECT_EQ(States.States[k], Run.State) << "step " << k;
      EXPECT_EQ(States.EndsBefore[k], Run.Ends) << "step " << k;
      const size_t At = std::min(Data.size(), k * static_cast<size_t>(Step));
      const size_t To = std::min(Data.size(), At + static_cast<size_t>(Step));
      ScanQuotedReference(Data.data() + At, Data.data() + To, ',', Run, INT64_MAX);
    }
  }
}

// The default rules note what standard quoting reads otherwise; switching the mode on opens the
// file again under it.
TEST(EngineQuoting, TheDefaultRulesSuggestTheModeAndSwitchingReopens) {
  TTempDir Dir;
  const struct {
    const char* Content;
    bool Suggested;
    int64_t Rows;  // under standard quoting
  } Cases[] = {
      {"a,b\n1,\"two\nlines\"\n", true, 1},
      {"a,b\n1,\"say \"\"hi\"\"\"\n", true, 1},
      {"a,b\n1,\"\"\n\"x\",2\n", false, 2},
      {"a,b\n1,2\n", false, 1},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Content);
    TCSVEngine Engine;
    Engine.OpenFile(Dir.Write("s.csv", Case.Content), true, 0);
    Engine.WaitForIndex();
    EXPECT_EQ(Engine.StandardQuotingSuggested(), Case.Suggested);
    Engine.SetStandardQuoting(true);
    EXPECT_TRUE(Engine.FileOpened());
    EXPECT_FALSE(Engine.StandardQuotingSuggested());
    Engine.WaitForIndex();
    EXPECT_EQ(Engine.TotalRows(), Case.Rows);
  }
}

}  // namespace
}  // namespace marlow
