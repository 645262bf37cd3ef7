#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "csv/exception.h"
#include "engine/csvengine.h"
#include "support/expect.h"
#include "support/fixtures.h"
#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::ReadFile;
using testing::TTempDir;

std::string Message(const std::function<void()>& Action) {
  return testing::MessageOf(Action);
}

const char* const People = testing::PeopleCsv;

class EngineTest : public ::testing::Test {
 protected:
  void Open(const std::string& Content, const std::string& Name = "people.csv",
            int64_t PageSize = 16777216) {
    Source = Dir.Write(Name, Content);
    Engine.OpenFile(Source, true, PageSize);
    Engine.GotoPage(0);
    Engine.LoadPage();
  }
  std::vector<std::string> Column(int32_t c) {
    std::vector<std::string> Cells;
    for (int32_t r = 0; r < Engine.VisibleRowCount(); ++r) Cells.push_back(Engine.GetCell(r, c));
    return Cells;
  }

  TTempDir Dir;
  TCSVEngine Engine;
  std::string Source;
};

using Cells = std::vector<std::string>;

TEST_F(EngineTest, NoFile) {
  EXPECT_FALSE(Engine.FileOpened());
  EXPECT_EQ(Engine.PageCount(), -1);
  EXPECT_EQ(Engine.VisibleRowCount(), 0);
  EXPECT_EQ(Engine.GetCell(0, 0), "");
  EXPECT_EQ(Message([&] { Engine.SetFilterEnabled(true); }), "you didn't open csv file");
  EXPECT_FALSE(Engine.FilterEnabled());
  EXPECT_EQ(Message([&] { Engine.ExportCsv(Dir.File("out.csv"), false, 0); }),
            "you didn't open csv file");
  EXPECT_FALSE(std::filesystem::exists(Dir.File("out.csv")));
}

TEST_F(EngineTest, PagingAndCells) {
  Open(People);
  EXPECT_EQ(Engine.ColumnCount(), 3);
  EXPECT_EQ(Engine.ColumnName(1), "City");
  EXPECT_EQ(Engine.PageRowCount(), 5);
  EXPECT_EQ(Column(1), (Cells{"Paris", "Lyon, Rh\xc3\xb4ne", "Paris", "", "Oslo"}));
  // Outside the visible rows and the columns a cell is empty.
  EXPECT_EQ(Engine.GetCell(5, 0), "");
  EXPECT_EQ(Engine.GetCell(0, 3), "");
  EXPECT_EQ(Engine.GetCell(-1, 0), "");
  EXPECT_EQ(Message([&] { Engine.GotoPage(1); }), " Index Error1");

  // A new file leaves no rows of the old one until a page is loaded.
  Engine.OpenFile(Dir.Write("tabs.txt", "a\tb\n1\t2\n"), true, 0);
  EXPECT_EQ(Engine.VisibleRowCount(), 0);
  EXPECT_EQ(Engine.ColumnCount(), 1);
  Engine.SetSeparator('\t');
  Engine.OpenFile(Dir.File("tabs.txt"), true, 0);
  Engine.GotoPage(0);
  Engine.LoadPage();
  EXPECT_EQ(Engine.GetCell(0, 1), "2");
}

// A page far larger than the file takes a buffer of the file's size, under either rules.
TEST_F(EngineTest, APageLargerThanTheFileTakesTheFilesSize) {
  for (bool Quoted : {false, true}) {
    Engine.SetStandardQuoting(Quoted);
    Open("Name,City\nAnn,Paris\nBob,\"Ly\non\"\n", "two.csv", 200000000000);
    EXPECT_EQ(Engine.PageCount(), 1);
    EXPECT_EQ(Engine.PageRowCount(), Quoted ? 2 : 3);
    EXPECT_EQ(Engine.GetCell(1, 0), "Bob");
  }
}

