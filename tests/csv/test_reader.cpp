#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "csv/csvreader.h"
#include "csv/exception.h"
#include "csv/kernel.h"
#include "support/expect.h"
#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::LineText;
using testing::PageLines;
using testing::ReferenceLines;
using testing::TTempDir;
using testing::WalkedLines;

std::string Message(const std::function<void()>& Action) {
  return testing::MessageOf(Action);
}

TEST(PageSize, MarginTable) {
  const struct {
    int64_t Asked, Size, Margin;
  } Cases[] = {{0, 16777216, 1677722},           {-5, 16777216, 1677722},
               {1000000, 1000000, 131072},       {1310720, 1310720, 131072},
               {671088640, 671088640, 67108864}, {8, 8, 131072}};
  for (const auto& c : Cases) {
    TCsvReader Reader;
    EXPECT_EQ(Reader.SetPageSize(c.Asked), c.Size) << c.Asked;
    EXPECT_EQ(Reader.Margin(), c.Margin) << c.Asked;
  }
  // A size whose page and margin cannot even be counted is refused, not overflowed.
  TCsvReader Reader;
  EXPECT_EQ(Message([&] { Reader.SetPageSize(INT64_MAX); }),
            "Not enough memory for a page of 9223372036854775807 bytes");
}

TEST(PageCount, FromDataAfterTheHeader) {
  TTempDir Dir;
  TCsvReader Reader;
  EXPECT_EQ(Reader.PageCount(), -1);
  const struct {
    int64_t DataBytes, Pages;
  } Cases[] = {{0, 0}, {1, 1}, {16777216, 1}, {16777217, 2}};
  for (const auto& c : Cases) {
    const std::string Name = Dir.Write("p.csv", "h\n");
    ASSERT_EQ(truncate(Name.c_str(), 2 + c.DataBytes), 0);
    Reader.Open(Name, true);
    EXPECT_EQ(Reader.HeaderLength(), 2);
    EXPECT_EQ(Reader.PageCount(), c.Pages) << c.DataBytes;
  }
}

TEST(Paging, PageErrors) {
  TTempDir Dir;
  TCsvReader Reader;
  Reader.Open(Dir.Write("h.csv", "a,b\r\n"), true);
  EXPECT_EQ(Reader.PageCount(), 0);
  EXPECT_EQ(Message([&] { Reader.GotoPage(0); }), " Index Error0");
  Reader.Open(Dir.Write("d.csv", "a\n1\n"), true);
  EXPECT_EQ(Message([&] { Reader.GotoPage(7); }), " Index Error7");
  EXPECT_EQ(Message([&] { Reader.GotoPage(1); }), " Index Error1");
  EXPECT_EQ(Message([&] { Reader.GotoPage(-1); }), " Index Error-1");
}

// The lines the paged view must record for page k, worked out independently of its line finding:
// every line that begins in the page, whole, cut at its LF (at the CR before it) or at the end of
// the file.
std::vector<std::string> ExpectedPage(const std::string& Data, int64_t PageSize, int64_t k) {
  const int64_t Start = k * PageSize, End = std::min<int64_t>(Start + PageSize, Data.size());
  std::vector<std::string> Lines;
  auto LineFrom = [&](int64_t s) {
    size_t f = Data.find('\n', static_cast<size_t>(s));
    if (f == std::string::npos) return Data.substr(static_cast<size_t>(s));
    size_t e = f;
    if (e > static_cast<size_t>(s) && Data[e - 1] == '\r') --e;
    return Data.substr(static_cast<size_t>(s), e - static_cast<size_t>(s));
  };
  int64_t s = Start;
  if (Start > 0 && Data[static_cast<size_t>(Start - 1)] != '\n') {
    size_t f = Data.find('\n', static_cast<size_t>(Start));
    s = f == std::string::npos ? static_cast<int64_t>(Data.size()) : static_cast<int64_t>(f) + 1;
  }
  while (s < End) {
    Lines.push_back(LineFrom(s));
    size_t f = Data.find('\n', static_cast<size_t>(s));
    if (f == std::string::npos) break;
    s = static_cast<int64_t>(f) + 1;
  }
  return Lines;
}

