// Files nobody meant to be read as CSV: odd bytes, odd shapes, and sizes far beyond a page. The
// reader must find every line the format defines, refuse only what exceeds its limits, and say so.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "csv/ObjectHash.h"
#include "csv/csvreader.h"
#include "csv/exception.h"
#include "support/expect.h"
#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::LineText;
using testing::PageLines;
using testing::ReferenceLines;
using testing::TTempDir;

std::string Message(const std::function<void()>& Action) {
  return testing::MessageOf(Action);
}
std::vector<std::string> Walk(TCsvReader& Reader) {
  return testing::WalkedLines(Reader);
}

// A file of Size bytes whose unwritten stretches are holes: zero bytes that take no disk.
std::string SparseFile(const TTempDir& Dir, const char* Name, int64_t Size,
                       const std::vector<std::pair<int64_t, std::string>>& Writes) {
  const std::string FileName = Dir.File(Name);
  const int File = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(File, 0);
  EXPECT_EQ(::ftruncate(File, Size), 0);
  for (const auto& [Offset, Bytes] : Writes)
    EXPECT_EQ(::pwrite(File, Bytes.data(), Bytes.size(), Offset),
              static_cast<ssize_t>(Bytes.size()));
  ::close(File);
  return FileName;
}

// Odd files, small: every line the format defines is walked, and page 0 agrees with the walk.
TEST(HostileFiles, OddShapesAreReadAsBytes) {
  std::string Binary;
  std::mt19937 Random(8);
  for (int i = 0; i < 5000; ++i) Binary += static_cast<char>("\0\0\n\r\",ab\xff"[Random() % 10]);
  const std::string Utf16(
      "\xff\xfe"
      "a\0,\0b\0\r\0\n\0"
      "1\0,\0\x42\x30\r\0\n\0",
      22);
  const struct {
    const char* Name;
    std::string Content;
    bool Header;
    int32_t Columns;
  } Cases[] = {
      {"only line feeds", std::string(1000, '\n'), true, 1},
      {"only line feeds, no header", std::string(1000, '\n'), false, 1},
      {"only CRs: one line", std::string(1000, '\r'), false, 1},
      {"only NULs", std::string(3000, '\0'), false, 1},
      // UTF-16 is bytes like any other: the line feed's high byte begins the next line.
      {"UTF-16 with a byte order mark", Utf16, true, 2},
      {"binary with NULs, quotes and CRs", Binary, false, 0},
      {"unclosed quote to the end", "a,b\n\"1,2\n3,4", true, 2},
  };
  TTempDir Dir;
  for (const auto& c : Cases) {
    for (int64_t PageSize : {0, 7, 64}) {
      TCsvReader Reader;
      Reader.Open(Dir.Write("odd.csv", c.Content), c.Header, PageSize);
      if (c.Columns > 0) {
        EXPECT_EQ(Reader.ColumnCount(), c.Columns) << c.Name;
      }
      const std::string Data = c.Content.substr(static_cast<size_t>(Reader.HeaderLength()));
      const std::vector<std::string> Expected = ReferenceLines(Data);
      EXPECT_EQ(Walk(Reader), Expected) << c.Name << ", page size " << PageSize;
      if (PageSize == 0 && Reader.PageCount() > 0) {
        EXPECT_EQ(PageLines(Reader, 0), Expected) << c.Name;
        for (int32_t r = 0; r < Reader.DataIndex().RowCount(); ++r)
          for (int32_t col = 0; col < Reader.ColumnCount(); ++col) Reader.CellText(r, col);
      }
    }
  }
}

// Names that differ from an earlier one only by a CR are taken: without that, the two fields
// shared one column and every column after them read its neighbour's field. Found by fuzzing.
TEST(HostileFiles, HeaderNamesThatDifferByACr) {
  const struct {
    std::string Header;
    char Separator;
    std::vector<std::string> Names;
  } Cases[] = {
      {"a,a\r,b", ',', {"a", "Column_1", "b"}},
      {"a\r,a,b", ',', {"a\r", "Column_1", "b"}},
      {"x\r\ry,X\ry\r,z", ',', {"x\r\ry", "Column_1", "z"}},
      {std::string("\x01\r\xff\xff\xff\x01\r\xff", 8),
       '\xff',
       {"\x01\r", "Column_1", "Column_2", "Column_3"}},
  };
  TTempDir Dir;
  for (const auto& c : Cases) {
    TCsvReader Reader;
    Reader.SetDialect(Reader.Dialect().WithSeparator(c.Separator));
    Reader.Open(Dir.Write("h.csv", c.Header + "\n1" + c.Separator + "2" + c.Separator + "3\n"),
                true);
    std::vector<std::string> Names;
    for (int32_t i = 0; i < Reader.ColumnCount(); ++i)
      Names.push_back(Reader.Columns().Items(i).Name());
    EXPECT_EQ(Names, c.Names) << c.Header;
    ASSERT_EQ(Reader.Row().Fields.size(), Names.size()) << c.Header;
    Reader.Rewind();
    ASSERT_TRUE(Reader.NextRow());
    // Each column reads its own field.
    EXPECT_EQ(Reader.Columns().Items(1).AsText(), "2") << c.Header;
  }
  // A rename onto a name that differs only by a CR is refused, as the same name would be.
  TCsvReader Reader;
  Reader.Open(Dir.Write("r.csv", "a,b\n"), true);
  EXPECT_FALSE(Reader.Columns().Items(1).Rename("A\r"));
  EXPECT_EQ(Reader.Columns().FindColumn("a"), &Reader.Columns().Items(0));
}