TEST_F(EngineTest, FilterStates) {
  Open(People);
  // Blank text passes every row.
  Engine.SetFilterText("  ");
  Engine.SetFilterEnabled(true);
  EXPECT_TRUE(Engine.FilterEnabled());
  EXPECT_EQ(Engine.VisibleRowCount(), 5);
  Engine.SetFilterEnabled(false);

  Engine.SetFilterText("City=\"Paris\"");
  Engine.SetFilterEnabled(true);
  EXPECT_EQ(Column(0), (Cells{"Ann", "Cy"}));
  // Switching on again does nothing, even with another text.
  Engine.SetFilterText("City=\"Oslo\"");
  Engine.SetFilterEnabled(true);
  EXPECT_EQ(Column(0), (Cells{"Ann", "Cy"}));
  Engine.SetFilterEnabled(false);
  EXPECT_EQ(Engine.VisibleRowCount(), Engine.PageRowCount());
  Engine.SetFilterEnabled(false);
  EXPECT_FALSE(Engine.FilterEnabled());

  Engine.SetFilterText("City=\"Nowhere\"");
  Engine.SetFilterEnabled(true);
  EXPECT_EQ(Engine.VisibleRowCount(), 0);
  EXPECT_EQ(Engine.PageCount(), 1);

  // A text that does not parse leaves filtering off and keeps the text.
  Engine.SetFilterEnabled(false);
  Engine.SetFilterText("Town=\"Paris\"");
  EXPECT_EQ(Message([&] { Engine.SetFilterEnabled(true); }), "Express KeyWord Error:Town");
  EXPECT_FALSE(Engine.FilterEnabled());
  EXPECT_EQ(Engine.FilterText(), "Town=\"Paris\"");
  EXPECT_EQ(Engine.VisibleRowCount(), 5);
}

TEST_F(EngineTest, OpeningAnotherFileSwitchesFilteringOff) {
  Open(People);
  Engine.SetFilterText("City=\"Paris\"");
  Engine.SetFilterEnabled(true);
  Open("Name,Town\nx,y\n", "other.csv");
  EXPECT_FALSE(Engine.FilterEnabled());
  EXPECT_EQ(Engine.FilterText(), "City=\"Paris\"");
  EXPECT_EQ(Message([&] { Engine.SetFilterEnabled(true); }), "Express KeyWord Error:City");
  EXPECT_FALSE(Engine.FilterEnabled());
}

// The reopen names the file the reader is about to let go of: it must hold on to the name.
TEST_F(EngineTest, SwitchingTheQuotingRulesReadsTheOpenFileAgain) {
  Open("Id,Note\n1,\"two\nlines\"\n2,x\n", "quoted.csv", 16);
  Engine.SetFilterText("Id=\"1\"");
  Engine.SetFilterEnabled(true);
  for (const bool On : {true, false}) {
    Engine.SetStandardQuoting(On);
    ASSERT_TRUE(Engine.FileOpened());
    EXPECT_EQ(Engine.Reader().FileName(), Source);
    EXPECT_EQ(Engine.PageCount(), 2);  // the page size it was opened with
    EXPECT_FALSE(Engine.FilterEnabled());
    Engine.GotoPage(0);
    Engine.LoadPage();
    EXPECT_EQ(Engine.VisibleRowCount(), On ? 2 : 3);
    EXPECT_EQ(Engine.GetCell(0, 1), On ? "two\nlines" : "two");
  }
}

TEST_F(EngineTest, RowThatFailsWhileSwitchingOnLeavesFilteringOff) {
  Open(People);
  Engine.SetFilterText("Age > 30");
  // The blank row's empty Age is the first that does not form a number.
  EXPECT_EQ(Message([&] { Engine.SetFilterEnabled(true); }), "\"\" is not a valid number");
  EXPECT_FALSE(Engine.FilterEnabled());
  EXPECT_EQ(Engine.VisibleRowCount(), Engine.PageRowCount());
  // Nothing is left bound: a later switch on with a good text works.
  Engine.SetFilterText("Age = \"28\"");
  Engine.SetFilterEnabled(true);
  EXPECT_EQ(Column(0), (Cells{"Bob"}));
}

