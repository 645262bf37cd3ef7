// Choosing a file's separator from its first lines: (sample, whole file?, wanted, chosen).

#include <gtest/gtest.h>

#include <string>

#include "csv/exception.h"
#include "engine/separator.h"
#include "support/expect.h"
#include "support/iconvtext.h"
#include "support/tempdir.h"
#include "support/zstdtext.h"

namespace marlow {
namespace {

// AtEnd says that Sample reaches the end of the file, so a last line without a line break is whole
// and counts; otherwise it may be cut and is left out. Wanted is also the answer when no separator
// fits better.
struct TChoiceCase {
  const char* What;
  std::string Sample;
  bool AtEnd;
  char Wanted;
  char Chosen;
};

// The header sets the count, and more than half of the lines after it must share it: two of three
// are enough, one of two is not. In "a,b;c" followed by "1,2;3", "4;5" and "6;7" the comma holds
// on one line and the semicolon on three, so the semicolon beats the wanted comma; on equal lines
// the wanted one stays.
const TChoiceCase ChoiceCases[] = {
    {"semicolons in a .csv", "a;b;c\n1;2;3\n4;5;6\n", true, ',', ';'},
    {"tabs", "a\tb\n1\t2\n", true, ',', '\t'},
    {"pipes", "a|b\r\n1|2\r\n", true, ',', '|'},
    {"commas in a .txt", "a,b\n1,2\n", true, '\t', ','},
    {"the wanted one fits", "a,b\n1,2\n", true, ',', ','},
    {"the wanted one cuts one line only", "a;b\n1,2\n", true, ',', ','},
    {"no steady count", "a;b\n1;2;3\n", true, ',', ','},
    {"one column throughout", "Name\nAnn\nBob\n", true, ',', ','},
    {"the first steady one in their order", "a;b|c\n1;2|3\n", true, '\t', ';'},
    {"a separator in quotes is text", "\"a;b\";c\n\"1;2\";3\n", true, ',', ';'},
    {"quoted semicolons make no columns", "\"a;b\"\n\"1;2\"\n", true, ',', ','},
    {"a quoted line break stays in its record", "a;\"b\nc\"\n1;2\n", true, ',', ';'},
    {"blank lines left out", "a;b\n\n1;2\n\r\n", true, ',', ';'},
    {"the last line counts in a whole file", "a;b\n1;2;3", true, ',', ','},
    {"a cut last line does not count", "a;b\n1;2\n3;4;5", false, ',', ';'},
    {"empty", "", true, ',', ','},
    {"no whole line", "a;b;c", false, ',', ','},
    {"a single line", "a;b", true, ',', ';'},
    {"decimal commas", "name;city;amount\nAnna;Paris;1,5\n", true, ',', ';'},
    {"decimal commas on every line", "a;b\n1,5;2\n3,5;4,25\n", true, ',', ';'},
    {"the header's count on most lines", "a;b\n1;2\n3;4\nx\n", true, ',', ';'},
    {"on half the lines only", "a;b\n1;2\nx\n", true, ',', ','},
    {"commas cut the header only", "a,b;c\n1;2\n3;4\n", true, ',', ';'},
    {"the wanted one on fewer lines", "a,b;c\n1,2;3\n4;5\n6;7\n", true, ',', ';'},
    {"the wanted one wins a tie", "a;b,c\n1;2,3\n", true, ',', ','},
};

TEST(Separator, ChosenFromTheFirstLines) {
  for (const TChoiceCase& Case : ChoiceCases) {
    EXPECT_EQ(ChooseSeparator(Case.Sample, Case.AtEnd, Case.Wanted), Case.Chosen) << Case.What;
  }
}

TEST(Separator, OnlyTheFirstLinesAreRead) {
  std::string Sample = "a;b\n";
  for (int i = 0; i < SeparatorSampleLines - 1; ++i) Sample += "1;2\n";
  EXPECT_EQ(ChooseSeparator(Sample + "x\n", true, ','), ';');
  // The header and its one-column lines fill the limit, and Sample follows beyond it. If those
  // lines were read too, semicolons would hold on just over half of the lines and win, so the
  // comma shows that reading stopped.
  std::string OneColumn = "a;b\n";
  for (int i = 0; i < SeparatorSampleLines - 1; ++i) OneColumn += "x\n";
  EXPECT_EQ(ChooseSeparator(OneColumn + Sample, true, ','), ',');
}

TEST(Separator, DetectedFromTheFile) {
  testing::TTempDir Dir;
  EXPECT_EQ(DetectSeparator(Dir.Write("semi.csv", "a;b\n1;2\n"), ','), ';');
  // A first line longer than the sample: nothing whole to go by.
  EXPECT_EQ(
      DetectSeparator(Dir.Write("long.csv", std::string(SeparatorSampleBytes, ';') + "\n"), ','),
      ',');
  // A file that cannot be opened raises an error with its path and does not fall back to the
  // wanted separator.
  EXPECT_EQ(testing::MessageOf([&] { DetectSeparator(Dir.File("none.csv"), ','); }),
            "Unable to open file \"" + Dir.File("none.csv") + "\": No such file or directory");
}

// The sample is the text the reader will see: a character whose UTF-16 bytes hold two ';' does
// not count as separators, and compressed bytes are decompressed first.
TEST(Separator, DetectedFromTheTextNotItsBytes) {
  testing::TTempDir Dir;
  // The three bytes E3 AC BB are U+3B3B, which in UTF-16 is 3B 3B, two semicolon bytes. Counted by
  // bytes, each later line would have three against the header's one.
  const std::string Text = "a;b\n\xE3\xAC\xBB;x\n\xE3\xAC\xBB;y\n";
  // The first case starts with the byte order mark FF FE; the second has none, so "auto" must
  // recognise UTF-16 from the content; the third is told its encoding.
  const struct {
    const char* Name;
    std::string Bytes;
    const char* Encoding;
  } Cases[] = {
      {"marked.csv", "\xFF\xFE" + testing::Iconv(Text, "UTF-16LE"), "auto"},
      {"unmarked.csv", testing::Iconv(Text, "UTF-16LE"), "auto"},
      {"named.csv", testing::Iconv(Text, "UTF-16BE"), "UTF-16BE"},
      {"text.csv.zst", testing::ZstdFrame(Text, {}), "auto"},
  };
  for (const auto& c : Cases)
    EXPECT_EQ(DetectSeparator(Dir.Write(c.Name, c.Bytes), ',', c.Encoding), ';') << c.Name;
}

// A character without a word of its own is named by itself.
TEST(Separator, Names) {
  EXPECT_EQ(SeparatorName(','), "comma");
  EXPECT_EQ(SeparatorName(';'), "semicolon");
  EXPECT_EQ(SeparatorName('\t'), "tab");
  EXPECT_EQ(SeparatorName('|'), "pipe");
  EXPECT_EQ(SeparatorName('#'), "#");
}

}  // namespace
}  // namespace marlow
