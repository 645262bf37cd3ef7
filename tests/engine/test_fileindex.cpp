/*
 * Checks three fast or threaded parts of the CSV engine against slower answers: the background row
 * index, the search and the filter's row count, together with the line feed counter and case
 * folding they are compared on. Each reference takes another path to the same result, such as
 * loading the pages one by one, walking on one thread or calling a plain reference function.
 * Engine tests write a file to a temporary directory, set threads, range size or index start
 * before opening it, then wait for the background job before they read its counts. Random input
 * comes from fixed seeds, so a failing round can be repeated.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "csv/linecount.h"
#include "engine/csvengine.h"
#include "engine/finder.h"
#include "support/expect.h"
#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::MessageOf;
using testing::TTempDir;

// Name becomes part of the generated test name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct TIndexCase {
  const char* Name;
  std::string Content;
  bool HasHeader;
};

// Builds a header and a mix of blank lines, CRLF lines with a quoted field of up to 299 bytes, and
// short lines. A blank line uses up its i, so Ids have gaps and can't stand in for row numbers.
// The same seed gives the same bytes on each run.
std::string RandomLines(unsigned Seed, int Lines) {
  std::mt19937 Random(Seed);
  std::string Data = "Id,Name,Note\n";
  for (int i = 0; i < Lines; ++i) {
    switch (Random() % 9) {
      case 0:
        Data += "\n";
        break;
      case 1:
        Data += "\r\n";
        break;
      case 2:
        Data += std::to_string(i) + ",\"" + std::string(Random() % 300, 'q') + "\",x\r\n";
        break;
      default:
        Data += std::to_string(i) + ",n" + std::to_string(Random() % 100) + ",Paris\n";
    }
  }
  // An odd seed leaves a last line without a line feed: seed 1 ends in "end,of,file", seed 2 ends
  // right after a line ending.
  return Data + (Seed % 2 ? "end,of,file" : "");
}

// The small files differ in how they end, in blank lines and in having a header, since these
// decide whether a last row exists and what counts as one. In LongLine, the 5000-byte field is far
// longer than the largest nonzero page size used below, 64, and the last 700 bytes have no line
// feed.
const TIndexCase IndexCases[] = {
    {"Plain", "Id,Name\n1,a\n2,b\n3,c\n", true},
    {"NoFinalLineFeed", "Id,Name\n1,a\n2,b\n3,c", true},
    {"CrLf", "Id,Name\r\n1,a\r\n2,b\r\n\r\n3,c\r\n", true},
    {"BlankLines", "Id,Name\n\n\n1,a\n\n2,b\n\n", true},
    {"OnlyLineFeeds", "\n\n\n", false},
    {"OneLineFeed", "\n", false},
    {"NoHeader", "1,a\n2,b\n3,c", false},
    {"HeaderOnly", "Id,Name\n", true},
    {"HeaderWithoutLineFeed", "Id,Name", true},
    {"Empty", "", false},
    {"LongLine", "Id,Name\n1," + std::string(5000, 'x') + "\n2,b\n" + std::string(700, 'y'), true},
    {"Random1", RandomLines(1, 400), true},
    {"Random2", RandomLines(2, 400), true},
};

// The rows the walk delivers, every one, on one thread.
int64_t WalkedRows(TCSVEngine& Engine) {
  // This changes the engine's thread setting and doesn't restore it, so the caller does its
  // threaded checks first.
  Engine.SetThreads(1);
  return Engine.CountRows();
}

class FileIndexTest : public ::testing::TestWithParam<std::tuple<TIndexCase, int64_t, int>> {
 protected:
  TTempDir Dir;
};

// The index's counts are the walk's rows and each page's lines, whatever the page size.
TEST_P(FileIndexTest, CountsAreTheWalksRowsAndThePagesLines) {
  const auto& [Case, PageSize, Threads] = GetParam();
  SCOPED_TRACE(std::string(Case.Name) + " page size " + std::to_string(PageSize) + " threads " +
               std::to_string(Threads));
  TCSVEngine Engine;
  Engine.SetThreads(Threads);
  Engine.OpenFile(Dir.Write("data.csv", Case.Content), Case.HasHeader, PageSize);
  // The open only starts the count. Without this wait the status and the counts below could be
  // read while the job still runs.
  Engine.WaitForIndex();
  const TJobStatus Index = Engine.JobStatus(TJobKind::Index);
  ASSERT_EQ(Index.State, TJobState::Ready);
  EXPECT_EQ(Index.BytesDone, Index.TotalBytes);
  const int64_t Pages = Engine.PageCount();
  EXPECT_EQ(Engine.RowsBeforePage(0), 0);
  // Asking for the page after the last gives the rows before the end of the file, which is the
  // total. The max keeps the argument from going below zero.
  EXPECT_EQ(Engine.RowsBeforePage(std::max<int64_t>(Pages, 0)), Engine.TotalRows());
  for (int64_t k = 0; k < Pages; ++k) {
    Engine.GotoPage(k);
    Engine.LoadPage();
    const int64_t Before = Engine.RowsBeforePage(k);
    // RowsBeforePage is a running sum, so the difference of two neighbours must be the lines the
    // loaded page itself holds.
    ASSERT_EQ(Engine.RowsBeforePage(k + 1) - Before, Engine.PageRowCount()) << "page " << k;
    for (int32_t r = 0; r < Engine.VisibleRowCount(); ++r) {
      ASSERT_EQ(Engine.FileRowOf(r), Before + r + 1) << "page " << k << " row " << r;
      ASSERT_EQ(Engine.PageOfRow(Before + r + 1), k);
      // PlaceOfRow is the way back from FileRowOf: the row number just derived must lead to the
      // same page and line.
      const TRowPlace Place = Engine.PlaceOfRow(Before + r + 1);
      ASSERT_EQ(Place.Page, k);
      ASSERT_EQ(Place.Line, r);
    }
  }
  const int64_t Total = Engine.TotalRows();
  // PageOfRow answers a row outside the file with -1, on both sides of the valid range 1 to Total,
  // whereas PlaceOfRow fails with a message.
  EXPECT_EQ(Engine.PageOfRow(0), -1);
  EXPECT_EQ(Engine.PageOfRow(Total + 1), -1);
  EXPECT_EQ(Total, WalkedRows(Engine));
}

// Gives names such as Plain_Page8_Threads1. GoogleTest needs them unique, so all three parameters
// go in.
std::string IndexCaseName(const ::testing::TestParamInfo<FileIndexTest::ParamType>& Info) {
  return std::string(std::get<0>(Info.param).Name) + "_Page" +
         std::to_string(std::get<1>(Info.param)) + "_Threads" +
         std::to_string(std::get<2>(Info.param));
}

// Crosses 13 files with 5 page sizes and 2 thread counts, 130 tests. A new entry in the file table
// adds ten.
INSTANTIATE_TEST_SUITE_P(Files, FileIndexTest,
                         ::testing::Combine(::testing::ValuesIn(IndexCases),
                                            ::testing::Values(int64_t{8}, int64_t{9}, int64_t{13},
                                                              int64_t{64}, int64_t{0}),
                                            ::testing::Values(1, 3)),
                         IndexCaseName);

TEST(LineCountTest, FastCountIsTheReferenceOnRandomBytes) {
  std::mt19937 Random(7);
  for (int Round = 0; Round < 300; ++Round) {
    std::string Bytes(Random() % 9000, '\0');
    // Dense or sparse line feeds, so that some byte lanes fill up to their limit.
    const unsigned Density = 1 + Random() % 4;
    for (char& c : Bytes) c = Random() % Density == 0 ? '\n' : static_cast<char>(Random() % 256);
    // Starting at a random offset shifts the address and the length, so starts and tails that
    // don't fit a whole vector step are covered. The max avoids a division by zero when Bytes is
    // empty.
    const size_t Offset = Random() % std::max<size_t>(1, Bytes.size());
    ASSERT_EQ(CountLineFeeds(Bytes.data() + Offset, Bytes.size() - Offset),
              CountLineFeedsReference(Bytes.data() + Offset, Bytes.size() - Offset))
        << "round " << Round;
  }
  // With sixteen-byte steps each byte lane would meet 300 line feeds, more than the 255 a byte can
  // hold, so a counter that didn't empty its lanes in time would come out too low.
  const std::string AllLineFeeds(16 * 300, '\n');
  EXPECT_EQ(CountLineFeeds(AllLineFeeds.data(), AllLineFeeds.size()), AllLineFeeds.size());
}

// A file that changes between the open and the count gives a failure that says so, not a count.
TEST(FileIndexChangeTest, AFileChangedMeanwhileFails) {
  struct TChange {
    const char* Name;
    std::string After;
    const char* Expected;
  };
  // 3 bytes of header, 3000 of filler and 7 more make the 3010 bytes named in the expected
  // message; the grown file adds 4 for 3014. Changing this text means changing those numbers.
  const std::string Before = "Id\n" + std::string(3000, 'a') + "\n1\n2\n3\n";
  const TChange Changes[] = {
      {"Shrunk", "Id\n1\n",
       "The file \"%s\" changed while its rows were counted: it ends before byte "},
      {"Grown", Before + "4\n5\n",
       "The file \"%s\" changed while its rows were counted: it was 3010 bytes and is now 3014"},
  };
  for (const TChange& Change : Changes) {
    SCOPED_TRACE(Change.Name);
    TTempDir Dir;
    const std::string Name = Dir.Write("data.csv", Before);
    TCSVEngine Engine;
    // With the index started by the open, the count could finish before the file is overwritten,
    // and the outcome would depend on timing.
    Engine.SetIndexOnOpen(false);
    Engine.OpenFile(Name, true, 64);
    Dir.Write("data.csv", Change.After);
    const std::string Expected = FormatMessage(Change.Expected, {Name});
    // Only the start of the message is compared, because the texts expected here stop before the
    // rest, such as the byte position for the shrunk file.
    EXPECT_EQ(MessageOf([&] { Engine.WaitForIndex(); }).substr(0, Expected.size()), Expected);
    EXPECT_EQ(Engine.JobStatus(TJobKind::Index).State, TJobState::Failed);
    EXPECT_EQ(Engine.JobStatus(TJobKind::Index).Error.substr(0, Expected.size()), Expected);
    // A failed count leaves no partial total: TotalRows gives -1, as it does before a count is
    // ready.
    EXPECT_EQ(Engine.TotalRows(), -1);
    // PlaceOfRow depends on the index, so it reports the index's failure instead of a place.
    EXPECT_EQ(MessageOf([&] { Engine.PlaceOfRow(1); }).substr(0, Expected.size()), Expected);
  }
}

TEST(FileIndexLifeTest, OpenStartsItAndCloseForgetsIt) {
  TTempDir Dir;
  std::string Data = "Id\n";
  for (int i = 0; i < 200000; ++i) Data += std::to_string(i) + "\n";
  const std::string Name = Dir.Write("data.csv", Data);
  TCSVEngine Engine;
  Engine.OpenFile(Name, true, 4096);
  // Going to a page never waits for the index.
  Engine.GotoPage(3);
  Engine.LoadPage();
  // Closes without waiting, so the count of this 1.3 MB file may still be running. Afterwards the
  // engine must show neither the job nor a result of it.
  Engine.CloseFile();
  EXPECT_EQ(Engine.JobStatus(TJobKind::Index).State, TJobState::None);
  EXPECT_EQ(Engine.TotalRows(), -1);
  EXPECT_EQ(MessageOf([&] { Engine.WaitForIndex(); }), "you didn't open csv file");
  Engine.OpenFile(Name, true, 4096);
  // Opens again over a count that may be unfinished. Without a header the first line is a row too,
  // so the total is 200001; 200000 would mean that the count of the previous open had survived.
  Engine.OpenFile(Name, false, 8192);
  Engine.WaitForIndex();
  EXPECT_EQ(Engine.TotalRows(), 200001);
  // A new page size makes the counts of the old one useless: they are made again.
  Engine.Reader().SetPageSize(16384);
  EXPECT_EQ(Engine.TotalRows(), -1);
  Engine.WaitForIndex();
  EXPECT_EQ(Engine.TotalRows(), 200001);
}

// PlaceOfRow is called here without waiting for the index first, yet the message for row 4 names
// the total, so the call has to obtain the count itself.
TEST(FileIndexLifeTest, RowsOutsideTheFileAreRefused) {
  TTempDir Dir;
  TCSVEngine Engine;
  Engine.OpenFile(Dir.Write("data.csv", "Id\n1\n2\n3\n"), true, 0);
  EXPECT_EQ(MessageOf([&] { Engine.PlaceOfRow(0); }), "Row 0 does not exist: rows count from 1");
  EXPECT_EQ(MessageOf([&] { Engine.PlaceOfRow(-5); }), "Row -5 does not exist: rows count from 1");
  EXPECT_EQ(MessageOf([&] { Engine.PlaceOfRow(4); }), "Row 4 does not exist: the file has 3 rows");
  EXPECT_EQ(Engine.PlaceOfRow(3).Line, 2);
}

// Every match by reading every page's cells, numbered by the pages' own lines: what the walk's
// search must find.
std::vector<TFindMatch> MatchesOfPages(TCSVEngine& Engine, const TFindOptions& Options) {
  std::vector<TFindMatch> Found;
  TCellMatcher Matcher(Options);
  int64_t Before = 0;
  for (int64_t k = 0; k < Engine.PageCount(); ++k) {
    Engine.GotoPage(k);
    Engine.LoadPage();
    const TCsvReader& Reader = Engine.Reader();
    for (int32_t r = 0; r < Engine.VisibleRowCount(); ++r) {
      // Line(r) has to refer to an element inside RowIndex, since the pointer difference gives its
      // position among all the page's lines, filtered-out ones included. With 10 rows before the
      // page and a first visible line at position 4, the row is 10 + 4 + 1 = 15. Using r instead
      // would misnumber rows under a filter.
      const int64_t Row = Before + (&Reader.DataIndex().Line(r) - Reader.RowIndex().data()) + 1;
      for (int32_t c = 0; c < Engine.ColumnCount(); ++c) {
        // A negative Column searches all columns.
        if (Options.Column >= 0 && c != Options.Column) continue;
        const std::string Text = Engine.GetCell(r, c);
        if (Matcher.Matches(Text)) Found.push_back({Row, c, Text});
      }
    }
    // Adds the page's whole line count, not the visible one, or the rows of later pages would be
    // too low under a filter.
    Before += Engine.PageRowCount();
  }
  return Found;
}

// Turns matches into one string, such as "2:1=x 3:0=x " with rows from 1 and columns from 0, so
// that a failed comparison prints readable text and also shows a wrong order.
std::string Describe(const std::vector<TFindMatch>& Matches) {
  std::string Text;
  for (const TFindMatch& m : Matches)
    Text += std::to_string(m.Row) + ":" + std::to_string(m.Column) + "=" + m.Text + " ";
  return Text;
}

TEST(TCellMatcherTest, FoldsLettersByUnicode) {
  // A hex escape takes in as many hex digits as follow it, so the "e" after "\x9f" stands in a
  // literal of its own. Joined, it would become part of the escape. Cases whose fold changes the
  // byte length rule out rejecting a cell by comparing raw lengths.
  struct TCase {
    const char* Needle;
    bool IgnoreCase;
    const char* Text;
    bool Expected;
  } Cases[] = {
      {"par", false, "Paris", false},
      {"par", true, "Paris", true},
      {"ARI", true, "paris", true},
      {"ab", false, "a", false},
      {"is", false, "Paris", true},
      {"\xc3\xa9", true, "\xc3\x89", true},          // é finds É
      {"\xc3\xa9", false, "\xc3\x89", false},        // not when case matters
      {"MALM\xc3\x96", true, "Malm\xc3\xb6", true},  // MALMÖ finds Malmö
      {"STRASSE", true,
       "Stra\xc3\x9f"
       "e",
       true},                                 // full folding: ß is ss
      {"\xe1\xba\x9e", true, "ss", true},     // ẞ, longer than its fold
      {"\xc5\x89", true, "\xca\xbcn", true},  // ŉ, shorter than its fold
      {"k", true, "\xe2\x84\xaa", true},      // the Kelvin sign
      {"\xd0\x9c\xd0\x9e\xd0\xa1", true, "\xd0\xbc\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0", true},
      {"\xc3", true, "a\xc3,b", true},  // a byte that is no UTF-8 is itself
      {"\xc3\x28", true, "\xc3\x28", true},
      {"\xe3\x81\x82", true, "\xe3\x81\x82", true},  // no case: itself only
      {"\xc3\xa9", true, "e\xcc\x81", false},        // no normalizing
  };
  for (const TCase& Case : Cases) {
    TCellMatcher Matcher(TFindOptions{Case.Needle, -1, Case.IgnoreCase});
    EXPECT_EQ(Matcher.Matches(Case.Text), Case.Expected) << Case.Needle << " in " << Case.Text;
  }
}

// The fold's ASCII fast path gives the reference's bytes on random text: ASCII runs of every
// length, UTF-8 letters of several scripts, and bytes that begin no character.
TEST(TCellMatcherTest, FoldMatchesItsReference) {
  // "@", "[", "`" and "{" are the ASCII neighbours of A, Z, a and z, so a letter range that is off
  // by one shows up. "\xc1\x81" would decode to 0x41, the letter A, if the overlong form were
  // accepted.
  const std::string Pieces[] = {"A", "z", "@", "[", "`", "{", " ", "\x7f", "Z", "\xc3\x96",
                                "\xc3\x9f", "\xce\xa3", "\xe1\xba\x9e", "\xc3", "\x80", "\xff",
                                "\xf0\x9f\x98\x80", "\xed\xa0\x80",
                                // Two-byte characters: the longest fold (U+03B0), İ, ŉ, U+07FF; a
                                // lead byte alone and an overlong form.
                                "\xce\xb0", "\xc4\xb0", "\xc5\x89", "\xdf\xbf", "\xc2", "\xc1\x81"};
  std::mt19937 Random(11);
  for (int Round = 0; Round < 2000; ++Round) {
    std::string Text;
    const int Length = static_cast<int>(Random() % 40);
    for (int i = 0; i < Length; ++i) {
      // Mostly ASCII letters, so that the eight-byte steps run.
      if (Random() % 3 != 0) {
        // Half of these characters are capitals, the other half come from 0x20 to 0x7f.
        Text += static_cast<char>(Random() % 2 ? 'A' + Random() % 26 : 0x20 + Random() % 0x60);
      } else {
        Text += Pieces[Random() % std::size(Pieces)];
      }
    }
    // Both strings start with "x" because the functions append: what is already there must stay.
    std::string Fast = "x", Reference = "x";
    AppendFolded(Text, Fast);
    AppendFoldedReference(Text, Reference);
    if (Fast != Reference) {
      std::string Hex;
      // Printed as hex because the text may hold invalid UTF-8. The unsigned type matters: a
      // negative char shifted by 4 would index before the digit string.
      for (const unsigned char c : Text)
        Hex += "0123456789abcdef"[c >> 4], Hex += "0123456789abcdef"[c & 15];
      FAIL() << "text " << Hex;
    }
  }
}

// The walk's search finds what reading every page finds, in order, forwards and backwards one
// match at a time, with tiny pages so that matches lie on every side of page boundaries.
TEST(FindTest, FindsWhatThePagesShow) {
  TTempDir Dir;
  std::string Data = "Id,City,Note\n";
  // The quoted city reads as Par"is once its doubled quote is undone. The comma in "Oslo,PARIS" is
  // not quoted, so it splits into two fields and puts PARIS in the Note column's place.
  const char* Cities[] = {"Paris", "paris", "Lyon", "\"Par\"\"is\"", "", "Oslo,PARIS"};
  for (int i = 0; i < 300; ++i) {
    Data += std::to_string(i) + "," + Cities[i % 6] + "," + (i % 11 == 0 ? "paris" : "-");
    // The test for 5 comes first, so 85 gets CRLF although 17 divides it. The extra line feed
    // makes a blank row, which moves rows away from Ids: Id 17 is row 18, but Id 18 is row 20.
    Data += i % 5 == 0 ? "\r\n" : i % 17 == 0 ? "\n\n" : "\n";
  }
  const std::string Name = Dir.Write("data.csv", Data);
  struct TCase {
    TFindOptions Options;
    const char* Filter;
  } Cases[] = {
      {{"Par", -1, false}, ""},    {{"par", -1, true}, ""},
      {{"is", 1, false}, ""},      {{"PARIS", 2, true}, ""},
      {{"Par\"", -1, false}, ""},  {{"par", -1, true}, "Note = \"paris\""},
      {{"nowhere", -1, true}, ""}, {{"1", 0, false}, "City <> \"Lyon\""},
  };
  for (const int64_t PageSize : {int64_t{64}, int64_t{0}}) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(Case.Options.Text + " column " + std::to_string(Case.Options.Column) +
                   " filter " + Case.Filter + " page size " + std::to_string(PageSize));
      TCSVEngine Engine;
      Engine.SetThreads(3);
      // Ranges of 200 bytes cut this small file into many pieces, so the three threads have
      // several to work on and the matches must still arrive in file order.
      Engine.SetWalkRangeBytes(200);
      Engine.OpenFile(Name, true, PageSize);
      if (*Case.Filter != 0) {
        Engine.SetFilterText(Case.Filter);
        Engine.SetFilterEnabled(true);
      }
      // Computed after the filter is set, because the expected matches come from visible lines
      // only.
      const std::vector<TFindMatch> Expected = MatchesOfPages(Engine, Case.Options);
      std::vector<TFindMatch> All, Forward, Backward;
      Engine.FindAll(Case.Options, 1, [&](const TFindMatch& m) {
        All.push_back(m);
        return true;
      });
      EXPECT_EQ(Describe(All), Describe(Expected));
      // The search begins strictly after the given cell, so row 0, column -1 lies before the first
      // one. Feeding each match back moves on; if the given cell were included, the loop would
      // find it again without end.
      for (auto m = Engine.FindNext(Case.Options, 0, -1); m;
           m = Engine.FindNext(Case.Options, m->Row, m->Column))
        Forward.push_back(*m);
      EXPECT_EQ(Describe(Forward), Describe(Expected));
      // Goes strictly backwards from a row beyond the file's end. Inserting at the front puts the
      // matches back in ascending order for the comparison.
      for (auto m = Engine.FindPrevious(Case.Options, INT64_MAX, 0); m;
           m = Engine.FindPrevious(Case.Options, m->Row, m->Column))
        Backward.insert(Backward.begin(), *m);
      EXPECT_EQ(Describe(Backward), Describe(Expected));
    }
  }
}

TEST(FindTest, FromARowOnAndItsFailures) {
  TTempDir Dir;
  TCSVEngine Engine;
  Engine.OpenFile(Dir.Write("data.csv", "A,B\nx,1\ny,x\nx,x\n"), true, 0);
  std::vector<TFindMatch> Found;
  // Starts at row 2, which leaves out the match in row 1. The callback returns false on its second
  // match, so the one in row 3, column 1 is not delivered.
  Engine.FindAll(TFindOptions{"x"}, 2, [&](const TFindMatch& m) {
    Found.push_back(m);
    return Found.size() < 2;
  });
  EXPECT_EQ(Describe(Found), "2:1=x 3:0=x ");
  EXPECT_EQ(MessageOf([&] { Engine.FindNext(TFindOptions{""}, 0, 0); }), "Nothing to find");
  // The file has columns 0 and 1, so 2 is the first invalid index.
  EXPECT_EQ(MessageOf([&] {
              Engine.FindNext(TFindOptions{"x", 2}, 0, 0);
            }),
            "List index out of bounds (2)");
  // A progress callback that returns false cancels the search, so progress must be reported at
  // least once even for a file this small. The cancellation is caught by a helper of its own,
  // apart from ordinary failures.
  EXPECT_EQ(testing::CancelMessageOf([&] {
              Engine.FindNext(TFindOptions{"x"}, 0, 0, [](const TFindProgress&) { return false; });
            }),
            "Find cancelled");
  EXPECT_EQ(testing::CancelMessageOf([&] {
              Engine.FindPrevious(TFindOptions{"x"}, 9, 0,
                                  [](const TFindProgress&) { return false; });
            }),
            "Find cancelled");
  Engine.CloseFile();
  EXPECT_EQ(MessageOf([&] { Engine.FindNext(TFindOptions{"x"}, 0, 0); }),
            "you didn't open csv file");
}

// The background count of the filter's rows is the walk's count, and a change of filter or file
// ends it.
TEST(FilterCountTest, CountsWhatTheWalkCountsAndEndsWithTheFilter) {
  TTempDir Dir;
  std::string Data = "Id,Name\n";
  // Every third i writes a "b" line with CRLF and a blank row after it: 1667 of each, 6667 rows in
  // all.
  for (int i = 0; i < 5000; ++i) Data += std::to_string(i) + (i % 3 ? ",a\n" : ",b\r\n\n");
  TCSVEngine Engine;
  Engine.SetWalkRangeBytes(512);
  Engine.OpenFile(Dir.Write("data.csv", Data), true, 0);
  // With no filter enabled there is nothing to count, so the call must leave no job behind.
  Engine.StartFilterCount();
  EXPECT_EQ(Engine.JobStatus(TJobKind::FilterCount).State, TJobState::None);
  // The last filter matches no row: a count of zero must still end as Ready, not as None or
  // Failed.
  for (const char* Filter : {"Name = \"b\"", "Name <> \"a\"", "Name = \"z\""}) {
    Engine.SetFilterText(Filter);
    Engine.SetFilterEnabled(true);
    Engine.StartFilterCount();
    Engine.WaitForFilterCount();
    EXPECT_EQ(Engine.JobStatus(TJobKind::FilterCount).State, TJobState::Ready) << Filter;
    EXPECT_EQ(Engine.FilterCount(), Engine.CountRows()) << Filter;
    Engine.SetFilterEnabled(false);
    EXPECT_EQ(Engine.JobStatus(TJobKind::FilterCount).State, TJobState::None);
  }
  // A blank line's empty Id is no number: the count fails with the walk's message.
  Engine.SetFilterText("Id > 10");
  Engine.SetFilterEnabled(true);
  Engine.StartFilterCount();
  // Unlike WaitForIndex, this wait returns normally when the job has failed; the failure is read
  // from the job's status.
  Engine.WaitForFilterCount();
  EXPECT_EQ(Engine.JobStatus(TJobKind::FilterCount).State, TJobState::Failed);
  EXPECT_EQ(Engine.JobStatus(TJobKind::FilterCount).Error, MessageOf([&] { Engine.CountRows(); }));
  // Starts another count and closes without waiting, so the close has to end a job that may still
  // be running.
  Engine.StartFilterCount();
  Engine.CloseFile();
  EXPECT_EQ(Engine.JobStatus(TJobKind::FilterCount).State, TJobState::None);
}

}  // namespace
}  // namespace marlow