// Names of the form X + X, X of 16 bytes, all hash to 0 under HashOf: a lookup over its buckets
// would scan one chain of every name for every name. Each must still get its own column, found
// again by name, and the lookup's own hash spreads them over every bucket a table of the same
// size would have.
TEST(HostileFiles, HeaderNamesThatAllCollideUnderTheSpecifiedHash) {
  constexpr int Count = 100000;
  std::vector<std::string> Names;
  std::string Header;
  for (int i = 0; i < Count; ++i) {
    std::string Half = "n" + std::to_string(1000000000000000 + i).substr(1);
    ASSERT_EQ(Half.size(), 16u);
    Names.push_back(Half + Half);
    Header += (i ? "," : "") + Names.back();
  }
  const TObjectHash Specified(4096);
  for (int i = 0; i < Count; i += 9973) ASSERT_EQ(Specified.HashOf(Names[i]), 0u) << Names[i];
  std::vector<bool> Used(4096);
  for (const std::string& Name : Names) Used[TSeededHash()(Name) % 4096] = true;
  EXPECT_EQ(std::count(Used.begin(), Used.end(), true), 4096);

  TTempDir Dir;
  TCsvReader Reader;
  Reader.Open(Dir.Write("collide.csv", Header + "\n"), true);
  ASSERT_EQ(Reader.ColumnCount(), Count);
  for (int i = 0; i < Count; i += 997) {
    EXPECT_EQ(Reader.Columns().Items(i).Name(), Names[i]);
    EXPECT_EQ(Reader.Columns().FindColumn(Names[i]), &Reader.Columns().Items(i)) << Names[i];
  }
  EXPECT_EQ(Reader.Columns().KeyCount(), Count);
}

// A line of separators alone: every field before the last separator is empty and gets a
// generated name of its own.
TEST(HostileFiles, AHeaderOfSeparatorsAlone) {
  constexpr int Separators = 200000;
  TTempDir Dir;
  TCsvReader Reader;
  Reader.Open(Dir.Write("commas.csv", std::string(Separators, ',') + "\n"), true);
  ASSERT_EQ(Reader.ColumnCount(), Separators);
  EXPECT_EQ(Reader.Columns().Items(0).Name(), "Column_0");
  EXPECT_EQ(Reader.Columns().Items(Separators - 1).Name(),
            "Column_" + std::to_string(Separators - 1));
  EXPECT_EQ(Reader.Columns().FindColumn("column_1234"), &Reader.Columns().Items(1234));
}

// A line around the margin's length, starting at every offset of a tiny page: it is recorded
// whole in the page it begins in, read on past the margin where it must, and the walk delivers it
// the same.
TEST(HostileFiles, LinesAroundTheMarginAtPageBoundaries) {
  TTempDir Dir;
  const int64_t PageSize = 16;
  TCsvReader Reader;
  const int64_t Margin = Reader.SetPageSize(PageSize) == PageSize ? Reader.Margin() : 0;
  for (int64_t Length : {Margin - 17, Margin - 1, Margin, Margin + 1, Margin + 16, 3 * Margin}) {
    for (int64_t Lead = 0; Lead < PageSize; Lead += 5) {
      // Lead bytes of short lines put the long line's start at offset Lead of page 0.
      const std::string Before =
          Lead == 0 ? std::string() : std::string(static_cast<size_t>(Lead - 1), 's') + "\n";
      const std::string Long(static_cast<size_t>(Length), 'L');
      Reader.Open(Dir.Write("m.csv", Before + Long + "\nend\n"), false, PageSize);
      std::vector<std::string> Page0;
      if (Lead > 0) Page0.push_back(Before.substr(0, Before.size() - 1));
      Page0.push_back(Long);
      EXPECT_EQ(PageLines(Reader, 0), Page0) << "length " << Length << " at " << Lead;
      EXPECT_EQ(PageLines(Reader, 1), std::vector<std::string>{}) << "length " << Length;
      std::vector<std::string> All = Page0;
      All.push_back("end");
      EXPECT_EQ(Walk(Reader), All) << "length " << Length << " at " << Lead;
    }
  }
}

