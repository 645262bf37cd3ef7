#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "csv/exception.h"
#include "engine/csvengine.h"
#include "expression/value.h"
#include "support/expect.h"
#include "support/iconvtext.h"
#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::ReadFile;
using testing::TTempDir;

// A table written by the test, with the cells as the engine must give them back.
struct TTable {
  std::vector<std::string> Names;
  std::vector<std::vector<std::string>> Rows;  // every row as wide as the header
  std::string Csv;
};

// Rows of an id, a name (some empty, some repeated), an amount that is a decimal or empty, a
// column that is a number but for one text far down, and a note; now and then a row that stops
// early (its missing fields empty) or a blank line. Under standard quoting the texts hold commas,
// quotes and line breaks, quoted as the rules say.
TTable MakeTable(unsigned Seed, int Count, bool Quoted) {
  std::mt19937 Random(Seed);
  TTable T;
  T.Names = {"Id", "Name", "Amount", "Mixed", "Note"};
  T.Csv = "Id,Name,Amount,Mixed,Note\n";
  const std::vector<std::string> Names = {"Oslo", "Paris", "", "Zoe", "ann", "\xc3\xa9t\xc3\xa9",
                                          "Bob"};
  const std::vector<std::string> Notes =
      Quoted ? std::vector<std::string>{"a,b", "say \"hi\"", "two\nlines", "plain", ""}
             : std::vector<std::string>{"plain",
                                        "x",
                                        "",
                                        "long note here",
                                        "long note",
                                        "long note here too",
                                        "plai",
                                        "long no\xf7x",
                                        "long no\xff"
                                        "a",
                                        "long no\xff"};
  auto Field = [&](const std::string& Text) {
    if (!Quoted || Text.find_first_of(",\"\n") == std::string::npos) return Text;
    std::string Out = "\"";
    for (char c : Text) Out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return Out + "\"";
  };
  for (int i = 0; i < Count; ++i) {
    std::vector<std::string> Row(5);
    if (Random() % 41 == 0) {
      T.Rows.push_back(Row);
      T.Csv += "\n";
      continue;
    }
    Row[0] = std::to_string(Random() % 500);
    Row[1] = Names[Random() % Names.size()];
    Row[2] = Random() % 9 == 0
                 ? ""
                 : std::to_string(Random() % 2000 - 1000) + "." + std::to_string(Random() % 100);
    Row[3] = i == Count - 7 ? "n/a" : std::to_string(Random() % 30);
    Row[4] = Notes[Random() % Notes.size()];
    int Fields = 5;
    if (Random() % 13 == 0) Fields = 2 + static_cast<int>(Random() % 3);
    for (int f = Fields; f < 5; ++f) Row[static_cast<size_t>(f)].clear();
    std::string Line;
    for (int f = 0; f < Fields; ++f) Line += (f ? "," : "") + Field(Row[static_cast<size_t>(f)]);
    // A row cut short whose last kept field is empty would read as one field fewer still, which
    // is the same cells.
    T.Csv += Line + (Random() % 4 == 0 ? "\r\n" : "\n");
    T.Rows.push_back(Row);
  }
  return T;
}

// The reference: the rows (numbers from 1) that pass, stably sorted by the keys, each key
// compared as numbers when every non-empty cell of the passing rows is one, empty cells last.
std::vector<int64_t> Expected(const TTable& T, int MinId, const std::vector<TSortKey>& Keys) {
  std::vector<int64_t> Rows;
  const TNumberFormat Format;
  for (size_t r = 0; r < T.Rows.size(); ++r) {
    double Id;
    if (MinId < 0 || (TryTextToFloat(T.Rows[r][0], Format, Id) && Id > MinId))
      Rows.push_back(static_cast<int64_t>(r) + 1);
  }
  std::vector<bool> Numeric;
  for (const TSortKey& k : Keys) {
    bool All = true;
    for (int64_t r : Rows) {
      const std::string& Cell = T.Rows[static_cast<size_t>(r - 1)][static_cast<size_t>(k.Column)];
      double v;
      if (!Cell.empty() && !TryTextToFloat(Cell, Format, v)) All = false;
    }
    Numeric.push_back(All);
  }
  std::stable_sort(Rows.begin(), Rows.end(), [&](int64_t a, int64_t b) {
    for (size_t k = 0; k < Keys.size(); ++k) {
      const size_t c = static_cast<size_t>(Keys[k].Column);
      const std::string& x = T.Rows[static_cast<size_t>(a - 1)][c];
      const std::string& y = T.Rows[static_cast<size_t>(b - 1)][c];
      if (x.empty() || y.empty()) {
        if (x.empty() && y.empty()) continue;
        return y.empty();
      }
      int Order;
      if (Numeric[k]) {
        double u = 0, v = 0;
        TryTextToFloat(x, Format, u);
        TryTextToFloat(y, Format, v);
        Order = u < v ? -1 : (v < u ? 1 : 0);
      } else {
        Order = x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
      }
      if (Order != 0) return Keys[k].Descending ? Order > 0 : Order < 0;
    }
    return false;
  });
  return Rows;
}