TEST_F(EngineTest, LenientNumbersLetTheFilterStepOverWhatIsNoNumber) {
  Open(People);
  Engine.SetFilterText("Age > 30 OR Name = \"Di\"");
  Engine.SetLenientNumbers(true);
  Engine.SetFilterEnabled(true);
  EXPECT_EQ(Column(0), (Cells{"Ann", "Cy", "Di"}));
  EXPECT_EQ(Engine.CountRows(), 3);
  // Off again, the filter in force stops at the blank row the next time rows are tested.
  Engine.SetLenientNumbers(false);
  EXPECT_EQ(Message([&] { Engine.ReIndex(); }), "\"\" is not a valid number");
}

// The check of a filter text on the page: what switching it on would raise, or the rows that
// would pass, with the filter in force and the visible rows left alone.
TEST_F(EngineTest, CheckFilterTestsTheLoadedPageOnly) {
  EXPECT_EQ(Message([&] { Engine.CheckFilter("a=1", false); }), TCSVEngine::NoFileMessage);
  Open(People);
  Engine.SetFilterText("City=\"Paris\"");
  Engine.SetFilterEnabled(true);
  const struct {
    const char* Text;
    bool Lenient;
    std::string Outcome;
  } Cases[] = {
      {"", false, "5"},
      {"Name=\"Bob\" OR Name=\"Di\"", false, "2"},
      {"Age > 30", false, "\"\" is not a valid number"},
      {"Age > 30", true, "2"},
      {"Town=\"Oslo\"", false, "Express KeyWord Error:Town"},
      {"Name=", false, "Express KeyWord Error:="},
  };
  for (const auto& Case : Cases) {
    std::string Outcome;
    const std::string Raised =
        Message([&] { Outcome = std::to_string(Engine.CheckFilter(Case.Text, Case.Lenient)); });
    EXPECT_EQ(Outcome.empty() ? Raised : Outcome, Case.Outcome) << Case.Text;
    EXPECT_EQ(Column(0), (Cells{"Ann", "Cy"})) << Case.Text;
    EXPECT_FALSE(Engine.LenientNumbers());
  }
}

TEST_F(EngineTest, FileNoticeSaysWhatIsOddAboutTheFile) {
  EXPECT_EQ(Engine.FileNotice(), "");
  const struct {
    const char* What;
    std::string Content;
    int64_t PageSize;
    std::string NoticeStart;
  } Cases[] = {
      {"plain text", People, 16777216, ""},
      {"a header alone", "a,b\n", 16777216, ""},
      {"CR LF line ends", "a,b\r\n1,2\r\n", 16777216, ""},
      {"empty", "", 16777216, "The file is empty: it has no header and no rows."},
      {"a NUL byte", std::string("a,b\n1,\0\n", 8), 16777216,
       "The file holds NUL bytes in its first page"},
      {"UTF-16", testing::Utf16Csv, 16777216, "The file holds NUL bytes in its first page"},
      {"a NUL byte past the first page", "a,b\n1,2\n3,4\n" + std::string(1, '\0'), 4, ""},
      {"CR alone", "a,b\r1,2\r3,4\r", 16777216,
       "The file ends its lines with CR alone (an old Mac text file)"},
  };
  for (const auto& Case : Cases) {
    Source = Dir.Write("notice.csv", Case.Content);
    Engine.OpenFile(Source, true, Case.PageSize);
    const std::string Notice = Engine.FileNotice();
    EXPECT_EQ(Notice.substr(0, Case.NoticeStart.size()), Case.NoticeStart) << Case.What;
    EXPECT_EQ(Notice.empty(), Case.NoticeStart.empty()) << Case.What << ": " << Notice;
  }
}

