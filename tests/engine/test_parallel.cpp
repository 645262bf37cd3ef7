#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "csv/openfile.h"
#include "csv/workers.h"
#include "engine/csvengine.h"
#include "engine/parallelwalk.h"
#include "engine/profile.h"
#include "support/expect.h"
#include "support/fixtures.h"
#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::ReadFile;
using testing::TTempDir;

// What an export left: its message (empty on success), rows, and every file with its bytes.
struct TOutcome {
  std::string Message;
  int64_t Rows = 0;
  std::vector<std::string> Files;
  bool operator==(const TOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TOutcome& O) {
  Out << "message [" << O.Message << "] rows " << O.Rows;
  for (const std::string& F : O.Files) Out << "\n  file of " << F.size() << " bytes";
  return Out;
}

// A file of Lines random lines dense in separators, quotes, CR LF and blank lines, a few of them
// long, a number column that sometimes is no number, and a last line without a line feed.
std::string RandomCsv(unsigned Seed, int Lines) {
  std::mt19937 Random(Seed);
  std::string Data = "Id,Name,Amount,Note\n";
  const char* Texts[] = {"Paris", "\"Lyon, Rhone\"", "", "x\"y", "\"q\"\"r\"", "Oslo"};
  for (int i = 0; i < Lines; ++i) {
    if (Random() % 23 == 0) {
      Data += Random() % 2 ? "\n" : "\r\n";
      continue;
    }
    Data += std::to_string(i) + "," + Texts[Random() % 6] + ",";
    Data += Random() % 97 == 0 ? "n/a" : std::to_string(Random() % 1000);
    Data += "," + std::string(Random() % 50 == 0 ? 3000 : Random() % 12, 'z');
    if (Random() % 7 == 0) Data += ",surplus,\"fields\"";
    Data += Random() % 3 == 0 ? "\r\n" : "\n";
  }
  return Data + "9999,last,1,line";
}

class ParallelTest : public ::testing::Test {
 protected:
  TOutcome Export(const std::string& Source, const std::string& Filter, int64_t Split, int Threads,
                  int64_t RangeBytes, const std::string& OutName) {
    TCSVEngine Engine;
    Engine.SetThreads(Threads);
    Engine.SetWalkRangeBytes(RangeBytes);
    Engine.SetLenientNumbers(Lenient);
    Engine.SetWriteLimit(WriteLimit);
    Engine.SetWritePieces(WritePiece, WriteReserve);
    Engine.OpenFile(Source, true, 0);
    TOutcome O;
    const std::string Out = Dir.File(OutName);
    O.Message = testing::MessageOf([&] {
      if (!Filter.empty()) {
        Engine.SetFilterText(Filter);
        Engine.SetFilterEnabled(true);
      }
      TExportSummary Summary = Engine.ExportCsv(Out, Split > 0, Split);
      O.Rows = Summary.RowsWritten;
    });
    if (O.Message == "(no exception)") O.Message.clear();
    for (int32_t Part = 1;; ++Part) {
      const std::string Name = Split > 0 ? TCSVEngine::GetPartFileName(Out, Part) : Out;
      if (!std::filesystem::exists(Name)) break;
      O.Files.push_back(ReadFile(Name));
      std::filesystem::remove(Name);
      if (Split <= 0) break;
    }
    return O;
  }