std::string RandomCsv(std::mt19937& Random, int Lines, bool CrLf) {
  static const char* Pieces[] = {"a",    "bb",   "",   "\"q,x\"", "1.5", "\xc3\xa9t\xc3\xa9",
                                 "\"\"", "zz z", "\0n"};
  std::string Data;
  for (int i = 0; i < Lines; ++i) {
    const int Fields = 1 + static_cast<int>(Random() % 5);
    for (int f = 0; f < Fields; ++f) {
      if (f) Data += ',';
      const std::string Piece = Pieces[Random() % 9];
      Data += Piece.empty() && Random() % 2 ? std::string(1, '\0') : Piece;
    }
    Data += CrLf ? "\r\n" : "\n";
  }
  if (Random() % 2) Data += "tail,no,line,feed";
  return Data;
}

// Every page of a file and the whole walk, at tiny page sizes that put every quote, separator
// and CR LF on a page boundary: the pages partition the file, so in order they give the walk's
// lines, with a row test too.
TEST(Paging, PagesPartitionTheFileAtEveryPageSize) {
  TTempDir Dir;
  std::mt19937 Random(42);
  for (int Round = 0; Round < 6; ++Round) {
    const std::string Header = "c0,c1,c2";
    const std::string Data = RandomCsv(Random, 60, Round % 2 == 1) +
                             (Round == 2 ? std::string(140000, 'L') + "\nafter\n" : "");
    const std::string Name = Dir.Write("r.csv", Header + (Round % 2 ? "\r\n" : "\n") + Data);
    for (int64_t PageSize : {8, 9, 10, 11, 13, 16, 23, 31, 32, 33, 47, 64, 1000, 0}) {
      // A line longer than the margin, read on past it; at the tiniest pages it would be read
      // again for each of the thousands of pages it runs through.
      if (Round == 2 && PageSize > 0 && PageSize < 64) continue;
      TCsvReader Reader;
      Reader.Open(Name, true, PageSize);
      const int64_t Size = Reader.PageSize();
      ASSERT_EQ(Reader.PageCount(), (static_cast<int64_t>(Data.size()) + Size - 1) / Size);
      std::vector<std::string> Paged;
      for (int64_t k = 0; k < Reader.PageCount(); ++k) {
        const std::vector<std::string> Lines = PageLines(Reader, k);
        ASSERT_EQ(Lines, ExpectedPage(Data, Size, k))
            << "round " << Round << " page size " << Size << " page " << k;
        ASSERT_EQ(Reader.DataIndex().RowCount(), Reader.PageRowCount());
        Paged.insert(Paged.end(), Lines.begin(), Lines.end());
        // Every other line of the page through a row test.
        int Seen = 0;
        Reader.OnFilterEvent = [&](bool& Pass) { Pass = Seen++ % 2 == 0; };
        Reader.BuildDataIndex();
        std::vector<std::string> Shown, Expected;
        for (int32_t r = 0; r < Reader.DataIndex().RowCount(); ++r)
          Shown.push_back(LineText(Reader.DataIndex().Line(r)));
        for (size_t i = 0; i < Lines.size(); i += 2) Expected.push_back(Lines[i]);
        ASSERT_EQ(Shown, Expected) << "page " << k << " through the row test";
        Reader.OnFilterEvent = nullptr;
      }
      const std::vector<std::string> Walked = WalkedLines(Reader);
      ASSERT_EQ(Walked, ReferenceLines(Data)) << "round " << Round << " page size " << Size;
      ASSERT_EQ(Paged, Walked) << "round " << Round << " page size " << Size;
    }
  }
}

