#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "csv/linecount.h"
#include "csv/walkcursor.h"
#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::TTempDir;

// The lines a walk finds beginning in From..To, the statement the count in place is held to.
int64_t WalkedLines(const TOpenFile& File, int64_t From, int64_t To) {
  TCSVDataRec Row;
  Row.Fields.resize(3);
  TWalkCursor Cursor(Row);
  Cursor.Start(File, From, To, false);
  int64_t Lines = 0;
  while (Cursor.NextLine()) ++Lines;
  return Lines;
}

// The two ways of counting: in place in the mapping, and read into a buffer.
enum class TWay { Mapped, Read };

std::optional<int64_t> CountLines(TWay Way, const TOpenFile& File, int64_t From, int64_t To,
                                  int64_t MaxLineLength) {
  if (Way == TWay::Mapped) return CountLinesMapped(File, From, To, MaxLineLength);
  std::vector<char> Buffer;
  return CountLinesRead(File, From, To, MaxLineLength, Buffer);
}

class LineCount : public ::testing::TestWithParam<TWay> {};

// Files of several pages, so that most of each is mapped and its last, part-filled page is read;
// one longer than a read, so that a line runs across the reads.
std::vector<std::pair<const char*, std::string>> Shapes() {
  std::mt19937 Random(11);
  auto Lines = [&](const std::vector<std::string>& Pieces, size_t Size) {
    std::string Data;
    while (Data.size() < Size) Data += Pieces[Random() % Pieces.size()];
    return Data;
  };
  return {
      {"short lines", Lines({"a,b\n", "1,22,333\n", "x\n"}, 50000)},
      {"CR LF, blank lines", Lines({"a,b\r\n", "\n", "\r\n", "ccc,d\n"}, 50000)},
      {"no last line feed", Lines({"a,b\n", "quite a long line of text\n"}, 40000) + "tail"},
      {"line feeds only", std::string(30000, '\n')},
      {"a line of 70 KiB", "h\n" + std::string(70000, 'w') + "\n" + Lines({"1,2\n"}, 30000)},
      {"no line feed at all", std::string(20000, 'z')},
      {"longer than a read",
       Lines({"a,b\n", "a line of some length,9\n", "x\r\n"}, LineCountReadBytes * 2 + 12345)},
  };
}

TEST_P(LineCount, CountsTheLinesAWalkFinds) {
  TTempDir Dir;
  for (const auto& [Name, Data] : Shapes()) {
    TOpenFile File;
    File.Open(Dir.Write("lines.csv", Data));
    ASSERT_NE(File.Mapped(), nullptr) << Name;
    const auto Size = static_cast<int64_t>(Data.size());
    // Ranges from line starts to line starts, short and long, and to the file's end.
    std::vector<int64_t> Starts{0};
    for (int64_t At = 997; At < Size; At += std::max<int64_t>(4093, Size / 24))
      Starts.push_back(TWalkCursor::LineStartFrom(File, 0, At));
    Starts.push_back(Size);
    for (size_t i = 0; i + 1 < Starts.size(); ++i) {
      for (size_t j : {i + 1, Starts.size() - 1}) {
        const std::optional<int64_t> Counted =
            CountLines(GetParam(), File, Starts[i], Starts[j], 1 << 20);
        ASSERT_TRUE(Counted.has_value()) << Name << " " << Starts[i] << ".." << Starts[j];
        ASSERT_EQ(*Counted, WalkedLines(File, Starts[i], Starts[j]))
            << Name << " " << Starts[i] << ".." << Starts[j];
      }
    }
  }
}