// One line of 200 MB (a hole of zero bytes between two real lines): the walk delivers it whole,
// the page it begins in shows it whole, the pages it runs through show nothing, and the line
// after it is both walked and shown on its page.
TEST(HostileFiles, ALineOf200MB) {
  TTempDir Dir;
  const int64_t Length = 200 << 20;
  const std::string Header = "a,b,c\n";
  const std::string Name =
      SparseFile(Dir, "long.csv", static_cast<int64_t>(Header.size()) + Length + 7,
                 {{0, Header}, {static_cast<int64_t>(Header.size()) + Length, "\nx,y,z\n"}});
  TCsvReader Reader;
  Reader.Open(Name, true);
  Reader.Rewind();
  ASSERT_TRUE(Reader.NextRow());
  EXPECT_EQ(Reader.CurLine().LineEnd - Reader.CurLine().LineStart, Length);
  EXPECT_EQ(Reader.Row().Count, 1);
  ASSERT_TRUE(Reader.NextRow());
  EXPECT_EQ(LineText(Reader.CurLine()), "x,y,z");
  EXPECT_FALSE(Reader.NextRow());
  const int64_t Pages = Reader.PageCount();
  ASSERT_EQ(Pages, (Length + 7 + DefaultPageSize - 1) / DefaultPageSize);
  Reader.GotoPage(0);
  Reader.LoadPage();
  ASSERT_EQ(Reader.PageRowCount(), 1);
  EXPECT_EQ(Reader.RowIndex()[0].LineEnd - Reader.RowIndex()[0].LineStart, Length);
  EXPECT_EQ(PageLines(Reader, Pages / 2), std::vector<std::string>{});
  EXPECT_EQ(PageLines(Reader, Pages - 1), std::vector<std::string>{"x,y,z"});
  EXPECT_EQ(Reader.CellText(0, 2), "z");
}

// A 5 GiB sparse file: its hole is one line of zero bytes, which the walk refuses at its limit
// (shown at 64 MiB; 1 GiB by default) with the line's offset, while every page can be visited.
// The same size with a line feed every 4 MiB pages through like any file.
TEST(HostileFiles, FiveGiBSparseFiles) {
  TTempDir Dir;
  const int64_t Size = int64_t{5} << 30;
  const std::string Header = "id,name\n";
  const std::string Tail = "\n7,seven\n";
  const std::string Hole = SparseFile(
      Dir, "hole.csv", Size, {{0, Header}, {Size - static_cast<int64_t>(Tail.size()), Tail}});
  TCsvReader Reader;
  Reader.Open(Hole, true);
  Reader.SetMaxLineLength(64 << 20);
  Reader.Rewind();
  EXPECT_EQ(Message([&] { Reader.NextRow(); }),
            "The line at byte offset 8 is longer than 67108864 bytes");
  const int64_t Pages = Reader.PageCount();
  ASSERT_EQ(Pages, (Size - 8 + DefaultPageSize - 1) / DefaultPageSize);
  // The page the hole begins in would show it whole: it fails as the walk does.
  EXPECT_EQ(Message([&] { Reader.GotoPage(0); }),
            "The line at byte offset 8 is longer than 67108864 bytes");
  EXPECT_EQ(PageLines(Reader, Pages / 2), std::vector<std::string>{});
  // The last page begins inside the hole: it shows only the line that begins in it.
  EXPECT_EQ(PageLines(Reader, Pages - 1), std::vector<std::string>{"7,seven"});

  const int64_t Step = 4 << 20;
  std::vector<std::pair<int64_t, std::string>> Feeds{{0, Header}};
  for (int64_t At = Step; At < Size; At += Step) Feeds.emplace_back(At, "\n");
  Feeds.emplace_back(Size - static_cast<int64_t>(Tail.size()), Tail);
  const std::string Lined = SparseFile(Dir, "lined.csv", Size, Feeds);
  Reader.Open(Lined, true);
  ASSERT_EQ(Reader.PageCount(), Pages);
  for (int64_t Page : {int64_t{0}, int64_t{1}, Pages / 2, Pages - 2}) {
    Reader.GotoPage(Page);
    Reader.LoadPage();
    // A 16 MiB page holds four line feeds; a line may also begin in its first bytes.
    EXPECT_GE(Reader.PageRowCount(), 4) << "page " << Page;
    EXPECT_LE(Reader.PageRowCount(), 5) << "page " << Page;
    for (const TRowIndex& L : Reader.RowIndex())
      EXPECT_LE(L.LineEnd - L.LineStart, Step) << "page " << Page;
  }
  const std::vector<std::string> Last = PageLines(Reader, Pages - 1);
  ASSERT_FALSE(Last.empty());
  EXPECT_EQ(Last.back(), "7,seven");
}

}  // namespace
}  // namespace marlow