// The walk and the paged view cut fields in passes of their own; every row must match the plain
// splitter on the same line.
// Every kernel, each in turn the one in use; one the processor does not run is skipped.
class ReaderKernels : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    Before = UseKernel(GetParam());
    if (Before == nullptr) GTEST_SKIP() << "this processor does not run " << GetParam();
  }
  void TearDown() override {
    if (Before != nullptr) UseKernel(Before->Name);
  }
  const TKernel* Before = nullptr;
};
INSTANTIATE_TEST_SUITE_P(Kernels, ReaderKernels, ::testing::Values("plain", "sse2", "avx2"),
                         [](const auto& Info) { return std::string(Info.param); });

TEST_P(ReaderKernels, FieldsMatchThePlainSplitter) {
  TTempDir Dir;
  std::mt19937 Random(99);
  const char Alphabet[] = {'a', ',', '"', '\t', ' ', '\r', 'b', '\n'};
  for (int Round = 0; Round < 8; ++Round) {
    std::string Data;
    const size_t Size = 2000 + Random() % 3000;
    while (Data.size() < Size)
      Data += Alphabet[Random() % (Round % 2 ? 8 : 7)] + std::string(Random() % 3, 'x');
    for (int Columns : {1, 3, 12}) {
      for (char Separator : {',', '\t'}) {
        std::string Header;
        for (int c = 0; c < Columns; ++c)
          Header += (c ? std::string(1, Separator) : "") + "h" + std::to_string(c);
        const std::string Name = Dir.Write("f.csv", Header + "\n" + Data);
        for (int64_t PageSize : {8, 100, 0}) {
          TCsvReader Reader;
          Reader.SetDialect(Reader.Dialect().WithSeparator(Separator));
          Reader.Open(Name, true, PageSize);
          Reader.Rewind();
          int Row = 0;
          while (Reader.NextRow()) {
            const TCSVDataRec Walked = Reader.Row();
            const TRowIndex L = Reader.CurLine();
            Reader.SplitLineScalar(L.LineStart, L.LineEnd);
            ASSERT_EQ(Walked.Count, Reader.Row().Count) << "round " << Round << " row " << Row;
            for (int c = 0; c < Columns; ++c) {
              ASSERT_EQ(Walked.Fields[c].First, Reader.Row().Fields[c].First)
                  << "round " << Round << " row " << Row << " column " << c;
              ASSERT_EQ(Walked.Fields[c].Last, Reader.Row().Fields[c].Last)
                  << "round " << Round << " row " << Row << " column " << c;
            }
            ++Row;
          }
          // A walk told to cut only the first columns agrees on those, has none past them, and
          // agrees on all once completed (here every other row, as a filter would).
          for (int32_t Limit = 1; Limit < Columns && Limit <= 2; ++Limit) {
            Reader.SetSplitLimit(Limit);
            Reader.Rewind();
            for (int Row = 0; Reader.NextRow(); ++Row) {
              const TCSVDataRec Cut = Reader.Row();
              for (int c = Limit; c < Columns; ++c)
                ASSERT_EQ(Cut.Fields[c].First, nullptr) << "limit " << Limit << " row " << Row;
              // A row left partial is followed by one cut into a row record whose tail is null.
              if (Row % 2 == 1) continue;
              Reader.CompleteRow();
              const TCSVDataRec Completed = Reader.Row();
              const TRowIndex L = Reader.CurLine();
              Reader.SplitLineScalar(L.LineStart, L.LineEnd);
              for (int c = 0; c < Columns; ++c) {
                if (c < Limit) {
                  ASSERT_EQ(Cut.Fields[c].First, Reader.Row().Fields[c].First)
                      << "limit " << Limit << " row " << Row;
                  ASSERT_EQ(Cut.Fields[c].Last, Reader.Row().Fields[c].Last)
                      << "limit " << Limit << " row " << Row;
                }
                ASSERT_EQ(Completed.Fields[c].First, Reader.Row().Fields[c].First)
                    << "limit " << Limit << " row " << Row;
                ASSERT_EQ(Completed.Fields[c].Last, Reader.Row().Fields[c].Last)
                    << "limit " << Limit << " row " << Row;
              }
            }
            Reader.SetSplitLimit(0);
          }
          // The paged view cuts its rows in a pass of its own too.
          for (int64_t k = 0; k < Reader.PageCount(); ++k) {
            Reader.GotoPage(k);
            Reader.LoadPage();
            for (int32_t r = 0; r < Reader.DataIndex().RowCount(); ++r) {
              const TRowIndex L = Reader.RowIndex()[static_cast<size_t>(r)];
              Reader.SplitLineScalar(L.LineStart, L.LineEnd);
              for (int c = 0; c < Columns; ++c) {
                ASSERT_EQ(Reader.DataIndex().GetCell(r, c).First, Reader.Row().Fields[c].First)
                    << "round " << Round << " page " << k << " row " << r;
                ASSERT_EQ(Reader.DataIndex().GetCell(r, c).Last, Reader.Row().Fields[c].Last)
                    << "round " << Round << " page " << k << " row " << r;
              }
            }
          }
        }
      }
    }
  }
}

