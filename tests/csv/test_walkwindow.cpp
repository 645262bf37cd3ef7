#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "csv/csvreader.h"
#include "support/expect.h"
#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::LineText;
using testing::ReferenceLines;
using testing::TTempDir;

// What a walk shows of one row: its line, where the walk stands after it, its fields (a null
// field as "(null)") and their count, and for a row it completed, the same again after that.
struct TWalked {
  std::string Line;
  int64_t Position;
  std::vector<std::string> Fields;
  bool operator==(const TWalked&) const = default;
};

std::vector<std::string> FieldTexts(const TCsvReader& Reader) {
  std::vector<std::string> Texts;
  for (const TCsvDataItem& Item : Reader.Row().Fields)
    Texts.push_back(Item.First == nullptr ? "(null)" : std::string(RawView(Item)));
  Texts.push_back(std::to_string(Reader.Row().Count));
  return Texts;
}

std::vector<TWalked> Walk(TCsvReader& Reader, size_t Window, int32_t Limit) {
  Reader.SetWalkWindow(Window);
  Reader.SetSplitLimit(Limit);
  Reader.Rewind();
  std::vector<TWalked> Rows;
  for (int Row = 0; Reader.NextRow(); ++Row) {
    TWalked W{LineText(Reader.CurLine()), Reader.WalkPosition(), FieldTexts(Reader)};
    // Every other row is completed, as a filter would.
    if (Limit > 0 && Row % 2 == 0) {
      Reader.CompleteRow();
      for (const std::string& Text : FieldTexts(Reader)) W.Fields.push_back(Text);
    }
    Rows.push_back(std::move(W));
  }
  return Rows;
}

// Mapped stretches of every size give the rows that reading into the buffer gives: lines that
// cross a window's end or a page's, lines longer than a window, quotes, CR LF and a last line
// without a line feed.
TEST(WalkWindow, MappedWalkMatchesTheReadWalk) {
  TTempDir Dir;
  std::mt19937 Random(7);
  std::string Data = "a,b,c,d\n";
  const std::string Pieces[] = {"x",  ",",  "\"q,\"\"\"",         "\r\n",
                                "\n", "\"", std::string(1, '\0'), "yy"};
  while (Data.size() < 150000) {
    const unsigned Pick = Random() % 100;
    if (Pick == 0)
      Data += std::string(9000 + Random() % 12000, 'L') + "\n";  // longer than the small windows
    else
      Data += std::string(Random() % 40, 'v') + Pieces[Pick % 8];
  }
  Data += "last,line";
  const std::string Name = Dir.Write("w.csv", Data);
  TCsvReader Reader;
  Reader.Open(Name, true);
  for (int32_t Limit : {0, 2}) {
    const std::vector<TWalked> Read = Walk(Reader, 0, Limit);
    ASSERT_EQ(Read.back().Line, "last,line");
    for (size_t Window : {size_t{4096}, size_t{8192}, size_t{20000}, DefaultWalkWindow}) {
      const std::vector<TWalked> Mapped = Walk(Reader, Window, Limit);
      ASSERT_EQ(Mapped.size(), Read.size()) << "window " << Window << " limit " << Limit;
      for (size_t r = 0; r < Read.size(); ++r)
        ASSERT_EQ(Mapped[r], Read[r]) << "window " << Window << " limit " << Limit << " row " << r;
    }
  }
}

class WindowCut : public ::testing::Test {
 protected:
  // Lines of 100 bytes, "0000042,xxx...": the header and then Lines of them.
  void Make(int Lines) {
    Data = "id,text\n";
    for (int i = 0; i < Lines; ++i) {
      std::string Id = std::to_string(i);
      Data += std::string(7 - Id.size(), '0') + Id + "," + std::string(91, 'x') + "\n";
    }
    Name = Dir.Write("cut.csv", Data);
    Reader.Open(Name, true);
    Reader.SetWalkWindow(65536);
    Reader.Rewind();
  }
  void CutAt(int64_t Size) { ASSERT_EQ(::truncate(Name.c_str(), Size), 0); }

  TTempDir Dir;
  std::string Data;
  std::string Name;
  TCsvReader Reader;
};

// Cut short ahead of the walk: the walk hands on whole rows only, then fails where the file now
// ends, never as if it had reached the end; no SIGBUS.
TEST_F(WindowCut, AheadOfTheWalkFailsItWhereTheFileEnds) {
  Make(2600);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(Reader.NextRow());
  const int64_t Size = 150000 + 37;
  CutAt(Size);
  std::vector<std::string> Lines;
  EXPECT_EQ(testing::MessageOf([&] {
              while (Reader.NextRow()) Lines.push_back(LineText(Reader.CurLine()));
            }),
            "Unable to read file \"" + Name + "\": the file was cut short while it was being read");
  std::vector<std::string> Expected =
      ReferenceLines(std::string_view(Data).substr(0, static_cast<size_t>(Size)));
  Expected.erase(Expected.begin(), Expected.begin() + 11);  // the header and the rows walked
  Expected.pop_back();                                      // the line the cut goes through
  ASSERT_LE(Lines.size(), Expected.size());
  EXPECT_EQ(Lines, std::vector<std::string>(Expected.begin(), Expected.begin() + Lines.size()));
}

// Cut inside the row in hand, after it was scanned: its bytes are not to be trusted, so the walk
// fails rather than hand on what read as zeros, and a new walk reads what is left.
TEST_F(WindowCut, UnderTheCurrentRowFailsTheWalk) {
  Make(200);
  Reader.SetSplitLimit(1);
  // Row 40 spans the boundary of the second page.
  for (int i = 0; i <= 40; ++i) ASSERT_TRUE(Reader.NextRow());
  ASSERT_EQ(Reader.WalkPosition(), 8 + 41 * 100);
  CutAt(8 + 40 * 100 + 1);
  Reader.CompleteRow();
  EXPECT_EQ(testing::MessageOf([&] { Reader.NextRow(); }),
            "Unable to read file \"" + Name + "\": the file was cut short while it was being read");
  // A walk begun afresh fails too: the file no longer has the size it was opened with.
  Reader.SetSplitLimit(0);
  EXPECT_EQ(testing::MessageOf([&] { testing::WalkedLines(Reader); }),
            "Unable to read file \"" + Name + "\": the file was cut short while it was being read");
}

// A SIGBUS that no window of ours caused ends the process as it would have without us.
TEST(WalkWindowDeathTest, OtherBusErrorsStillEndTheProcess) {
  TTempDir Dir;
  const std::string Name = Dir.Write("b.csv", std::string(20000, 'b') + "\n");
  EXPECT_DEATH(
      {
        TCsvReader Reader;
        Reader.Open(Name, false);
        Reader.Rewind();
        Reader.NextRow();  // maps a window: the handler is in place
        std::raise(SIGBUS);
      },
      "");
}

}  // namespace
}  // namespace marlow