TEST_F(EngineTest, ExportWholeAndFiltered) {
  Open(People);
  ASSERT_TRUE(Engine.Reader().Columns().Items(0).Rename("Who"));
  const std::string Out = Dir.File("out.csv");
  TExportSummary Summary = Engine.ExportCsv(Out, false, 0);
  EXPECT_EQ(Summary.RowsWritten, 5);
  EXPECT_EQ(Summary.Files, (std::vector<std::string>{Out}));
  EXPECT_EQ(ReadFile(Out),
            "\"Who\",\"City\",\"Age\"\r\n\"Ann\",\"Paris\",\"34\"\r\n\"Bob\",\"Lyon, "
            "Rh\xc3\xb4ne\",\"28\"\r\n"
            "\"Cy\",\"Paris\",\"41\"\r\n\"\",\"\",\"\"\r\n\"Di\",\"Oslo\",\"abc\"\r\n");

  Engine.SetFilterText("City=\"Paris\"");
  Engine.SetFilterEnabled(true);
  Summary = Engine.ExportCsv(Out, false, 12345);
  EXPECT_EQ(Summary.RowsWritten, 2);
  EXPECT_EQ(ReadFile(Out),
            "\"Who\",\"City\",\"Age\"\r\n\"Ann\",\"Paris\",\"34\"\r\n\"Cy\",\"Paris\",\"41\"\r\n");
  // The page is loaded again: the visible rows are valid at once.
  EXPECT_EQ(Column(0), (Cells{"Ann", "Cy"}));
  EXPECT_TRUE(Engine.FilterEnabled());

  Engine.SetFilterText("Who=\"nobody\"");
  Engine.SetFilterEnabled(false);
  Engine.SetFilterEnabled(true);
  Engine.ExportCsv(Out, true, 0);
  EXPECT_EQ(ReadFile(Dir.File("out_Part1.csv")), "\"Who\",\"City\",\"Age\"\r\n");
  EXPECT_FALSE(std::filesystem::exists(Dir.File("out_Part2.csv")));
}

TEST_F(EngineTest, SplitLimits) {
  // The header line "ab","cd" CR LF is 11 bytes, each row "1","2345" CR LF 12.
  Open("ab,cd\n1,2345\n2,2345\n3,2345\n");
  const std::string Out = Dir.File("data.csv");
  const struct {
    int64_t Limit;
    std::vector<int> RowsPerPart;
  } Cases[] = {
      {0, {0, 1, 1, 1}},                    // below the header: part 1 holds the header alone
      {10, {0, 1, 1, 1}}, {11, {1, 1, 1}},  // exactly at the limit still takes the next row
      {22, {1, 1, 1}},                      // 11 + 12 = 23 > 22 after the first row
      {23, {2, 1}},       {35, {3}},
  };
  for (const auto& c : Cases) {
    for (const auto& e : std::filesystem::directory_iterator(Dir.Path()))
      if (e.path().filename().string().find("_Part") != std::string::npos)
        std::filesystem::remove(e.path());
    const TExportSummary Summary = Engine.ExportCsv(Out, true, c.Limit);
    ASSERT_EQ(Summary.Files.size(), c.RowsPerPart.size()) << "limit " << c.Limit;
    for (size_t p = 0; p < c.RowsPerPart.size(); ++p) {
      EXPECT_EQ(Summary.Files[p], Dir.File("data_Part" + std::to_string(p + 1) + ".csv"));
      const std::string Part = ReadFile(Summary.Files[p]);
      EXPECT_EQ(Part.size(), 11u + 12u * static_cast<size_t>(c.RowsPerPart[p]))
          << "limit " << c.Limit << " part " << p + 1;
      EXPECT_EQ(Part.substr(0, 11), "\"ab\",\"cd\"\r\n");
    }
    EXPECT_FALSE(std::filesystem::exists(Out)) << "the plain name is not written when splitting";
  }
}

TEST_F(EngineTest, SplitExampleOfThreeTenByteRows) {
  // A 12-byte header line and rows of 10 bytes with a 25-byte limit: rows 1 and 2 in part 1.
  Open("abc,def\nx,1234\ny,1234\nz,1234\n");
  const TExportSummary Summary = Engine.ExportCsv(Dir.File("s.csv"), true, 25);
  ASSERT_EQ(Summary.Files.size(), 2u);
  EXPECT_EQ(ReadFile(Summary.Files[0]), "\"abc\",\"def\"\r\n\"x\",\"1234\"\r\n\"y\",\"1234\"\r\n");
  EXPECT_EQ(ReadFile(Summary.Files[1]), "\"abc\",\"def\"\r\n\"z\",\"1234\"\r\n");
}