TEST(Paging, BoundaryCases) {
  TTempDir Dir;
  {
    // A short first data row on page 0 is a real row; after a line feed a page begins a line.
    TCsvReader Reader;
    Reader.Open(Dir.Write("a.csv", "a,b,c,d\nx\nyy\n1,2,3,4\n"), true, 5);
    EXPECT_EQ(PageLines(Reader, 0), (std::vector<std::string>{"x", "yy"}));
    EXPECT_EQ(PageLines(Reader, 1), (std::vector<std::string>{"1,2,3,4"}));
  }
  {
    // A line that begins in a page is shown there whole, never as a tail in the next page.
    const std::string Name = Dir.Write("b.csv", "a,b,c\n1,2,3\n4,5,6\n");
    const struct {
      int64_t PageSize;
      std::vector<std::string> Page0, Page1;
    } Cases[] = {{6, {"1,2,3"}, {"4,5,6"}},
                 {8, {"1,2,3", "4,5,6"}, {}},
                 {9, {"1,2,3", "4,5,6"}, {}},
                 {10, {"1,2,3", "4,5,6"}, {}}};
    for (const auto& c : Cases) {
      TCsvReader Reader;
      Reader.Open(Name, true, c.PageSize);
      EXPECT_EQ(PageLines(Reader, 0), c.Page0) << c.PageSize;
      EXPECT_EQ(PageLines(Reader, 1), c.Page1) << c.PageSize;
    }
  }
  {
    // A CR LF line whose CR ends the page belongs to that page; the next begins after its LF.
    TCsvReader Reader;
    Reader.Open(Dir.Write("c.csv", "a,b\n1,2\r\n3,4\r\n"), true, 4);
    EXPECT_EQ(PageLines(Reader, 0), (std::vector<std::string>{"1,2"}));
    EXPECT_EQ(PageLines(Reader, 1), (std::vector<std::string>{"3,4"}));
  }
  {
    // A last line without a line feed that crosses a page boundary is the last row of its page.
    TCsvReader Reader;
    Reader.Open(Dir.Write("d.csv", "h\nfirst\nlast line"), true, 8);
    EXPECT_EQ(PageLines(Reader, 0), (std::vector<std::string>{"first", "last line"}));
    EXPECT_EQ(PageLines(Reader, 1), (std::vector<std::string>{}));
  }
  {
    // A line longer than the rest of its page plus the margin is shown whole in the page it
    // begins in; the pages it runs through show nothing.
    TCsvReader Reader;
    const std::string Long(400000, 'x');
    Reader.Open(Dir.Write("e.csv", "h\nshort\n" + Long + "\nend\n"), true, 8);
    EXPECT_EQ(PageLines(Reader, 0), (std::vector<std::string>{"short", Long}));
    EXPECT_EQ(PageLines(Reader, 1), (std::vector<std::string>{}));
    EXPECT_EQ(PageLines(Reader, (6 + 400001) / 8), (std::vector<std::string>{"end"}));
    EXPECT_EQ(WalkedLines(Reader), (std::vector<std::string>{"short", Long, "end"}));
    // Past the line limit it fails as the walk does.
    Reader.SetMaxLineLength(100000);
    EXPECT_EQ(Message([&] { Reader.GotoPage(0); }),
              "The line at byte offset 8 is longer than 100000 bytes");
  }
}