// Descriptors open now: a temporary file still held shows here even though its name is gone.
int OpenDescriptors() {
  int Count = 0;
  for (const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)Entry;
    ++Count;
  }
  return Count;
}

struct TViewCase {
  std::vector<TSortKey> Keys;
  int MinId;  // the filter Id > MinId, or none for -1
  int Threads;
  int64_t Budget;
  int64_t PageSize;
  bool Quoted;
};

std::string Describe(const TViewCase& C) {
  std::string Text = "keys";
  for (const TSortKey& k : C.Keys)
    Text += " " + std::to_string(k.Column) + (k.Descending ? " desc" : " asc");
  return Text + ", filter " + std::to_string(C.MinId) + ", threads " + std::to_string(C.Threads) +
         ", budget " + std::to_string(C.Budget) + ", page " + std::to_string(C.PageSize) +
         (C.Quoted ? ", standard quoting" : "");
}

class ViewTest : public ::testing::TestWithParam<TViewCase> {
 protected:
  TTempDir Dir;
};

TEST_P(ViewTest, EqualsAStableSortOfThePassingRows) {
  const TViewCase& C = GetParam();
  SCOPED_TRACE(Describe(C));
  const TTable T = MakeTable(7 + static_cast<unsigned>(C.Threads), 3000, C.Quoted);
  const std::string Source = Dir.Write("t.csv", T.Csv);
  const std::string Scratch = Dir.File("scratch");
  std::filesystem::create_directory(Scratch);
  const int Before = OpenDescriptors();
  {
    TCSVEngine Engine;
    Engine.SetThreads(C.Threads);
    Engine.SetWalkRangeBytes(512);
    Engine.SetMemoryBudget(C.Budget);
    Engine.SetTempFolder(Scratch);
    Engine.SetStandardQuoting(C.Quoted);
    Engine.SetLenientNumbers(true);
    Engine.OpenFile(Source, true, C.PageSize);
    if (C.MinId >= 0) {
      Engine.SetFilterText("Id > " + std::to_string(C.MinId));
      Engine.SetFilterEnabled(true);
    }
    Engine.SetSortKeys(C.Keys);
    int Runs = 0;
    Engine.SetOnSortRun([&](int r) { Runs = r; });
    Engine.BuildView();
    ASSERT_EQ(Engine.ViewState(), TJobState::Ready) << Engine.ViewError();
    const std::vector<int64_t> Want = Expected(T, C.MinId, C.Keys);
    ASSERT_EQ(Engine.ViewRowCount(), static_cast<int64_t>(Want.size()));
    for (size_t i = 0; i < Want.size(); ++i) {
      ASSERT_EQ(Engine.ViewFileRow(static_cast<int64_t>(i)), Want[i]) << "view row " << i;
      for (int32_t c = 0; c < 5; ++c)
        ASSERT_EQ(Engine.ViewCell(static_cast<int64_t>(i), c),
                  T.Rows[static_cast<size_t>(Want[i] - 1)][static_cast<size_t>(c)])
            << "view row " << i << " column " << c;
    }
    if (C.Budget < (int64_t{1} << 20) && !C.Keys.empty() && C.MinId < 300) {
      EXPECT_GT(Runs, 3);
    }

    // The export writes the same rows in the same order, with the columns chosen.
    Engine.SetColumnOrder({4, 0});
    const std::string Out = Dir.File("out.csv");
    Engine.ExportCsv(Out, false, 0);
    std::string Lines = "\"Note\",\"Id\"\r\n";
    for (int64_t r : Want) {
      const auto& Row = T.Rows[static_cast<size_t>(r - 1)];
      std::string Note;
      for (char ch : Row[4]) Note += ch == '"' ? std::string("\"\"") : std::string(1, ch);
      Lines += "\"" + Note + "\",\"" + Row[0] + "\"\r\n";
    }
    EXPECT_EQ(ReadFile(Out), Lines);
    std::filesystem::remove(Out);

    // Split into parts, the same lines follow one another, each part begun with the header.
    const std::string Header = "\"Note\",\"Id\"\r\n";
    const TExportSummary Parts = Engine.ExportCsv(Out, true, 2000);
    EXPECT_EQ(Parts.RowsWritten, static_cast<int64_t>(Want.size()));
    std::string Joined = Header;
    for (const std::string& Part : Parts.Files) {
      const std::string Text = ReadFile(Part);
      ASSERT_EQ(Text.substr(0, Header.size()), Header) << Part;
      Joined += Text.substr(Header.size());
      std::filesystem::remove(Part);
    }
    EXPECT_EQ(Joined, Lines);
    EXPECT_GT(Parts.Files.size(), Want.size() / 200);

    // With no view in hand, the sort carries the rows' lines through its runs: the same lines,
    // whole and in parts, and no view is left behind.
    if (!C.Keys.empty()) {
      TCSVEngine Fresh;
      Fresh.SetThreads(C.Threads);
      Fresh.SetWalkRangeBytes(512);
      Fresh.SetMemoryBudget(C.Budget);
      Fresh.SetTempFolder(Scratch);
      Fresh.SetStandardQuoting(C.Quoted);
      Fresh.SetLenientNumbers(true);
      Fresh.OpenFile(Source, true, C.PageSize);
      if (C.MinId >= 0) {
        Fresh.SetFilterText("Id > " + std::to_string(C.MinId));
        Fresh.SetFilterEnabled(true);
      }
      Fresh.SetSortKeys(C.Keys);
      int Spilled = 0;
      Fresh.SetOnSortRun([&](int r) { Spilled = r; });
      Fresh.SetColumnOrder({4, 0});
      EXPECT_EQ(Fresh.ExportCsv(Out, false, 0).RowsWritten, static_cast<int64_t>(Want.size()));
      EXPECT_EQ(ReadFile(Out), Lines);
      std::filesystem::remove(Out);
      if (C.Budget < (int64_t{1} << 20) && C.MinId < 300) {
        EXPECT_GT(Spilled, 3);
      }
      EXPECT_FALSE(Fresh.ViewOpen());
      // Every column, in file order, is written from the cut line as it stands.
      Fresh.SetColumnOrder({});
      Fresh.ExportCsv(Out, false, 0);
      std::string All = "\"Id\",\"Name\",\"Amount\",\"Mixed\",\"Note\"\r\n";
      for (int64_t r : Want) {
        const auto& Row = T.Rows[static_cast<size_t>(r - 1)];
        for (size_t c = 0; c < Row.size(); ++c) {
          std::string Cell;
          for (char ch : Row[c]) Cell += ch == '"' ? std::string("\"\"") : std::string(1, ch);
          All += (c ? ",\"" : "\"") + Cell + "\"";
        }
        All += "\r\n";
      }
      EXPECT_EQ(ReadFile(Out), All);
      std::filesystem::remove(Out);
      const TExportSummary Split = Fresh.ExportCsv(Out, true, 2000);
      const std::string AllHeader = All.substr(0, All.find("\r\n") + 2);
      std::string Pieces = AllHeader;
      for (const std::string& Part : Split.Files) {
        const std::string Text = ReadFile(Part);
        ASSERT_EQ(Text.substr(0, AllHeader.size()), AllHeader) << Part;
        Pieces += Text.substr(AllHeader.size());
        std::filesystem::remove(Part);
      }
      EXPECT_EQ(Pieces, All);
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(Scratch));
  EXPECT_EQ(OpenDescriptors(), Before);
}

const std::vector<TSortKey> ByName{{1, false}};
const std::vector<TSortKey> ByAmountDesc{{2, true}};
const std::vector<TSortKey> ByNameThenAmount{{1, true}, {2, false}};
const std::vector<TSortKey> ByMixed{{3, false}, {0, true}};
const std::vector<TSortKey> ByNoteDesc{{4, true}};
constexpr int64_t Tiny = 16 << 10;
constexpr int64_t Roomy = int64_t{64} << 20;

INSTANTIATE_TEST_SUITE_P(Table, ViewTest,
                         ::testing::Values(TViewCase{{}, -1, 1, Roomy, 0, false},
                                           TViewCase{{}, 250, 4, Roomy, 64, false},
                                           TViewCase{{}, 100, 3, Roomy, 0, true},
                                           TViewCase{ByName, -1, 1, Roomy, 0, false},
                                           TViewCase{ByName, 100, 4, Tiny, 0, false},
                                           TViewCase{ByName, 300, 4, Tiny, 0, false},
                                           TViewCase{ByAmountDesc, -1, 8, Tiny, 100, false},
                                           TViewCase{ByAmountDesc, 300, 2, Roomy, 0, true},
                                           TViewCase{ByNameThenAmount, -1, 3, Tiny, 0, true},
                                           TViewCase{ByNameThenAmount, 50, 1, Tiny, 4096, false},
                                           TViewCase{ByMixed, -1, 4, Tiny, 0, false},
                                           TViewCase{ByMixed, 490, 4, Tiny, 0, true},
                                           TViewCase{ByNoteDesc, -1, 4, Tiny, 0, false},
                                           TViewCase{ByNoteDesc, -1, 2, Roomy, 0, true}));

class ViewFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Source = Dir.Write("t.csv", MakeTable(3, 4000, false).Csv);
    Scratch = Dir.File("scratch");
    std::filesystem::create_directory(Scratch);
  }
  void Open(TCSVEngine& Engine) {
    Engine.SetThreads(4);
    Engine.SetWalkRangeBytes(1024);
    Engine.SetMemoryBudget(Tiny);
    Engine.SetTempFolder(Scratch);
    Engine.OpenFile(Source, true, 0);
    Engine.SetSortKeys({{1, false}});
  }
  TTempDir Dir;
  std::string Source, Scratch;
};