  TTempDir Dir;
  bool Lenient = false;     // the engine's LenientNumbers for Export
  int64_t WriteLimit = -1;  // the engine's SetWriteLimit for Export
  // The engine's SetWritePieces for Export.
  size_t WritePiece = TCsvWriter::FileWritePiece;
  int64_t WriteReserve = TCsvWriter::PlacedReserveBytes;
};

// Exports and counts at 2, 7 and 15 threads, over ranges from a few bytes to many lines, give
// what one thread gives: the same bytes in the same part files, the same rows, and the same first
// failure with exactly the rows before it written.
TEST_F(ParallelTest, EveryThreadCountGivesTheOneThreadOutput) {
  // The hostile shapes too: UTF-16, NUL bytes, CR alone, a header alone, nothing at all, and a
  // wide header over short rows.
  std::string Wide = testing::WideHeader(200) + "\n";
  for (int i = 0; i < 50; ++i) Wide += std::to_string(i) + ",x" + std::string(i % 7, ',') + "\n";
  const std::vector<std::string> Sources = {Dir.Write("people.csv", testing::PeopleCsv),
                                            Dir.Write("binary.csv", testing::BinaryCsv),
                                            Dir.Write("random.csv", RandomCsv(5, 600)),
                                            Dir.Write("short.csv", "a,b\n1,2"),
                                            Dir.Write("utf16.csv", testing::Utf16Csv),
                                            Dir.Write("cr.csv", "Name,Age\rAnn,30\rBo,5\r"),
                                            Dir.Write("header.csv", "Name,Age\n"),
                                            Dir.Write("empty.csv", ""),
                                            Dir.Write("wide.csv", Wide)};
  const struct {
    const char* Filter;
    int64_t Split;
  } Cases[] = {
      {"", 0},
      {"", 700},
      {"Name=\"Paris\" OR Note like \"zz%\"", 0},
      {"Name=\"Paris\"", 300},
      {"Amount > 500", 0},  // fails at the first Amount that is no number
      {"Amount > 500", 2000},
      {"NoSuchColumn = 1", 0},
  };
  for (const std::string& Source : Sources) {
    for (const auto& c : Cases) {
      SCOPED_TRACE(Source + " filter [" + c.Filter + "] split " + std::to_string(c.Split));
      const TOutcome One = Export(Source, c.Filter, c.Split, 1, 0, "one.csv");
      for (int Threads : {2, 7, 15})
        for (int64_t Range : {int64_t{13}, int64_t{97}, int64_t{4096}})
          ASSERT_EQ(Export(Source, c.Filter, c.Split, Threads, Range, "many.csv"), One)
              << Threads << " threads, ranges of " << Range;
    }
  }
}

// A disk full after any byte: the export on many threads, written at places by threads of the
// writer's own or in order, leaves what the one-thread export leaves, the output's first bytes
// exactly, and says so with the same message; split parts are whole up to the one that failed.
TEST_F(ParallelTest, AFullDiskLeavesWhatOneThreadLeaves) {
  const std::string Source = Dir.Write("random.csv", RandomCsv(21, 6000));
  const TOutcome Whole = Export(Source, "", 0, 1, 0, "whole.csv");
  ASSERT_EQ(Whole.Message, "");
  const std::string& Output = Whole.Files.at(0);
  const auto Size = static_cast<int64_t>(Output.size());
  const std::string Full = "Stream write error: No space left on device";
  for (int64_t Limit : {int64_t{0}, int64_t{1}, int64_t{20}, int64_t{33}, int64_t{4097}, Size / 3,
                        Size / 2 + 1, Size - 1, Size, Size + 1}) {
    WriteLimit = Limit;
    for (int64_t Split : {int64_t{0}, int64_t{9000}}) {
      const TOutcome One = Export(Source, "", Split, 1, 0, "one.csv");
      if (Split == 0) {
        EXPECT_EQ(One.Message, Limit < Size ? Full : "") << Limit;
        ASSERT_EQ(One.Files.size(), 1u);
        EXPECT_EQ(One.Files[0], Output.substr(0, static_cast<size_t>(std::min(Limit, Size))));
      }
      for (int Threads : {2, 7, 15})
        for (int64_t Range : {int64_t{61}, int64_t{4096}})
          EXPECT_EQ(Export(Source, "", Split, Threads, Range, "many.csv"), One)
              << "limit " << Limit << " split " << Split << ", " << Threads << " threads, ranges "
              << Range;
      // Writes cut into pieces of a few bytes, and blocks asked for a little ahead at a time: a
      // failure inside a piece or past a reserve leaves the same.
      WritePiece = 13;
      for (int64_t Reserve : {int64_t{0}, int64_t{100}}) {
        WriteReserve = Reserve;
        EXPECT_EQ(Export(Source, "", Split, 7, 4096, "many.csv"), One)
            << "limit " << Limit << " split " << Split << ", pieces of 13, reserve " << Reserve;
      }
      WritePiece = TCsvWriter::FileWritePiece;
      WriteReserve = TCsvWriter::PlacedReserveBytes;
    }
  }
}

// Every worker's filter is lenient as the engine's is: no walk stops at "n/a".
TEST_F(ParallelTest, LenientNumbersReachEveryThread) {
  const std::string Source = Dir.Write("random.csv", RandomCsv(5, 3000));
  Lenient = true;
  const TOutcome One = Export(Source, "Amount > 500", 0, 1, 0, "one.csv");
  ASSERT_EQ(One.Message, "");
  EXPECT_GT(One.Rows, 0);
  for (int Threads : {2, 7})
    EXPECT_EQ(Export(Source, "Amount > 500", 0, Threads, 97, "many.csv"), One) << Threads;
  TCSVEngine Engine;
  Engine.SetThreads(7);
  Engine.SetWalkRangeBytes(61);
  Engine.SetLenientNumbers(true);
  Engine.OpenFile(Source, true, 0);
  Engine.SetFilterText("Amount > 500");
  Engine.SetFilterEnabled(true);
  EXPECT_EQ(Engine.CountRows(), One.Rows);
}

TEST_F(ParallelTest, CountsAgreeWithOneThread) {
  const std::string Source = Dir.Write("random.csv", RandomCsv(9, 4000));
  for (const char* Filter : {"", "Name=\"Oslo\"", "Amount > 500"}) {
    auto Count = [&](int Threads) {
      TCSVEngine Engine;
      Engine.SetThreads(Threads);
      Engine.SetWalkRangeBytes(61);
      Engine.OpenFile(Source, true, 0);
      if (*Filter != '\0') {
        Engine.SetFilterText(Filter);
        Engine.SetFilterEnabled(true);
      }
      std::string Result;
      const std::string Message =
          testing::MessageOf([&] { Result = std::to_string(Engine.CountRows()); });
      return Message == "(no exception)" ? Result : Message;
    };
    const std::string One = Count(1);
    for (int Threads : {2, 7, 15}) EXPECT_EQ(Count(Threads), One) << Filter << ", " << Threads;
  }
}

// Every pass takes its threads from those kept for the process: once a first round of the row
// index, a count, a filter count, a find and an export (standard quoting and the default rules)
// has run, a second round of the same starts no thread.
TEST_F(ParallelTest, PassesRunOnKeptThreads) {
  const std::string Source = Dir.Write("random.csv", RandomCsv(4, 2000));
  const std::string Out = Dir.File("out.csv");
  auto Round = [&](bool Quoted) {
    TCSVEngine Engine;
    Engine.SetThreads(7);
    Engine.SetWalkRangeBytes(97);
    Engine.SetStandardQuoting(Quoted);
    Engine.OpenFile(Source, true, 512);
    Engine.WaitForIndex();
    std::string Facts =
        std::to_string(Engine.TotalRows()) + " " + std::to_string(Engine.CountRows()) + " ";
    TFindOptions Options;
    Options.Text = "Oslo";
    int64_t Found = 0;
    Engine.FindAll(Options, 1, [&](const TFindMatch&) { return ++Found > 0; });
    Engine.SetFilterText("Name=\"Oslo\"");
    Engine.SetFilterEnabled(true);
    Engine.StartFilterCount();
    Engine.WaitForFilterCount();
    Facts += std::to_string(Found) + " " + std::to_string(Engine.FilterCount()) + " " +
             std::to_string(Engine.ExportCsv(Out, false, 0).RowsWritten);
    return Facts;
  };
  for (const bool Quoted : {false, true}) {
    SCOPED_TRACE(Quoted ? "standard quoting" : "the default rules");
    const std::string First = Round(Quoted);
    const int64_t Started = WorkerCounts().Started;
    EXPECT_EQ(Round(Quoted), First);
    EXPECT_EQ(WorkerCounts().Started, Started);
  }
}

// Without a filter a count is of line feeds, in place in the mapping: it is the walk's count of
// rows at every thread count and range size, fails as the walk does at a line over the limit, and
// at a file cut short since it was opened.
TEST_F(ParallelTest, CountOfLinesIsTheWalksCount) {
  const std::string Long = "1,long," + std::string(150000, 'L') + "\n";
  const std::string Data = RandomCsv(13, 8000);
  const std::string Source =
      Dir.Write("lines.csv", Data.substr(0, 100000) + "\n" + Long + Data.substr(100000));
  auto Walked = [](TCSVEngine& Engine) {
    TCsvReader& Reader = Engine.Reader();
    std::string Result;
    const std::string Message = testing::MessageOf([&] {
      int64_t Rows = 0;
      for (Reader.Rewind(); Reader.NextRow();) ++Rows;
      Result = std::to_string(Rows);
    });
    return Message == "(no exception)" ? Result : Message;
  };
  auto Counted = [](TCSVEngine& Engine) {
    std::string Result;
    const std::string Message =
        testing::MessageOf([&] { Result = std::to_string(Engine.CountRows()); });
    return Message == "(no exception)" ? Result : Message;
  };
  for (int64_t Limit : {int64_t{0}, int64_t{100000}}) {
    // The walk checks the limit for a line longer than its buffer, which small pages make small.
    TCSVEngine Engine;
    Engine.OpenFile(Source, true, Limit > 0 ? 4096 : 0);
    if (Limit > 0) Engine.Reader().SetMaxLineLength(Limit);
    const std::string One = Walked(Engine);
    if (Limit > 0) {
      EXPECT_EQ(One, "The line at byte offset 100001 is longer than 100000 bytes");
    }
    for (int Threads : {1, 2, 7, 15})
      for (int64_t Range : {int64_t{61}, int64_t{4096}, int64_t{1} << 20}) {
        Engine.SetThreads(Threads);
        Engine.SetWalkRangeBytes(Range);
        EXPECT_EQ(Counted(Engine), One) << Limit << " " << Threads << " threads, ranges " << Range;
      }
  }
  TCSVEngine Engine;
  Engine.OpenFile(Source, true, 0);
  ASSERT_EQ(::truncate(Source.c_str(), 200001), 0);
  for (int Threads : {1, 7}) {
    Engine.SetThreads(Threads);
    EXPECT_EQ(Counted(Engine), "Unable to read file \"" + Source +
                                   "\": the file was cut short while it was being read")
        << Threads;
  }
}

// A worker reads the reader's columns in place: a header of millions of names is held once, not
// once a thread. Its filter and its texts come from its own row, all the same.
TEST_F(ParallelTest, WorkersShareTheColumnsAndReadTheirOwnRow) {
  std::string Data = testing::WideHeader(300) + "\n";
  for (int i = 0; i < 40; ++i) Data += std::to_string(i) + ",r" + std::to_string(i) + "\n";
  TCSVEngine Engine;
  Engine.OpenFile(Dir.Write("wide.csv", Data), true, 0);
  TCsvReader& Reader = Engine.Reader();
  const std::string First = Reader.Columns().At(0).Name(), Second = Reader.Columns().At(1).Name();
  const std::string Filter = First + " > 30";
  std::vector<std::unique_ptr<TWalkContext>> Workers;
  for (int W = 0; W < 3; ++W)
    Workers.push_back(std::make_unique<TWalkContext>(Reader, &Filter, false));
  for (const auto& C : Workers) {
    EXPECT_EQ(&C->Columns(), &Reader.Columns());
    std::string Seen;
    C->Walk(Reader.File(), Reader.HeaderLength(), Reader.FileSize(), true, [&] {
      C->AppendText(1, Seen);
      Seen += ";";
    });
    EXPECT_EQ(Seen, "r31;r32;r33;r34;r35;r36;r37;r38;r39;") << Second;
  }
}

// A column that converts (here text once read as Latin-1 and saved as UTF-8, mended) is converted
// by each worker with converters of its own: export, find, profile and a filtered count on many
// threads give what one thread gives.
TEST_F(ParallelTest, ConvertedColumnsOnEveryThread) {
  std::string Data = "Id,City\n";
  for (int i = 0; i < 3000; ++i)
    Data += std::to_string(i) + "," +
            (i % 3 == 0 ? "Cr\xc3\x83\xc2\xa9teil"
             : i % 5    ? "Lyon"
                        : "") +
            "\n";
  const std::string Source = Dir.Write("latin.csv", Data);
  auto Seen = [&](int Threads) {
    TCSVEngine Engine;
    Engine.SetThreads(Threads);
    Engine.SetWalkRangeBytes(97);
    Engine.OpenFile(Source, true, 0);
    TColumnItem& City = Engine.Reader().Columns().Items(1);
    City.SetSouceCodePage(cp_Western_Windows_Latin1);
    City.SetDesCodePage(cp_UTF8);
    City.SetEnableCodeConvert(true);
    std::string Out;
    Engine.FindAll(TFindOptions{"r\xc3\xa9", -1, false}, 1, [&](const TFindMatch& Match) {
      Out += std::to_string(Match.Row) + ":" + Match.Text + ";";
      return true;
    });
    const TProfile Profile = Engine.ProfileColumns({});
    Out += "\n" + Profile.Columns[1].Minimum + ".." + Profile.Columns[1].Maximum + " " +
           std::to_string(Profile.Columns[1].Distinct);
    Engine.SetFilterText("Id > 2000");
    Engine.SetFilterEnabled(true);
    Out += "\n" + std::to_string(Engine.CountRows());
    Engine.ExportCsv(Dir.File("out.csv"), false, 0);
    return Out + "\n" + ReadFile(Dir.File("out.csv"));
  };
  const std::string One = Seen(1);
  EXPECT_NE(One.find("3:Cr\xc3\xa9teil;"), std::string::npos);
  for (int Threads : {2, 7}) EXPECT_EQ(Seen(Threads), One) << Threads;
}

// A cancel stops every thread; what was written is whole rows, the start of the full output.
TEST_F(ParallelTest, CancelLeavesWholeRows) {
  const std::string Source = Dir.Write("random.csv", RandomCsv(3, 20000));
  const TOutcome Full = Export(Source, "", 0, 1, 0, "full.csv");
  TCSVEngine Engine;
  Engine.SetThreads(7);
  Engine.SetWalkRangeBytes(1000);
  Engine.OpenFile(Source, true, 0);
  const std::string Out = Dir.File("cancelled.csv");
  EXPECT_EQ(testing::CancelMessageOf([&] {
              Engine.ExportCsv(Out, false, 0, [&](const TExportProgress&) { return false; });
            }),
            "Export cancelled");
  const std::string Written = ReadFile(Out);
  ASSERT_LE(Written.size(), Full.Files[0].size());
  EXPECT_EQ(Full.Files[0].compare(0, Written.size(), Written), 0);
  EXPECT_TRUE(Written.size() >= 2 && Written.compare(Written.size() - 2, 2, "\r\n") == 0);
}

// A line of many ranges costs the range it begins in alone: the ranges inside it have no start,
// and the one it begins in runs to the next line start, found in one scan.
TEST(RangeStartTest, ALongLineBelongsToTheRangeItBeginsIn) {
  TTempDir Dir;
  const std::string Header = "a,b\n";
  const std::string Data = "1,2\n" + std::string(5000, 'x') + "\n3,4\n5,6";
  const std::string Name = Dir.Write("long.csv", Header + Data);
  TOpenFile File;
  File.Open(Name);
  const int64_t From = static_cast<int64_t>(Header.size());
  const int64_t To = File.Size();
  for (const TDialect& Dialect : {TDialect(','), TDialect(',', true)}) {
    const TRangeStarts Starts(File, From, To, 100, Dialect, 4);
    const int64_t LineEnd = From + 4 + 5001;  // where "3,4" begins
    const std::string How = Dialect.Quoted() ? "standard quoting, " : "default rules, ";
    EXPECT_EQ(Starts.Start(0), From);
    for (int64_t k = 1; k < Starts.Ranges(); ++k) {
      const int64_t Start = Starts.Start(k);
      // Inside the long line no range has a start; none looks past its own range.
      if (Starts.Nominal(k + 1) <= LineEnd)
        EXPECT_EQ(Start, -1) << How << "range " << k;
      else
        EXPECT_TRUE(Start == -1 || (Start >= Starts.Nominal(k) && Start < Starts.Nominal(k + 1)))
            << How << "range " << k << " starts at " << Start;
    }
    // The line begins in range 0, which runs to the first start after it.
    if (!Dialect.Quoted()) {
      EXPECT_EQ(Starts.End(0), LineEnd);
    }
    EXPECT_GE(Starts.End(0), LineEnd) << How;
  }
}

// A walk told to stop while a worker reads a line far longer than a range stops then, without
// reading the line to its end (here, to the line limit, which would fail the walk instead).
TEST(RangeStartTest, AStopIsHeardWhileALongLineIsRead) {
  TTempDir Dir;
  const std::string Name = Dir.Write("sparse.csv", "a,b\n1,2\n");
  // Zeros without a line feed, far past the line limit, that cost no disk.
  std::filesystem::resize_file(Name, int64_t{8} << 30);
  for (int Threads : {1, 4}) {
    TCSVEngine Engine;
    Engine.SetThreads(Threads);
    Engine.SetIndexOnOpen(false);
    Engine.OpenFile(Name, true, 0);
    int Calls = 0;
    EXPECT_EQ(testing::CancelMessageOf([&] {
                Engine.ExportCsv(Dir.File("out.csv"), false, 0,
                                 [&](const TExportProgress&) { return ++Calls < 2; });
              }),
              "Export cancelled")
        << Threads << " threads";
  }
}

}  // namespace
}  // namespace marlow