TEST(Paging, RowTestThinsThePage) {
  TTempDir Dir;
  TCsvReader Reader;
  Reader.Open(Dir.Write("f.csv", "id,v\n1,a\n2,b\n3,c\n"), true);
  Reader.GotoPage(0);
  Reader.LoadPage();
  Reader.OnFilterEvent = [&](bool& Pass) { Pass = Reader.Columns().Items(1).AsText() != "b"; };
  Reader.BuildDataIndex();
  ASSERT_EQ(Reader.DataIndex().RowCount(), 2);
  EXPECT_EQ(Reader.CellText(1, 0), "3");
  Reader.OnFilterEvent = [](bool& Pass) { Pass = false; };
  Reader.BuildDataIndex();
  EXPECT_EQ(Reader.DataIndex().RowCount(), 0);
  EXPECT_EQ(Reader.PageRowCount(), 3);
}

TEST(Walk, SmallFilesAndLineEnds) {
  TTempDir Dir;
  using Rows = std::vector<std::string>;
  const struct {
    const char* Name;
    std::string Content;
    bool Header;
    int32_t Columns;
    int64_t HeaderLength, Pages;
    Rows Walked;
  } Cases[] = {
      {"empty, header", "", true, 1, 0, 0, {}},
      {"empty, no header", "", false, 1, 0, 0, {}},
      {"one byte, header", "a", true, 1, 1, 0, {}},
      {"one byte, no header", "a", false, 1, 0, 1, {"a"}},
      {"one LF, header", "\n", true, 1, 1, 0, {}},
      {"one LF, no header", "\n", false, 1, 0, 1, {""}},
      {"two bytes, header", "a\n", true, 1, 2, 0, {}},
      {"two bytes, no header", "ab", false, 1, 0, 1, {"ab"}},
      {"header only, no LF", "a,b", true, 2, 3, 0, {}},
      {"CR LF", "a,b\r\n1,2\r\n3,4\r\n", true, 2, 5, 1, {"1,2", "3,4"}},
      {"no final LF", "a\n1\n2", true, 1, 2, 1, {"1", "2"}},
      {"blank middle line", "a\n1\n\n2\n", true, 1, 2, 1, {"1", "", "2"}},
      {"final empty line", "a\n1\n\n", true, 1, 2, 1, {"1", ""}},
      {"lone CRs are bytes", "a\r1\r2\r", true, 1, 6, 0, {}},
      {"NUL bytes are data",
       std::string("h\nx\0y\n\0\nz", 9),
       true,
       1,
       2,
       1,
       {std::string("x\0y", 3), std::string(1, '\0'), "z"}},
  };
  for (const auto& c : Cases) {
    TCsvReader Reader;
    Reader.Open(Dir.Write("w.csv", c.Content), c.Header);
    EXPECT_EQ(Reader.ColumnCount(), c.Columns) << c.Name;
    EXPECT_EQ(Reader.HeaderLength(), c.HeaderLength) << c.Name;
    EXPECT_EQ(Reader.PageCount(), c.Pages) << c.Name;
    EXPECT_EQ(WalkedLines(Reader), c.Walked) << c.Name;
    EXPECT_EQ(Reader.NextRow(), false) << c.Name << ": the walk stays at its end";
    if (c.Pages > 0) {
      EXPECT_EQ(PageLines(Reader, 0), c.Walked)
          << c.Name << ": page 0 shows what the walk delivers";
    }
  }
}