TEST(PartFileName, Table) {
  const struct {
    const char* Name;
    int32_t Part;
    const char* Expected;
  } Cases[] = {
      {"data.csv", 1, "data_Part1.csv"},
      {"C:\\out\\data.csv", 12, "C:\\out\\data_Part12.csv"},
      {"C:\\out\\data", 2, "C:\\out\\data_Part2"},
      {"a.csv.csv", 1, "a_Part1.csv"},
      {"my.csvfile.csv", 1, "myfile_Part1.csv"},
      {"x.CSV.csv", 1, "x.CSV_Part1.csv"},
      {"DATA.CSV", 3, "DATA_Part3.CSV"},
      {"/tmp/v1.2/data", 4, "/tmp/v1.2/data_Part4"},
      {"/tmp/out.csv", 10, "/tmp/out_Part10.csv"},
  };
  for (const auto& c : Cases)
    EXPECT_EQ(TCSVEngine::GetPartFileName(c.Name, c.Part), c.Expected) << c.Name;
}

// Exactly the names GetPartFileName gives for some part number, and nothing else of the folder.
TEST_F(EngineTest, StalePartFilesAreTheExistingPartsOfTheName) {
  for (const char* Name : {"out_Part1.csv", "out_Part2.csv", "out_Part10.csv", "out_Part0.csv",
                           "out_Part01.csv", "out_Part-1.csv", "out_Partx.csv", "out_Part.csv",
                           "out.csv", "other_Part1.csv", "out_Part3.txt", "xout_Part4.csv"})
    Dir.Write(Name, "a\n");
  EXPECT_EQ(TCSVEngine::StalePartFiles(Dir.File("out.csv")),
            (std::vector<std::string>{Dir.File("out_Part1.csv"), Dir.File("out_Part2.csv"),
                                      Dir.File("out_Part10.csv")}));
  EXPECT_EQ(TCSVEngine::StalePartFiles(Dir.File("out.txt")),
            std::vector<std::string>{Dir.File("out_Part3.txt")});
  EXPECT_TRUE(TCSVEngine::StalePartFiles(Dir.File("none.csv")).empty());
  EXPECT_TRUE(TCSVEngine::StalePartFiles(Dir.File("missing/out.csv")).empty());

  // A shorter export overwrites the parts it needs; the others are the stale ones left.
  Open("a\n1\n");
  const TExportSummary Summary = Engine.ExportCsv(Dir.File("out.csv"), true, 1 << 20);
  EXPECT_EQ(Summary.Files, std::vector<std::string>{Dir.File("out_Part1.csv")});
  EXPECT_EQ(TCSVEngine::StalePartFiles(Dir.File("out.csv")).size(), 3u);
}

TEST_F(EngineTest, NeverWritesOntoTheOpenFile) {
  Open(People);
  const std::filesystem::path Link = Dir.Path() / "link.csv";
  const std::filesystem::path Hard = Dir.Path() / "hard.csv";
  std::filesystem::create_symlink(Source, Link);
  std::filesystem::create_hard_link(Source, Hard);
  for (const std::string& Target :
       {Source, Link.string(), Hard.string(), Dir.Path().string() + "/./people.csv"}) {
    EXPECT_EQ(Message([&] { Engine.ExportCsv(Target, false, 0); }),
              "Unable to create file \"" + Target + "\": it is the file being read");
    EXPECT_EQ(ReadFile(Source), People) << Target;
  }
  // A split whose part name is the open file stops there, with the parts before it kept.
  Engine.OpenFile(Dir.Write("s.csv", "a\n1\n2\n3\n"), true, 0);
  std::filesystem::rename(Dir.File("s.csv"), Dir.File("s_Part2.csv"));
  EXPECT_EQ(Message([&] { Engine.ExportCsv(Dir.File("s.csv"), true, 0); }),
            "Unable to create file \"" + Dir.File("s_Part2.csv") + "\": it is the file being read");
  EXPECT_EQ(ReadFile(Dir.File("s_Part2.csv")), "a\n1\n2\n3\n");
  EXPECT_EQ(ReadFile(Dir.File("s_Part1.csv")), "\"a\"\r\n");
}

