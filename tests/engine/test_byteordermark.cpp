// A UTF-8 byte-order mark, as spreadsheets write it at the start of "CSV UTF-8": it names no
// column, begins no row and is not exported, while offsets stay the file's own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/csvengine.h"
#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::ReadFile;
using testing::TTempDir;

// Three bytes of mark; the first line of Body, "name,city" and its line feed, is ten more. The
// header lengths checked below are sums of these.
const std::string Mark = "\xEF\xBB\xBF";
const std::string Body = "name,city\nAnn,Paris\nBob,Lyon\nCy,Oslo\n";

struct TMarkCase {
  bool HasHeader;
  int64_t PageSize;
  int Threads;
};

class ByteOrderMark : public ::testing::TestWithParam<TMarkCase> {
 protected:
  void Open(const std::string& Content) {
    Source = Dir.Write("marked.csv", Content);
    Engine.SetThreads(GetParam().Threads);
    Engine.OpenFile(Source, GetParam().HasHeader, GetParam().PageSize);
  }
  // Every cell of every page, row by row.
  std::vector<std::string> AllRows() {
    // Rows of all pages go into one list, so the expected rows are the same for every page size,
    // and a row lost or repeated where two pages meet shows as a difference. Each page is gone to
    // and loaded before its cells are read.
    std::vector<std::string> Rows;
    for (int64_t p = 0; p < Engine.PageCount(); ++p) {
      Engine.GotoPage(p);
      Engine.LoadPage();
      for (int32_t r = 0; r < Engine.VisibleRowCount(); ++r)
        Rows.push_back(Engine.GetCell(r, 0) + "|" + Engine.GetCell(r, 1));
    }
    return Rows;
  }

  // Declared before Engine and so destroyed after it: the directory outlives the engine that has a
  // file in it open.
  TTempDir Dir;
  TCSVEngine Engine;
  std::string Source;
};

TEST_P(ByteOrderMark, IsNeitherANameNorPartOfARow) {
  const TMarkCase& Case = GetParam();
  Open(Mark + Body);
  if (Case.HasHeader) {
    EXPECT_EQ(Engine.ColumnName(0), "name");
    // 3 + 10 = 13, the offset in the file where "Ann" begins. Without a header the length is 3,
    // the mark alone, and "name,city" is a row.
    EXPECT_EQ(Engine.Reader().HeaderLength(), static_cast<int64_t>(Mark.size() + 10));
    EXPECT_EQ(AllRows(), (std::vector<std::string>{"Ann|Paris", "Bob|Lyon", "Cy|Oslo"}));
  } else {
    EXPECT_EQ(Engine.ColumnName(0), "Column_0");
    EXPECT_EQ(Engine.Reader().HeaderLength(), static_cast<int64_t>(Mark.size()));
    EXPECT_EQ(AllRows(),
              (std::vector<std::string>{"name|city", "Ann|Paris", "Bob|Lyon", "Cy|Oslo"}));
  }
  // The total is asked for only once the index is complete.
  Engine.WaitForIndex();
  EXPECT_EQ(Engine.TotalRows(), Case.HasHeader ? 3 : 4);
}

TEST_P(ByteOrderMark, FiltersFindsAndExportsWithoutIt) {
  const TMarkCase& Case = GetParam();
  Open(Mark + Body);
  // With a header the filter is name="Ann", without one Column_0="name". A mark left in the
  // column's name would break the first, one left in the first cell the second.
  const std::string Name = Case.HasHeader ? "name" : "Column_0";
  const std::string First = Case.HasHeader ? "Ann" : "name";
  Engine.SetFilterText(Name + "=\"" + First + "\"");
  Engine.SetFilterEnabled(true);
  EXPECT_EQ(Engine.CountRows(), 1);
  const std::string Out = Dir.File("out.csv");
  // The filter is still on, so one row is written. The whole output is compared, so a mark at its
  // start would fail the test.
  Engine.ExportCsv(Out, false, 0);
  const std::string Header =
      Case.HasHeader ? "\"name\",\"city\"\r\n" : "\"Column_0\",\"Column_1\"\r\n";
  const std::string Row = Case.HasHeader ? "\"Ann\",\"Paris\"\r\n" : "\"name\",\"city\"\r\n";
  EXPECT_EQ(ReadFile(Out), Header + Row);
  // Off again, so that the search runs over the unfiltered rows.
  Engine.SetFilterEnabled(false);

  std::vector<TFindMatch> Found;
  Engine.FindAll(TFindOptions{First, 0, false}, 1, [&](const TFindMatch& Match) {
    Found.push_back(Match);
    return true;
  });
  ASSERT_EQ(Found.size(), 1u);
  // Rows found are numbered from 1, and the mark does not count as one.
  EXPECT_EQ(Found[0].Row, 1);
  EXPECT_EQ(Found[0].Text, First);
}

INSTANTIATE_TEST_SUITE_P(Cases, ByteOrderMark,
                         ::testing::Values(TMarkCase{true, 0, 1}, TMarkCase{false, 0, 1},
                                           TMarkCase{true, 8, 3}, TMarkCase{false, 8, 3},
                                           TMarkCase{true, 9, 1}, TMarkCase{false, 11, 4}),
                         [](const ::testing::TestParamInfo<TMarkCase>& Info) {
                           // The three values together keep the test names distinct, as gtest
                           // requires.
                           return std::string(Info.param.HasHeader ? "Header" : "NoHeader") +
                                  "Page" + std::to_string(Info.param.PageSize) + "Threads" +
                                  std::to_string(Info.param.Threads);
                         });

// A mark and nothing after it is an empty header, not a column named by three bytes.
TEST(ByteOrderMarkAlone, IsAnEmptyHeader) {
  TTempDir Dir;
  TCSVEngine Engine;
  // A header is asked for, but no name follows the mark, so the single column gets the default
  // name and there are no pages.
  Engine.OpenFile(Dir.Write("mark.csv", Mark), true, 0);
  EXPECT_EQ(Engine.ColumnCount(), 1);
  EXPECT_EQ(Engine.ColumnName(0), "Column_0");
  EXPECT_EQ(Engine.PageCount(), 0);
}

}  // namespace
}  // namespace marlow