TEST(Walk, LinesAroundTheStretchSize) {
  TTempDir Dir;
  for (int64_t PageSize : {8, 16, 64}) {
    for (int64_t Length : {PageSize - 2, PageSize - 1, PageSize, PageSize + 1}) {
      const std::string L(static_cast<size_t>(Length), 'x');
      for (const std::string& End : {std::string("\n"), std::string("\r\n")}) {
        TCsvReader Reader;
        Reader.Open(Dir.Write("s.csv", L + End + L + End + "y"), false, PageSize);
        EXPECT_EQ(WalkedLines(Reader), (std::vector<std::string>{L, L, "y"}))
            << PageSize << " " << Length;
      }
    }
  }
}

TEST(Walk, LinesLongerThanTheBuffer) {
  TTempDir Dir;
  const std::string Long(300001, 'L');
  TCsvReader Reader;
  Reader.Open(Dir.Write("l.csv", "a,b\nshort,1\n" + Long + ",2\r\nafter,3\n" + Long), true, 8);
  std::vector<std::string> Seen;
  std::vector<std::string> Second;
  Reader.Rewind();
  while (Reader.NextRow()) {
    Seen.push_back(LineText(Reader.CurLine()));
    Second.push_back(Reader.Columns().Items(1).AsText());
  }
  EXPECT_EQ(Seen, (std::vector<std::string>{"short,1", Long + ",2", "after,3", Long}));
  EXPECT_EQ(Second, (std::vector<std::string>{"1", "2", "3", ""}));

  // A header longer than the buffer still names the columns, and a line over the limit says where.
  std::string Wide;
  for (int i = 0; i < 100000; ++i) Wide += (i ? ",c" : "c") + std::to_string(i);
  Reader.Open(Dir.Write("w.csv", Wide + "\n1\n" + Long + "\n"), true, 8);
  EXPECT_EQ(Reader.ColumnCount(), 100000);
  EXPECT_EQ(Reader.Columns().Items(99999).Name(), "c99999");
  Reader.SetMaxLineLength(250000);
  Reader.Rewind();
  EXPECT_TRUE(Reader.NextRow());
  const int64_t Offset = static_cast<int64_t>(Wide.size()) + 3;
  EXPECT_EQ(Message([&] { Reader.NextRow(); }),
            "The line at byte offset " + std::to_string(Offset) + " is longer than 250000 bytes");
}

TEST(Walk, SpoilsThePageUntilItIsLoadedAgain) {
  TTempDir Dir;
  TCsvReader Reader;
  EXPECT_FALSE(Reader.LineIsUTF8());
  Reader.Open(Dir.Write("x.csv", "a\n1\n2\n3\n"), true);
  Reader.Rewind();
  Reader.NextRow();
  Reader.NextRow();
  EXPECT_TRUE(Reader.LineIsUTF8());
  EXPECT_EQ(PageLines(Reader, 0), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Reader.CellText(2, 0), "3");
}

TEST(Open, FailuresNameTheFileAndReason) {
  TTempDir Dir;
  TCsvReader Reader;
  Reader.Open(Dir.Write("ok.csv", "a,b\n1,2\n"), true);
  const std::string Missing = Dir.File("missing.csv");
  EXPECT_EQ(Message([&] { Reader.Open(Missing, true); }),
            "Unable to open file \"" + Missing + "\": No such file or directory");
  EXPECT_FALSE(Reader.IsOpen());
  EXPECT_EQ(Reader.ColumnCount(), 0);
  EXPECT_EQ(Reader.PageCount(), -1);
  const std::string Folder = Dir.Path().string();
  EXPECT_EQ(Message([&] { Reader.Open(Folder, true); }),
            "Unable to open file \"" + Folder + "\": Is a directory");
  EXPECT_FALSE(Reader.IsOpen());
}