TEST_F(EngineTest, ProgressAndCancel) {
  std::string Big = "n,v\n";
  for (int i = 0; i < 20000; ++i) Big += std::to_string(i) + ",x\n";
  Open(Big);
  std::vector<TExportProgress> Reports;
  const std::string Out = Dir.File("p.csv");
  Engine.ExportCsv(Out, false, 0, [&](const TExportProgress& p) {
    Reports.push_back(p);
    return true;
  });
  ASSERT_FALSE(Reports.empty());
  EXPECT_EQ(Reports.front().BytesWalked, 0);
  EXPECT_EQ(Reports.front().TotalBytes, static_cast<int64_t>(Big.size()) - 4);
  EXPECT_EQ(Reports.front().PartNo, 1);

  EXPECT_EQ(testing::CancelMessageOf([&] {
              Engine.ExportCsv(Out, false, 0, [](const TExportProgress&) { return false; });
            }),
            "Export cancelled");
  EXPECT_EQ(ReadFile(Out), "\"n\",\"v\"\r\n");   // what was written stays
  EXPECT_EQ(Engine.GetCell(19999, 0), "19999");  // and the page is back
}

TEST_F(EngineTest, WriteFailureReportsStreamWriteError) {
  Open(People);
  EXPECT_EQ(Message([&] { Engine.ExportCsv("/dev/full", false, 0); }),
            "Stream write error: No space left on device");
  EXPECT_EQ(Engine.GetCell(0, 0), "Ann");
  EXPECT_EQ(
      Message([&] { Engine.ExportCsv(Dir.File("missing/out.csv"), false, 0); }),
      "Unable to create file \"" + Dir.File("missing/out.csv") + "\": No such file or directory");
}

TEST_F(EngineTest, CountRowsWalksTheWholeFileAsTheExportDoes) {
  EXPECT_EQ(Message([&] { Engine.CountRows(); }), "you didn't open csv file");
  // Tiny pages put the rows on several pages: the count is of the file, not of the loaded page.
  for (const int64_t PageSize : {int64_t{8}, int64_t{25}, int64_t{16777216}}) {
    SCOPED_TRACE("page size " + std::to_string(PageSize));
    Open(People, "people.csv", PageSize);
    EXPECT_EQ(Engine.CountRows(), 5);
    Engine.SetFilterText("City=\"Paris\"");
    Engine.SetFilterEnabled(true);
    const Cells PageBefore = Column(0);
    EXPECT_EQ(Engine.CountRows(), 2);
    EXPECT_EQ(Engine.CountRows(), Engine.ExportCsv(Dir.File("c.csv"), false, 0).RowsWritten);
    EXPECT_EQ(Column(0), PageBefore);
  }
  Engine.OpenFile(Dir.Write("header-only.csv", "Name\n"), true, 0);  // no data page to load
  EXPECT_EQ(Engine.CountRows(), 0);
  // A row the filter cannot evaluate ends the count with its error; the page stays usable.
  Open("Name,City,Age\nAnn,Paris,34\nCy,Paris,41\nDi,Oslo,abc\n", "late.csv", 25);
  Engine.SetFilterText("Age > 40");
  Engine.SetFilterEnabled(true);
  EXPECT_EQ(Message([&] { Engine.CountRows(); }), "\"abc\" is not a valid number");
  EXPECT_EQ(Column(0), (Cells{"Cy"}));
}

TEST_F(EngineTest, ExportOfAFileCutShortFailsAndLeavesNoStaleRows) {
  Open("n\n1\n2\n3\n4\n", "shrinking.csv", 4);
  Engine.GotoPage(1);
  Engine.LoadPage();
  ASSERT_EQ(Engine.GetCell(0, 0), "3");
  ASSERT_EQ(::truncate(Source.c_str(), 6), 0);  // the header and page 0 are left
  EXPECT_EQ(
      Message([&] { Engine.ExportCsv(Dir.File("out.csv"), false, 0); }),
      "Unable to read file \"" + Source + "\": the file was cut short while it was being read");
  EXPECT_EQ(ReadFile(Dir.File("out.csv")), "\"n\"\r\n\"1\"\r\n\"2\"\r\n");
  EXPECT_EQ(Engine.VisibleRowCount(), 0) << "no stale rows";
  EXPECT_EQ(
      Message([&] { Engine.GotoPage(1); }),
      "Page 2 lies past the end of \"" + Source + "\": the file has shrunk since it was opened");
}