TEST_F(ViewFaultTest, AFailureMidSortLeavesNoTemporaryFile) {
  const int Before = OpenDescriptors();
  TCSVEngine Engine;
  Open(Engine);
  Engine.SetOnSortRun([](int Run) {
    if (Run == 3) throw Exception("injected");
  });
  EXPECT_EQ(testing::MessageOf([&] { Engine.BuildView(); }), "injected");
  EXPECT_EQ(Engine.ViewState(), TJobState::Failed);
  EXPECT_EQ(Engine.ViewError(), "injected");
  // The failed sort's runs are closed at once, not when the view is closed.
  EXPECT_EQ(OpenDescriptors(), Before + 2);  // the source and the view's own list
  Engine.CloseView();
  EXPECT_EQ(OpenDescriptors(), Before + 1);
  EXPECT_TRUE(std::filesystem::is_empty(Scratch));
}

TEST_F(ViewFaultTest, CancelAndCloseLeaveNoTemporaryFile) {
  const int Before = OpenDescriptors();
  {
    TCSVEngine Engine;
    Open(Engine);
    // Cancelled at once by the progress, then a background build cancelled by a new sort.
    EXPECT_EQ(
        testing::MessageOf([&] { Engine.BuildView([](const TExportProgress&) { return false; }); }),
        "View cancelled");
    Engine.StartView();
    Engine.SetSortKeys({{2, true}});
    EXPECT_FALSE(Engine.ViewOpen());
    Engine.StartView();
    Engine.WaitForView();
    EXPECT_EQ(Engine.ViewState(), TJobState::Ready);
    EXPECT_GT(Engine.ViewRowCount(), 3000);
    Engine.CloseFile();
    EXPECT_EQ(Engine.ViewRowCount(), 0);
  }
  EXPECT_EQ(OpenDescriptors(), Before);
  EXPECT_TRUE(std::filesystem::is_empty(Scratch));
}