// A pseudo-file says it is regular and empty yet reads: it is read once, in order, as a pipe is,
// rather than counted as empty; a file that is empty stays a file with no pages.
TEST(Open, AFileWhoseSizeReadsZeroIsReadAsAStream) {
  const std::string Name = "/proc/self/limits";  // the same bytes at every read
  std::ifstream In(Name);
  std::vector<std::string> Lines;
  for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
  ASSERT_GT(Lines.size(), 2u) << Name << " is not there to read";
  TCsvReader Reader;
  EXPECT_EQ(Message([&] { Reader.Open(Name, true); }),
            "Unable to open file \"" + Name +
                "\": its size reads 0 while it holds data (a file the system makes as it is "
                "read), which can be counted, exported or searched but not paged");
  Reader.Open(Name, true, 0, true);
  EXPECT_TRUE(Reader.File().IsStream());
  EXPECT_EQ(Reader.Columns().Items(0).Name(), Lines[0]);
  EXPECT_EQ(WalkedLines(Reader), std::vector<std::string>(Lines.begin() + 1, Lines.end()));

  TTempDir Dir;
  Reader.Open(Dir.Write("empty.csv", ""), true);
  EXPECT_FALSE(Reader.File().IsStream());
  EXPECT_EQ(Reader.PageCount(), 0);
}

TEST(Open, SecondFileReplacesTheFirst) {
  TTempDir Dir;
  TCsvReader Reader;
  Reader.Open(Dir.Write("one.csv", "a,b\n1,2\n"), true);
  Reader.GotoPage(0);
  Reader.LoadPage();
  Reader.Open(Dir.Write("two.txt", "x\ty\tz\n1\t2\t3\n"), true);
  EXPECT_EQ(Reader.ColumnCount(), 1);  // the separator is still the comma
  Reader.SetDialect(Reader.Dialect().WithSeparator('\t'));
  Reader.Open(Dir.File("two.txt"), false);
  EXPECT_EQ(Reader.ColumnCount(), 3);
  EXPECT_EQ(Reader.Columns().Items(2).Name(), "Column_2");
  EXPECT_EQ(Reader.DataIndex().RowCount(), 0);
  EXPECT_EQ(WalkedLines(Reader), (std::vector<std::string>{"x\ty\tz", "1\t2\t3"}));
}

// Offsets beyond 4 GiB: a sparse file with a header, a hole and a few lines at its end.
TEST(Paging, FilesBeyondFourGiB) {
  TTempDir Dir;
  const std::string Name = Dir.Write("big.csv", "id,name\n");
  const int64_t Size = (int64_t{5} << 30) + 12345;
  const std::string Tail = "\n7,seven\n8,eight\n";
  ASSERT_EQ(truncate(Name.c_str(), Size - static_cast<int64_t>(Tail.size())), 0);
  FILE* File = fopen(Name.c_str(), "ab");
  ASSERT_NE(File, nullptr);
  fwrite(Tail.data(), 1, Tail.size(), File);
  fclose(File);

  TCsvReader Reader;
  Reader.Open(Name, true);
  const int64_t Pages = (Size - 8 + DefaultPageSize - 1) / DefaultPageSize;
  ASSERT_EQ(Reader.PageCount(), Pages);
  const std::vector<std::string> Last = PageLines(Reader, Pages - 1);
  ASSERT_GE(Last.size(), 2u);
  EXPECT_EQ(Last[Last.size() - 2], "7,seven");
  EXPECT_EQ(Last.back(), "8,eight");
  EXPECT_EQ(Reader.CellText(Reader.DataIndex().RowCount() - 1, 1), "eight");
}

}  // namespace
}  // namespace marlow
