/*
 * Checks standard quoting at two levels: the rows a TCsvReader delivers, and the kernel routines
 * that find and cut quoted records. The first tests write small files and compare the reader's
 * pages and its walk with one expected table, using the helpers that turn rows into text. The
 * later ones feed random bytes to each available kernel and compare the result with the plain
 * reference functions, from which the expected values come. The random seeds are fixed, so a
 * failing round comes back on the next run. The kernel in use is shared state, which the table
 * test changes and then restores.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "csv/csvreader.h"
#include "csv/exception.h"
#include "csv/kernel.h"
#include "csv/quotelanes.h"
#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::TTempDir;
using TRows = std::vector<std::vector<std::string>>;

// A null First marks a field the record lacks, while an empty field has a First and gives "". No
// test data here contains "~", so the mark cannot be mistaken for content.
std::string Text(const TCsvDataItem& Item) {
  return Item.First == nullptr ? "~" : std::string(RawView(Item));
}

std::vector<std::string> Names(const TCsvReader& Reader) {
  std::vector<std::string> Out;
  for (int32_t c = 0; c < Reader.ColumnCount(); ++c)
    Out.push_back(Reader.Columns().Items(c).Name());
  return Out;
}

// The rows of every page in turn, each page finding its quote state from the data before it.
TRows PagedRows(TCsvReader& Reader) {
  TRows Rows;
  for (int64_t Page = 0; Page < Reader.PageCount(); ++Page) {
    // GotoPage and LoadPage must both run before the data index is read. A page shows the records
    // that begin in it, so appending page after page gives each record once, and a page lying
    // wholly inside a record adds nothing.
    Reader.GotoPage(Page);
    Reader.LoadPage();
    const TDataIndex& Visible = Reader.DataIndex();
    for (int32_t r = 0; r < Visible.RowCount(); ++r) {
      std::vector<std::string> Row;
      for (int32_t c = 0; c < Reader.ColumnCount(); ++c) Row.push_back(Text(Visible.GetCell(r, c)));
      Rows.push_back(Row);
    }
  }
  return Rows;
}

TRows WalkedRows(TCsvReader& Reader) {
  TRows Rows;
  // Starting from Rewind lets the same reader be walked after paging, after an earlier walk or
  // after a failed page.
  Reader.Rewind();
  while (Reader.NextRow()) {
    std::vector<std::string> Row;
    for (const TCsvDataItem& Item : Reader.Row().Fields) Row.push_back(Text(Item));
    Rows.push_back(Row);
  }
  return Rows;
}

// What standard quoting reads, through the pages at sizes that cut records anywhere and through
// the walk, read and mapped. "~" stands for a field the record does not have.
TEST(Quoting, CasesTable) {
  // Rows holds the text after quotes are resolved. In "lines of quotes" the record """" opens,
  // holds one doubled quote and closes, giving a single quote; the next opens, holds a doubled
  // quote and a line feed, and closes on the following line. In "bytes after the closing quote",
  // "a"b"c" gives ab"c", as quotes after the closing one are plain data.
  const struct {
    const char* Name;
    std::string Content;
    std::vector<std::string> Header;
    TRows Rows;
  } Cases[] = {
      {"quoted line break",
       "id,text\n1,\"two\nlines\"\n2,x\n",
       {"id", "text"},
       {{"1", "two\nlines"}, {"2", "x"}}},
      {"doubled quotes and a separator inside",
       "a,b,c\n\"say \"\"hi\"\", ok\",2,x\n",
       {"a", "b", "c"},
       {{"say \"hi\", ok", "2", "x"}}},
      {"CR LF inside quotes and at the end",
       "a,b\r\n\"x\r\ny\",2\r\n3,4\r\n",
       {"a", "b"},
       {{"x\r\ny", "2"}, {"3", "4"}}},
      {"empty quoted fields", "a,b,c\n\"\",x,\"\"\n", {"a", "b", "c"}, {{"", "x", ""}}},
      {"a quote after content is data", "a,b\nab\"c,d\n", {"a", "b"}, {{"ab\"c", "d"}}},
      {"bytes after the closing quote",
       "a,b\n\"a\"b\"c\",d\n\"x\" ,y\n",
       {"a", "b"},
       {{"ab\"c\"", "d"}, {"x ", "y"}}},
      {"a quoted field ends the file", "a,b\nx,\"y\"", {"a", "b"}, {{"x", "y"}}},
      {"a doubled quote ends the file unclosed", "a,b\nx,\"y\"\"", {"a", "b"}, {{"x", "y\""}}},
      {"an unclosed quote runs to the end",
       "a,b\n1,\"open\n2,3\n",
       {"a", "b"},
       {{"1", "open\n2,3\n"}}},
      {"a separator that ends a record begins no field",
       "a,b\n1,2,\n3,\n",
       {"a", "b"},
       {{"1", "2"}, {"3", "~"}}},
      {"surplus fields join in the last column",
       "a,b\n1,\"x,y\",\"p\"\"q\",\n",
       {"a", "b"},
       {{"1", "x,y,p\"q"}}},
      {"missing fields", "a,b,c\n1\n\n", {"a", "b", "c"}, {{"1", "~", "~"}, {"", "~", "~"}}},
      {"the header by the same rules",
       "\"first\nname\",\"a,b\",\"\"\nx,y,z\n",
       {"first\nname", "a,b", "Column_2"},
       {{"x", "y", "z"}}},
      {"lines of quotes", "a\n\"\"\"\"\n\"\"\"\n\"\n", {"a"}, {{"\""}, {"\"\n"}}},
  };
  TTempDir Dir;
  // Kept so that the choice made in the loop below does not carry over into later tests.
  const TKernel* const Before = &Kernel();
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Name = Dir.Write("q.csv", Case.Content);
    for (const TKernel* K : AvailableKernels()) {
      UseKernel(K->Name);
      SCOPED_TRACE(K->Name);
      // The plain kernel gets pages of one byte, so a page boundary falls at each data byte,
      // inside doubled quotes and CR LF too. The other kernels get 0, the default size, which
      // takes these small files in one page.
      const int64_t PageSize = std::string_view(K->Name) == "plain" ? 1 : 0;
      TCsvReader Reader;
      // Quoting has to be set before Open, because Open reads the header and the header's names
      // follow the same rules.
      Reader.SetDialect(Reader.Dialect().WithStandardQuoting(true));
      Reader.Open(Name, true, PageSize);
      ASSERT_TRUE(Reader.StandardQuoting());
      EXPECT_EQ(Names(Reader), Case.Header);
      EXPECT_EQ(PagedRows(Reader), Case.Rows);
      EXPECT_EQ(WalkedRows(Reader), Case.Rows);
      Reader.SetWalkWindow(0);
      EXPECT_EQ(WalkedRows(Reader), Case.Rows);
    }
    // These sizes run on the kernel the loop above chose last, the original one being restored
    // only after the whole table.
    for (const int64_t PageSize : {int64_t{2}, int64_t{5}, int64_t{64}}) {
      SCOPED_TRACE("page size " + std::to_string(PageSize));
      TCsvReader Reader;
      Reader.SetDialect(Reader.Dialect().WithStandardQuoting(true));
      Reader.Open(Name, true, PageSize);
      EXPECT_EQ(PagedRows(Reader), Case.Rows);
    }
  }
  UseKernel(Before->Name);
}

// A record longer than the line limit fails, in a page and in a walk, as a long line does.
TEST(Quoting, ALongRecordFailsWithTheReadersMessage) {
  TTempDir Dir;
  std::string Content = "a,b\n1,\"";
  // The record is 3 + 400 * 5 + 1 = 2004 bytes before its line feed, though no physical line in it
  // is longer than 7. Only a limit applied to the whole quoted record can fail here, and the
  // offset reported is 4, just after "a,b\n".
  for (int k = 0; k < 400; ++k) Content += "line\n";
  Content += "\"\n";
  TCsvReader Reader;
  Reader.SetDialect(Reader.Dialect().WithStandardQuoting(true));
  Reader.Open(Dir.Write("long.csv", Content), true, 64);
  Reader.SetMaxLineLength(1000);
  const std::string Expected = "The line at byte offset 4 is longer than 1000 bytes";
  try {
    Reader.GotoPage(0);
    FAIL() << "the page was read";
  } catch (const Exception& E) {
    EXPECT_EQ(std::string(E.what()), Expected);
  }
  try {
    WalkedRows(Reader);
    FAIL() << "the walk ended";
  } catch (const Exception& E) {
    EXPECT_EQ(std::string(E.what()), Expected);
  }
}

// Records of a few bytes that are heavy in quotes, separators, CR and LF, over block edges.
std::string RandomBytes(std::mt19937& Random, size_t Length) {
  static const char Alphabet[] = "\"\",,\r\n\nab \"";
  std::string Out;
  // The modulus leaves out the terminating NUL, so 11 characters are drawn from, of which three
  // are quotes, two separators and two line feeds.
  for (size_t k = 0; k < Length; ++k) Out += Alphabet[Random() % (sizeof Alphabet - 1)];
  return Out;
}

// Every kernel scans and cuts as the byte-by-byte statement does, from every state, and the
// lanes of a stretch cut in two and composed are the lanes of the whole.
TEST(Quoting, EveryKernelMatchesTheReference) {
  std::mt19937 Random(7);
  for (int Round = 0; Round < 3000; ++Round) {
    const std::string Bytes = RandomBytes(Random, Random() % 200);
    // The 64 zero bytes keep End + 64, passed below as the end of readable memory, inside the
    // buffer. They are not data, and a result that took them in would differ from the reference.
    std::string Buffer = Bytes + std::string(64, '\0');
    const char* const Start = Buffer.data();
    const char* const End = Start + Bytes.size();
    for (const TKernel* K : AvailableKernels()) {
      SCOPED_TRACE(std::string(K->Name) + " on \"" + Bytes + "\"");
      for (int s = 0; s < QuoteStateCount; ++s) {
        // Stop is the number of record ends to halt at: the first, the second, or none, so that
        // the scan runs through all the bytes.
        for (const int64_t Stop : {int64_t{1}, int64_t{2}, INT64_MAX}) {
          // Both runs start from the same state and counts, so any difference afterwards comes
          // from the scan itself.
          TQuoteRun Want{static_cast<TQuoteState>(s)}, Got = Want;
          const char* W = ScanQuotedReference(Start, End, ',', Want, Stop);
          const char* G = K->ScanQuoted(Start, End, End + 64, ',', Got, Stop);
          ASSERT_EQ(G, W);
          ASSERT_EQ(Got.State, Want.State);
          ASSERT_EQ(Got.Ends, Want.Ends);
          ASSERT_EQ(Got.Seen, Want.Seen);
        }
      }
      // All of Bytes is cut as a single record, line feeds outside quotes included, since the cut
      // takes the record's bounds from its caller.
      const std::vector<std::string> Fields = SplitRecordReference(Bytes, ',');
      // The extra byte keeps the scratch from being empty when Bytes is.
      std::vector<char> Scratch(Bytes.size() + 1);
      // Covers fewer columns than fields, exactly as many, and one more, where the last column has
      // to come out missing.
      for (int32_t N = 1; N <= static_cast<int32_t>(Fields.size()) + 1; ++N) {
        std::vector<TCsvDataItem> Items(static_cast<size_t>(N));
        const TCutResult Cut =
            K->CutQuoted(Items.data(), N, Start, End, End + 64, ',', INT32_MAX, Scratch.data());
        const auto Found = static_cast<int32_t>(Fields.size());
        // The count stops at one past the columns: five fields in three columns report 4, two
        // fields report 2.
        ASSERT_EQ(Cut.Found, Found > N ? N + 1 : Found);
        for (int32_t i = 0; i < N; ++i) {
          std::string Want = i < Found ? Fields[static_cast<size_t>(i)] : "~";
          // The last column takes the surplus, joined by separators: fields a, b, c in two columns
          // give "a" and "b,c".
          if (i == N - 1)
            for (int32_t j = N; j < Found; ++j) Want += "," + Fields[static_cast<size_t>(j)];
          ASSERT_EQ(Text(Items[static_cast<size_t>(i)]), Want) << "field " << i << " of " << N;
        }
        // With a limit of one field only the first is cut, and ResumeAt is set exactly when more
        // follow. One column is left out because there the first field is also the last and would
        // take the surplus.
        if (N > 1) {
          const TCutResult Part =
              K->CutQuoted(Items.data(), N, Start, End, End + 64, ',', 1, Scratch.data());
          ASSERT_EQ(Text(Items[0]), Fields[0]);
          ASSERT_EQ(Part.ResumeAt != nullptr, Found > 1);
        }
      }
    }
    // The cut can fall between two doubled quotes or between CR and LF, so the second part is
    // right only if it is computed for each state the first may end in.
    const size_t Cut = Bytes.empty() ? 0 : Random() % Bytes.size();
    const TQuoteLanes Whole = TQuoteLanes::Of(Start, End, End + 64, ',');
    // The first part is followed by real data, not zeros, so its lanes must stop at Start + Cut
    // even though more is readable. Then is called on the earlier part with the later one as its
    // argument.
    const TQuoteLanes Joined = TQuoteLanes::Of(Start, Start + Cut, End + 64, ',')
                                   .Then(TQuoteLanes::Of(Start + Cut, End, End + 64, ','));
    for (int s = 0; s < QuoteStateCount; ++s) {
      TQuoteRun Want{static_cast<TQuoteState>(s)};
      ScanQuotedReference(Start, End, ',', Want, INT64_MAX);
      for (const TQuoteLanes* L : {&Whole, &Joined}) {
        ASSERT_EQ(L->End[s], Want.State);
        ASSERT_EQ(L->Ends[s], Want.Ends);
        ASSERT_EQ(L->Seen[s], Want.Seen);
      }
    }
  }
}

// The walk's one-pass step finds each record as the byte loop does and cuts it as
// SplitRecordReference does, or leaves it to CutQuoted, on every kernel, limited or not.
TEST(Quoting, EveryKernelsStepMatchesTheReference) {
  std::mt19937 Random(13);
  for (int Round = 0; Round < 400; ++Round) {
    const std::string Bytes = RandomBytes(Random, Random() % 700);
    const std::string Buffer = Bytes + std::string(64, '\0');
    const char* const Start = Buffer.data();
    const char* const End = Start + Bytes.size();
    for (const TKernel* K : AvailableKernels()) {
      for (const int32_t Limit : {INT32_MAX, 1}) {
        SCOPED_TRACE(std::string(K->Name) + " limit " + std::to_string(Limit) + " on \"" + Bytes +
                     "\"");
        // Scan carries the kernel's position from record to record, while At is the test's own;
        // the two must stay in step.
        TWalkScan Scan{Start, End};
        const char* At = Start;
        for (;;) {
          TQuoteRun Run;
          const char* Lf = ScanQuotedReference(At, End, ',', Run, 1);
          std::vector<TCsvDataItem> Items(3);
          TRowIndex Line;
          TCutResult Cut;
          const bool Found = K->NextQuotedRow(Scan, Items.data(), 3, Limit, ',', Line, Cut);
          // A record whose line feed is not in hand, or too near the data's end to judge, is
          // left to the reading path.
          if (!Found) break;
          ASSERT_NE(Lf, nullptr);
          ASSERT_EQ(Scan.Scan, Lf + 1);
          ASSERT_EQ(Line.LineStart, At);
          // The line ends before a CR that precedes its line feed. Testing Lf > At first keeps an
          // empty record at the start from reading the byte before the buffer.
          ASSERT_EQ(Line.LineEnd, Lf > At && Lf[-1] == '\r' ? Lf - 1 : Lf);
          // A negative Count means the record was found but its cutting is left to CutQuoted, so
          // there are no fields to compare.
          if (Cut.Count >= 0) {
            const std::vector<std::string> Fields =
                SplitRecordReference(std::string_view(At, Line.LineEnd - At), ',');
            // A step that does cut must have met no more fields than the three columns, as it may
            // not drop a surplus that needs joining.
            ASSERT_LE(Fields.size(), 3u);
            const size_t Cuttable = std::min<size_t>(Fields.size(), Limit == 1 ? 1 : 3);
            for (size_t i = 0; i < Cuttable; ++i) ASSERT_EQ(Text(Items[i]), Fields[i]) << i;
            // With no limit ResumeAt stays null; with a limit of one it is set only if a second
            // field remains.
            ASSERT_EQ(Cut.ResumeAt != nullptr, Limit == 1 && Fields.size() > 1);
          }
          At = Lf + 1;
        }
      }
    }
  }
}

}  // namespace
}  // namespace marlow