// A sorted export with no view in hand sorts on its own: a failure between its runs, or a cancel
// while it walks or while it writes, leaves no temporary file and no descriptor open.
TEST_F(ViewFaultTest, ASortedExportStoppedAnywhereLeavesNoTemporaryFile) {
  const int Before = OpenDescriptors();
  const std::string Out = Dir.File("out.csv");
  struct TStop {
    int Run;      // the run whose writing fails, or 0
    int Reports;  // the progress reports answered before the cancel, or -1
    const char* Message;
  };
  for (const TStop& Stop : {TStop{3, -1, "injected"}, TStop{0, 0, "Export cancelled"},
                            TStop{0, 1, "Export cancelled"}}) {
    SCOPED_TRACE(std::to_string(Stop.Run) + " " + std::to_string(Stop.Reports));
    {
      TCSVEngine Engine;
      Open(Engine);
      Engine.SetOnSortRun([&](int Run) {
        if (Run == Stop.Run) throw Exception("injected");
      });
      // The first report comes before the walk, the second as the writing begins.
      int Reports = 0;
      EXPECT_EQ(testing::MessageOf([&] {
                  Engine.ExportCsv(Out, false, 0, [&](const TExportProgress&) {
                    return Stop.Reports < 0 || Reports++ < Stop.Reports;
                  });
                }),
                Stop.Message);
      EXPECT_EQ(OpenDescriptors(), Before + 1);  // the source alone
    }
    std::filesystem::remove(Out);
    EXPECT_TRUE(std::filesystem::is_empty(Scratch));
    EXPECT_EQ(OpenDescriptors(), Before);
  }
}

