#include <gtest/gtest.h>

#include <random>

#include "csv/csvreader.h"
#include "csv/kernel.h"
#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::TTempDir;

// A reader whose file names Columns columns, so that SplitLine has that many items to fill.
class SplitterTest : public ::testing::Test {
 protected:
  void OpenWith(int Columns, char Separator = ',') {
    std::string Header;
    for (int i = 0; i < Columns; ++i)
      Header += (i ? std::string(1, Separator) : "") + "c" + std::to_string(i);
    Reader.SetDialect(Reader.Dialect().WithSeparator(Separator));
    Reader.Open(Dir.Write("h.csv", Header + "\n"), true);
  }
  // The fields of Line as "a|b|c"; a null item shows as "~".
  std::string Split(const std::string& Line, int32_t* Found = nullptr) {
    Copy = Line;
    const int32_t n = Reader.SplitLine(Copy.data(), Copy.data() + Copy.size());
    if (Found) *Found = n;
    std::string Out;
    for (const auto& Item : Reader.Row().Fields) {
      if (!Out.empty() || &Item != &Reader.Row().Fields.front()) Out += '|';
      Out += Item.First == nullptr ? "~" : RawText(Item);
    }
    return Out;
  }

  void CompareWithReference();

  TTempDir Dir;
  TCsvReader Reader;
  std::string Copy;
};

TEST_F(SplitterTest, RowSplitterTable) {
  const struct {
    const char* Line;
    int Columns;
    const char* Fields;
    int32_t Found;
    int32_t Count;
  } Cases[] = {
      {"a,\"b,c\",d", 3, "a|b,c|d", 3, 3},
      {"x,\"y\"", 2, "x|y", 2, 2},
      {"\"p\"\"q\",r", 2, "p\"\"q|r", 2, 2},
      {"a\"b,c", 2, "b,c|~", 1, 1},
      {"", 3, "|~|~", 1, 1},
      {"a,b,", 3, "a|b|~", 2, 2},
      {"a,b,", 2, "a|b", 2, 2},
      {"a,b,c,d", 2, "a|b,c,d", 3, 2},
      {"a,\"b", 2, "a|b", 2, 2},
      {"a,,b", 3, "a||b", 3, 3},
      {"a,\"b\",c", 2, "a|b\",c", 3, 2},  // surplus keeps the last column's quotes
      {"\"a\"b\",c", 2, "a\"b|c", 2, 2},  // a quote not before a separator is text
      {"a,b\",", 2, "a|,", 2, 2},         // a mid-field quote opens quoting too
      {"a,\"b\"\",", 2, "a|b", 2, 2},     // a quote before a final separator is dropped
      {"a,\"", 2, "a|", 2, 2},
      {"\"a,b\"", 1, "a,b", 1, 1},
      {"a,b,c", 1, "a,b,c", 2, 1},
  };
  for (const auto& c : Cases) {
    OpenWith(c.Columns);
    int32_t Found = 0;
    EXPECT_EQ(Split(c.Line, &Found), c.Fields) << "line: " << c.Line;
    EXPECT_EQ(Found, c.Found) << "line: " << c.Line;
    EXPECT_EQ(Reader.Row().Count, c.Count) << "line: " << c.Line;
  }
}

TEST_F(SplitterTest, TabSeparatorKeepsCommasAndSemicolons) {
  OpenWith(3, '\t');
  EXPECT_EQ(Split("a,b\tc;d\t\"e\tf\""), "a,b|c;d|e\tf");
}

TEST_F(SplitterTest, EmptyFieldBetweenSeparatorsIsOneBeforeFirst) {
  OpenWith(3);
  Split("a,,b");
  const TCsvDataItem& Empty = Reader.Row().Fields[1];
  EXPECT_EQ(Empty.Last, Empty.First - 1);
  EXPECT_TRUE(Empty.IsEmpty());
}

std::string Hex(const std::string& Bytes) {
  static const char* Digits = "0123456789abcdef";
  std::string Out;
  for (unsigned char c : Bytes) Out += {Digits[c >> 4], Digits[c & 15], ' '};
  return Out;
}