// What the count cannot vouch for it leaves to the walk: a line over the limit (or near it, with
// its CR), a limit below a block, a file cut short since it was opened.
TEST_P(LineCount, LeavesToTheWalkWhatItCannotVouchFor) {
  const TWay Way = GetParam();
  TTempDir Dir;
  const std::string Data =
      std::string(1000, 'a') + "\n" + std::string(100000, 'b') + "\r\n" + std::string(20000, 'c');
  const std::string Name = Dir.Write("long.csv", Data);
  TOpenFile File;
  File.Open(Name);
  const auto Size = static_cast<int64_t>(Data.size());
  EXPECT_EQ(CountLines(Way, File, 0, Size, 200000), 3);
  EXPECT_EQ(CountLines(Way, File, 0, Size, 100000), std::nullopt);  // 100000 and a CR
  EXPECT_EQ(CountLines(Way, File, 1001, Size, 100001), 2);
  EXPECT_EQ(CountLines(Way, File, 100000 + 1003, Size, 19999), std::nullopt);  // below a block
  EXPECT_EQ(CountLines(Way, File, 100000 + 1003, Size, 70000), 1);
  EXPECT_EQ(CountLines(Way, File, 5, 5, 70000), 0);
  ASSERT_EQ(::truncate(Name.c_str(), 90000), 0);
  EXPECT_EQ(CountLines(Way, File, 0, 1001, 200000), 1) << "the lines before the cut are sure";
  EXPECT_EQ(CountLines(Way, File, 0, Size, 200000), std::nullopt);
  EXPECT_EQ(CountLines(Way, File, 1001, Size, 200000), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Ways, LineCount, ::testing::Values(TWay::Mapped, TWay::Read),
                         [](const ::testing::TestParamInfo<TWay>& Info) {
                           return Info.param == TWay::Mapped ? "Mapped" : "Read";
                         });

// A range vouched for as holding a text nowhere: the text anywhere in it, across two reads
// too, leaves the range to the walk; outside it, or nowhere, the lines are counted.
TEST(CountLinesWithout, VouchesOnlyForRangesWithoutTheText) {
  TTempDir Dir;
  const auto Read = static_cast<int64_t>(LineCountReadBytes);
  std::string Data;
  while (Data.size() < LineCountReadBytes * 2 + 5000) Data += "one,two,three\n";
  const auto Size = static_cast<int64_t>(Data.size());
  struct TCase {
    const char* Name;
    int64_t At;  // where NEEDLE is written over the data, -1 nowhere
    int64_t From, To;
    bool Vouched;
  };
  const TCase Cases[] = {
      {"nowhere", -1, 0, Size, true},
      {"at the start", 0, 0, Size, false},
      {"across two reads", Read - 3, 0, Size, false},
      {"ending a read", Read - 6, 0, Size, false},
      {"beginning a read", Read, 0, Size, false},
      {"at the very end", Size - 6, 0, Size, false},
      {"after the range", Read + 100, 0, 14 * 100, true},
  };
  for (const TCase& c : Cases) {
    std::string Bytes = Data;
    if (c.At >= 0) Bytes.replace(static_cast<size_t>(c.At), 6, "NEEDLE");
    TOpenFile File;
    File.Open(Dir.Write("find.csv", Bytes));
    std::vector<char> Buffer;
    const std::optional<int64_t> Lines =
        CountLinesWithout(File, c.From, c.To, 1 << 20, "NEEDLE", Buffer);
    ASSERT_EQ(Lines.has_value(), c.Vouched) << c.Name;
    if (Lines) {
      EXPECT_EQ(*Lines, WalkedLines(File, c.From, c.To)) << c.Name;
    }
  }
  TOpenFile File;
  File.Open(Dir.Write("find.csv", Data));
  std::vector<char> Buffer;
  EXPECT_EQ(CountLinesWithout(File, 0, Size, 1 << 20, "", Buffer), std::nullopt)
      << "the empty text is everywhere";
}

// The search sixteen places at a time answers as memmem does, for texts at every place of random
// bytes from a small alphabet, near misses included, and at the data's very end.
TEST(ContainsText, AnswersAsTheReference) {
  std::mt19937 Random(5);
  for (int Round = 0; Round < 3000; ++Round) {
    std::string Data(Random() % 200, ' ');
    for (char& c : Data) c = "abN\n,"[Random() % 5];
    std::string Needle(1 + Random() % 9, ' ');
    for (char& c : Needle) c = "abN\n,"[Random() % 5];
    if (Random() % 2 && Data.size() >= Needle.size())
      Data.replace(Random() % (Data.size() - Needle.size() + 1), Needle.size(), Needle);
    for (size_t Size : {Data.size(), Data.size() / 2}) {
      ASSERT_EQ(ContainsText(Data.data(), Size, Needle),
                ContainsTextReference(Data.data(), Size, Needle))
          << "[" << Data.substr(0, Size) << "] [" << Needle << "]";
    }
  }
}

}  // namespace
}  // namespace marlow