TEST_F(ViewFaultTest, AFileChangedDuringTheBuildEndsItWithTheIndexMessage) {
  TCSVEngine Engine;
  Open(Engine);
  Engine.SetOnSortRun([&](int Run) {
    if (Run == 1) std::filesystem::resize_file(Source, 100);
  });
  const std::string Message = testing::MessageOf([&] { Engine.BuildView(); });
  EXPECT_NE(Message.find("changed while its rows were counted"), std::string::npos) << Message;
}

// A file read through a decoder has no mapping to gather a sorted export's rows from: its rows
// are read by their record starts, and the export is the plain file's.
TEST(ViewDecoded, ASortedExportOfAUtf16FileEqualsThePlainFiles) {
  TTempDir Dir;
  const TTable T = MakeTable(5, 2000, true);
  auto Export = [&](const std::string& Source) {
    TCSVEngine Engine;
    Engine.SetThreads(4);
    Engine.SetWalkRangeBytes(2048);
    Engine.SetMemoryBudget(Tiny);
    Engine.SetEncoding("auto");
    Engine.SetStandardQuoting(true);
    Engine.OpenFile(Source, true, 0);
    Engine.SetSortKeys(ByNameThenAmount);
    Engine.SetColumnOrder({2, 1, 0});
    const std::string Out = Dir.File("out.csv");
    Engine.ExportCsv(Out, false, 0);
    std::string Text = ReadFile(Out);
    std::filesystem::remove(Out);
    return Text;
  };
  const std::string Plain = Export(Dir.Write("plain.csv", T.Csv));
  size_t Lines = 0;
  for (size_t At = Plain.find("\r\n"); At != std::string::npos; At = Plain.find("\r\n", At + 2))
    ++Lines;
  EXPECT_EQ(Lines, 2001u);
  EXPECT_EQ(Export(Dir.Write("wide.csv", "\xFF\xFE" + testing::Iconv(T.Csv, "UTF-16LE"))), Plain);
}

TEST(ViewTempFolder, AMissingFolderIsNamed) {
  TTempDir Dir;
  TCSVEngine Engine;
  Engine.OpenFile(Dir.Write("t.csv", "a\n1\n"), true, 0);
  Engine.SetTempFolder(Dir.File("none"));
  EXPECT_EQ(testing::MessageOf([&] { Engine.BuildView(); }),
            "Unable to create a temporary file in \"" + Dir.File("none") +
                "\": No such file or directory");
}

}  // namespace
}  // namespace marlow