TEST_F(EngineTest, FilterThatFailsDuringExport) {
  Open(People);
  Engine.SetFilterText("Name=\"Ann\" OR Age > 40");
  Engine.SetFilterEnabled(false);
  // On the page the failing row makes switching on fail; the export meets the same row.
  EXPECT_EQ(Message([&] { Engine.SetFilterEnabled(true); }), "\"\" is not a valid number");
  Engine.SetFilterText("Age > 40");
  Open("Name,City,Age\nAnn,Paris,34\nCy,Paris,41\nDi,Oslo,abc\n", "late.csv",
       25);  // the bad row on page 2
  Engine.SetFilterEnabled(true);
  EXPECT_EQ(Column(0), (Cells{"Cy"}));
  const std::string Out = Dir.File("f.csv");
  EXPECT_EQ(Message([&] { Engine.ExportCsv(Out, false, 0); }), "\"abc\" is not a valid number");
  EXPECT_EQ(ReadFile(Out), "\"Name\",\"City\",\"Age\"\r\n\"Cy\",\"Paris\",\"41\"\r\n");
  EXPECT_TRUE(Engine.FilterEnabled());
  EXPECT_EQ(Column(0), (Cells{"Cy"}));
}

TEST_F(EngineTest, CopyAndHeaderText) {
  // Before a file: no columns, so each row asked for is a bare line end.
  EXPECT_EQ(Engine.CopyText(0, 1), "\r\n\r\n");
  EXPECT_EQ(Engine.HeaderText(), "\r\n");
  Open("a,b,c\n1,\"x\ty\",3\n4,\"five, six\",6\n7,,9\n");
  struct TCase {
    const char* Name;
    int32_t First, Last;
    const char* Text;
  };
  const TCase Cases[] = {
      {"one row", 0, 0, "1\tx\ty\t3\r\n"},
      {"a range, cells unquoted and unchanged", 0, 1, "1\tx\ty\t3\r\n4\tfive, six\t6\r\n"},
      {"dragged upwards", 2, 1, "4\tfive, six\t6\r\n7\t\t9\r\n"},
      {"past the visible rows", 2, 3, "7\t\t9\r\n\t\t\r\n"},
  };
  for (const TCase& c : Cases) EXPECT_EQ(Engine.CopyText(c.First, c.Last), c.Text) << c.Name;
  EXPECT_EQ(Engine.HeaderText(), "a\tb\tc\r\n");
  Engine.Reader().Columns().Items(1).Rename("B 2");
  EXPECT_EQ(Engine.HeaderText(), "a\tB 2\tc\r\n");
}

TEST_F(EngineTest, ColumnRepairOnAndOff) {
  // "été" read as Windows-1252 and stored as UTF-8.
  const std::string Mojibake = "\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9";
  Open("Id,Word\n1," + Mojibake + "\n");
  for (const int32_t Outside : {-1, 2}) {
    Engine.SetColumnRepair(Outside, true);
    EXPECT_FALSE(Engine.ColumnRepair(Outside));
  }
  EXPECT_FALSE(Engine.ColumnRepair(1));
  Engine.SetColumnRepair(1, true);
  EXPECT_TRUE(Engine.ColumnRepair(1));
  EXPECT_FALSE(Engine.ColumnRepair(0));
  EXPECT_EQ(Engine.GetCell(0, 1), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(Engine.GetCell(0, 0), "1");
  Engine.SetColumnRepair(1, false);
  EXPECT_FALSE(Engine.ColumnRepair(1));
  EXPECT_EQ(Engine.GetCell(0, 1), Mojibake);
}

}  // namespace
}  // namespace marlow