// Every kernel against the plain loop, on random lines dense in separators and quotes.
TEST_F(SplitterTest, EveryKernelMatchesTheReference) {
  const TKernel* const Before = &Kernel();
  for (const TKernel* K : AvailableKernels()) {
    SCOPED_TRACE(K->Name);
    UseKernel(K->Name);
    CompareWithReference();
  }
  UseKernel(Before->Name);
}

void SplitterTest::CompareWithReference() {
  std::mt19937 Random(1234);
  const char Alphabet[] = {'a', ',', '"', '\t', ' ', '\r', '\0', '\xc3'};
  for (int Columns : {1, 2, 3, 7, 40}) {
    OpenWith(Columns);
    for (int Round = 0; Round < 4000; ++Round) {
      std::string Line(Random() % 90, ' ');
      const unsigned Density = 1 + Random() % 8;
      for (char& c : Line)
        c = Random() % Density == 0 ? Alphabet[1 + Random() % 2] : Alphabet[Random() % 8];
      // Line feeds after the line, which no cut may take for its own.
      std::string Padded = Line + std::string(64, '\n');
      const char* S = Padded.data();
      const char* E = S + Line.size();
      const int32_t Fast = Reader.SplitLine(S, E);
      const TCSVDataRec FastRow = Reader.Row();
      const int32_t Plain = Reader.SplitLineScalar(S, E);
      ASSERT_EQ(Fast, Plain) << "bytes: " << Hex(Line);
      ASSERT_EQ(FastRow.Count, Reader.Row().Count) << "bytes: " << Hex(Line);
      for (size_t f = 0; f < FastRow.Fields.size(); ++f) {
        ASSERT_EQ(FastRow.Fields[f].First, Reader.Row().Fields[f].First)
            << "field " << f << " bytes: " << Hex(Line);
        ASSERT_EQ(FastRow.Fields[f].Last, Reader.Row().Fields[f].Last)
            << "field " << f << " bytes: " << Hex(Line);
      }
    }
  }
}

// The header splitter, through the names Open makes.
TEST(HeaderSplitter, NamesTable) {
  TTempDir Dir;
  const struct {
    const char* Header;
    const char* Names;
  } Cases[] = {
      {"a\"b,c", "a\"b|c"},  // quoting opens only at a field's first byte
      {"\"x\",y", "x|y"},
      {"\"a,b\",c", "a,b|c"},        // a separator inside quotes is text
      {"\"a\"b,c\",d", "a\"b,c|d"},  // closed only where a quote precedes the separator
      {"a,b,", "a|b"},               // a final separator begins no field
      {"a,,c", "a|Column_1|c"},
      {"id,Name,NAME", "id|Name|Column_2"},
      {"x,\"\"", "x|Column_1"},
      {"a,b\"", "a|b"},  // a final quote is dropped
      {"Column_2,a,a", "Column_2|a|Column_2_1"},
      {"Column_1,Column_1_1,Column_1", "Column_1|Column_1_1|Column_2"},
      {"Column_2,Column_2_1,Column_2", "Column_2|Column_2_1|Column_2_2"},
      {"", "Column_0"},
  };
  for (const auto& c : Cases) {
    TCsvReader Reader;
    Reader.Open(Dir.Write("h.csv", std::string(c.Header) + "\r\n1\r\n"), true);
    std::string Names;
    for (int32_t i = 0; i < Reader.ColumnCount(); ++i) {
      Names += (i ? "|" : "") + Reader.Columns().Items(i).Name();
      EXPECT_EQ(Reader.Columns().Items(i).Number(), i + 1) << c.Header;
    }
    EXPECT_EQ(Names, c.Names) << "header: " << c.Header;
    EXPECT_EQ(Reader.Row().Fields.size(), static_cast<size_t>(Reader.ColumnCount())) << c.Header;
  }
}

}  // namespace
}  // namespace marlow
