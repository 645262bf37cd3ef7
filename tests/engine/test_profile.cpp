/*
 * Checks column profiles against a second, much simpler computation. A fixture's text is written
 * to a temporary file and profiled by the engine on a chosen number of threads and range size,
 * while PlainRecords cuts the same text into fields and ExpectPlainFigures recounts each column
 * and compares. Describe condenses type, misfits and extremes into one string for expectations
 * written by hand. Further tests cover filters, files without rows, large inputs, estimates and
 * histograms; the last two drive the sketch classes directly, without an engine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "engine/csvengine.h"
#include "engine/sketches.h"
#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::TTempDir;

// The records of Text as plain code reads them: under the default rules lines cut at every
// comma (the fixtures hold no quotes then), under standard quoting a quoted field runs to its
// closing quote with "" one quote. A line break ends a record; a CR before it is dropped.
std::vector<std::vector<std::string>> PlainRecords(const std::string& Text, bool Standard) {
  // Fields always holds at least one string, so Fields.back() is valid throughout. Quoted means
  // inside a quoted field, AtStart that no character of the current field has been seen yet.
  std::vector<std::vector<std::string>> Records;
  std::vector<std::string> Fields(1);
  bool Quoted = false, AtStart = true;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (Standard && Quoted) {
      // The doubled quote has to be tested before the single one: in "q""r" the pair adds one
      // quote and the extra ++i steps over its second half, giving q"r, where a lone quote would
      // end the field.
      if (c == '"' && i + 1 < Text.size() && Text[i + 1] == '"') {
        Fields.back() += '"';
        ++i;
      } else if (c == '"') {
        Quoted = false;
      } else {
        Fields.back() += c;
      }
      // Inside quotes commas and line breaks are text, so the separator tests below must not see
      // them.
      continue;
    }
    // A quote opens a field only as its first character; later in an unquoted field it is kept as
    // text.
    if (Standard && c == '"' && AtStart) {
      Quoted = true;
      AtStart = false;
      continue;
    }
    AtStart = false;
    if (c == ',') {
      Fields.emplace_back();
      AtStart = true;
    } else if (c == '\n') {
      if (!Fields.back().empty() && Fields.back().back() == '\r') Fields.back().pop_back();
      Records.push_back(Fields);
      Fields.assign(1, "");
      AtStart = true;
    } else {
      Fields.back() += c;
    }
  }
  // Text without a final line break leaves its last record in Fields. After a final line break
  // Fields is a single empty string and adds nothing, whereas a blank line in the middle was
  // already stored above as a record of one empty field, and so counts as a row.
  if (Fields.size() > 1 || !Fields[0].empty()) Records.push_back(Fields);
  return Records;
}

// Counts UTF-8 characters by leaving out continuation bytes, those of the form 10xxxxxx:
// "\xc3\x89mile" has six bytes but five characters.
int64_t Characters(const std::string& Text) {
  int64_t n = 0;
  for (const char c : Text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The pattern must match the whole text, which keeps out "nan" and "inf" that strtod alone would
// accept. "1e999" has the right form but becomes infinity, so the last test turns it down; Value
// has been written by then and is to be used only on true.
bool PlainNumber(const std::string& Text, double& Value) {
  static const std::regex Form(R"([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)");
  if (!std::regex_match(Text, Form)) return false;
  Value = std::strtod(Text.c_str(), nullptr);
  return std::isfinite(Value);
}

// The figures of column Column of Records (the header first) by plain counting, checked
// against the profile's.
void ExpectPlainFigures(const std::vector<std::vector<std::string>>& Records, size_t Column,
                        const TColumnProfile& Got, const std::string& Case) {
  SCOPED_TRACE(Case + ", column " + Got.Name);
  int64_t Rows = 0, Empty = 0, Shortest = INT64_MAX, Longest = 0, Lengths = 0;
  std::map<std::string, int64_t> Counts;
  std::vector<double> Numbers;
  for (size_t r = 1; r < Records.size(); ++r) {
    ++Rows;
    // A record shorter than the header counts as empty in the columns it lacks, so a blank line
    // adds one empty cell to every column.
    const std::string Cell = Column < Records[r].size() ? Records[r][Column] : "";
    if (Cell.empty()) {
      ++Empty;
      continue;
    }
    ++Counts[Cell];
    Shortest = std::min(Shortest, Characters(Cell));
    Longest = std::max(Longest, Characters(Cell));
    Lengths += Characters(Cell);
    double Value;
    if (PlainNumber(Cell, Value)) Numbers.push_back(Value);
  }
  EXPECT_EQ(Got.Rows, Rows);
  EXPECT_EQ(Got.Empty, Empty);
  EXPECT_EQ(Got.Distinct, static_cast<int64_t>(Counts.size()));
  EXPECT_FALSE(Got.DistinctEstimated);
  // With no filled cell Shortest is still INT64_MAX and the mean would divide by zero, so lengths
  // are compared only when there is one.
  if (Rows > Empty) {
    EXPECT_EQ(Got.Shortest, Shortest);
    EXPECT_EQ(Got.Longest, Longest);
    EXPECT_DOUBLE_EQ(Got.MeanLength,
                     static_cast<double>(Lengths) / static_cast<double>(Rows - Empty));
  }
  // The map yields values in byte order and the stable sort keeps that order among equal counts,
  // so ties in Top are expected in byte order too.
  std::vector<std::pair<std::string, int64_t>> Top(Counts.begin(), Counts.end());
  std::stable_sort(Top.begin(), Top.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  Top.resize(std::min<size_t>(Top.size(), 10));
  ASSERT_EQ(Got.Top.size(), Top.size());
  for (size_t i = 0; i < Top.size(); ++i) {
    EXPECT_EQ(Got.Top[i].Value, Top[i].first);
    EXPECT_EQ(Got.Top[i].Count, Top[i].second);
    // These inputs are small enough for exact counting, hence the upper bound must equal the count
    // itself.
    EXPECT_EQ(Got.Top[i].Upper, Top[i].second);
  }
  // Numbers is gathered for text columns as well, where a stray "1" may parse, but it is compared
  // only for numeric types.
  if (Got.Type == TProfileType::Integer || Got.Type == TProfileType::Decimal) {
    double Sum = 0;
    for (const double x : Numbers) Sum += x;
    const double Mean = Numbers.empty() ? 0 : Sum / static_cast<double>(Numbers.size());
    double Squares = 0;
    for (const double x : Numbers) Squares += (x - Mean) * (x - Mean);
    EXPECT_EQ(Got.Numbers, static_cast<int64_t>(Numbers.size()));
    // Floating-point sums depend on the order of addition, which changes with the ranges, so the
    // tolerance is relative for values above 1 and absolute below.
    EXPECT_NEAR(Got.Sum, Sum, 1e-9 * std::max(1.0, std::fabs(Sum)));
    EXPECT_NEAR(Got.Mean, Mean, 1e-9 * std::max(1.0, std::fabs(Mean)));
    // The sample deviation divides by n - 1 and so needs two numbers.
    if (Numbers.size() > 1) {
      EXPECT_NEAR(Got.StdDev, std::sqrt(Squares / static_cast<double>(Numbers.size() - 1)),
                  1e-9 * std::max(1.0, Got.StdDev));
    }
    // Every number must fall in exactly one bin, the largest included.
    int64_t Binned = 0;
    for (const THistogramBin& b : Got.Histogram) Binned += b.Count;
    EXPECT_EQ(Binned, static_cast<int64_t>(Numbers.size()));
  }
}

struct TFixture {
  const char* Name;
  std::string Text;
  bool Standard;
  // Type and minimum..maximum of each column, as the profile names them.
  std::vector<std::string> Expected;
};

// Gives "integer 1 7..41" for an integer column with one misfit, and puts the order after a slash
// for dates, as in "date/day/month/year 0 2024-01-31..2024-08-15".
std::string Describe(const TColumnProfile& c) {
  std::string Type = ProfileTypeName(c.Type);
  if (c.Type == TProfileType::Date || c.Type == TProfileType::DateTime)
    Type += std::string("/") + DateOrderName(c.Order);
  return Type + " " + std::to_string(c.Misfits) + " " + c.Minimum + ".." + c.Maximum;
}

// The settings are made before OpenFile so that the file is opened under them. A filter is applied
// only if its text is not empty.
TProfile ProfileOf(const TTempDir& Dir, const TFixture& F, int Threads, int64_t RangeBytes,
                   const std::string& Filter = "") {
  TCSVEngine Engine;
  Engine.SetThreads(Threads);
  Engine.SetWalkRangeBytes(RangeBytes);
  Engine.SetStandardQuoting(F.Standard);
  Engine.SetIndexOnOpen(false);
  Engine.OpenFile(Dir.Write("f.csv", F.Text), true, TCSVEngine::DefaultPageSize);
  if (!Filter.empty()) {
    Engine.SetFilterText(Filter);
    Engine.SetFilterEnabled(true);
  }
  return Engine.ProfileColumns({});
}

TEST(Profile, FiguresMatchPlainCountingOnAnyThreads) {
  // Some expectations need working out. "abc" among ages is one misfit and does not change the
  // type. Plain dates beside a date-time read as midnight. Text compares by bytes, so YES comes
  // before yes and the accented name after the ASCII ones. Where each date fits both orders, day
  // first wins: 01/02/2024 is 1 February. 01:00+01:00 is midnight UTC. Integers past 64 bits show
  // the rounding of a double.
  const TFixture Fixtures[] = {
      {"mixed columns",
       "Name,City,Age,Amount,When,Flag,Blank\n"
       "Ann,Paris,34,1.5,2024-01-05,yes,\n"
       "Bob,Lyon,28,2,2024-02-05,no,\n"
       "Cy,Paris,41,,2023-12-31,yes,\n"
       "\n"
       "Di,Oslo,abc,-3.25,2024-05-05,no,\n"
       "\xc3\x89mile,Paris,7,1e3,2024-05-06T10:30:00,YES,\n",
       false,
       {"text 0 Ann..\xc3\x89mile", "text 0 Lyon..Paris", "integer 1 7..41",
        "decimal 0 -3.25..1000", "date-time/ISO 8601 0 2023-12-31 00:00:00..2024-05-06 10:30:00",
        "boolean 0 YES..yes", "empty 0 .."}},
      {"standard quoting",
       "a,b,c\r\n"
       "\"x,1\",\"line\nbreak\",5\r\n"
       "\"q\"\"r\",2,6\r\n"
       "plain,\"\",7\r\n",
       true,
       {"text 0 plain..x,1", "text 0 2..line\nbreak", "integer 0 5..7"}},
      {"dates in each order",
       "dmy,mdy,ambiguous,dot,when\n"
       "31/01/2024,01/31/2024,05/06/2024,31.12.1999,2024-02-29 23:59:59.5\n"
       "1/2/2024,12/25/2023,07/08/2024,1.1.2000,2024-03-01T00:00Z\n"
       "15/08/2024,2/3/2024,01/02/2024,29.02.2000,2024-03-01T01:00+01:00\n",
       false,
       {"date/day/month/year 0 2024-01-31..2024-08-15",
        "date/month/day/year 0 2023-12-25..2024-02-03",
        "date/day/month/year 0 2024-02-01..2024-08-07",
        "date/day/month/year 0 1999-12-31..2000-02-29",
        "date-time/ISO 8601 0 2024-02-29 23:59:59.500..2024-03-01 00:00:00"}},
      {"bad input",
       "nan,big,huge,mixed\n"
       "NaN,12345678901234567890123,1e999,1\n"
       "inf,-98765432109876543210,2,x\n"
       "-Infinity,5,3,2024-01-01\n"
       "nan,0,4,true\n",
       false,
       {"text 0 -Infinity..nan", "integer 0 -98765432109876543488..1.2345678901234568e+22",
        "integer 1 2..4", "text 0 1..x"}},
  };
  TTempDir Dir;
  for (const TFixture& F : Fixtures) {
    const auto Records = PlainRecords(F.Text, F.Standard);
    // One range larger than any fixture on one thread, then ranges of 16 bytes on four, whose
    // edges fall inside rows and quoted fields; both must give the same figures.
    for (const auto& [Threads, Range] : {std::pair{1, int64_t{1} << 20}, {4, int64_t{16}}}) {
      const TProfile Profile = ProfileOf(Dir, F, Threads, Range);
      const std::string Case = std::string(F.Name) + " on " + std::to_string(Threads) + " threads";
      // Stops here on a wrong count, since the loop below indexes Columns by the expected size.
      ASSERT_EQ(Profile.Columns.size(), F.Expected.size()) << Case;
      EXPECT_EQ(Profile.Rows, static_cast<int64_t>(Records.size() - 1)) << Case;
      for (size_t c = 0; c < F.Expected.size(); ++c) {
        EXPECT_EQ(Describe(Profile.Columns[c]), F.Expected[c]) << Case;
        ExpectPlainFigures(Records, c, Profile.Columns[c], Case);
      }
    }
  }
}

TEST(Profile, CountsOnlyTheRowsThatPassTheFilter) {
  const TFixture F{
      "filtered", "City,Age\nParis,30\nOslo,40\nParis,50\nRome,\nParis,abc\n", false, {}};
  TTempDir Dir;
  const TProfile Profile = ProfileOf(Dir, F, 3, 8, "City = \"Paris\"");
  EXPECT_TRUE(Profile.Filtered);
  EXPECT_EQ(Profile.Rows, 3);
  const TColumnProfile& Age = Profile.Columns[1];
  EXPECT_EQ(Describe(Age), "integer 1 30..50");
  // Oslo's 40 would leave the mean of 30 and 50 at 40, so it is this count that shows its row was
  // kept out.
  EXPECT_EQ(Age.Numbers, 2);
  EXPECT_DOUBLE_EQ(Age.Mean, 40);
  ASSERT_EQ(Profile.Columns[0].Top.size(), 1u);
  EXPECT_EQ(Profile.Columns[0].Top[0].Count, 3);
}

// A header with and without its line end: neither leaves a data row.
TEST(Profile, ANoDataFileGivesZeros) {
  TTempDir Dir;
  for (const char* Text : {"a,b\n", "a,b"}) {
    const TProfile Profile = ProfileOf(Dir, {"header only", Text, false, {}}, 4, 16);
    EXPECT_EQ(Profile.Rows, 0);
    ASSERT_EQ(Profile.Columns.size(), 2u);
    for (const TColumnProfile& c : Profile.Columns) {
      EXPECT_EQ(Describe(c), "empty 0 ..");
      EXPECT_EQ(c.Distinct, 0);
      EXPECT_TRUE(c.Top.empty());
      EXPECT_TRUE(c.Histogram.empty());
    }
  }
}

TEST(Profile, TenMegabyteCellsAndTwoThousandColumns) {
  TTempDir Dir;
  const std::string Big(10 << 20, 'x');
  // The second cell differs from the others only by a final "y" after ten megabytes, so finding
  // two distinct values takes the whole cell, not just the shortened text kept for Top.
  std::string Text = "id,cell\n1," + Big + "\n2," + Big + "y\n3," + Big + "\n";
  TProfile Profile = ProfileOf(Dir, {"big", Text, false, {}}, 2, 1 << 20);
  const TColumnProfile& Cell = Profile.Columns[1];
  EXPECT_EQ(Cell.Distinct, 2);
  EXPECT_EQ(Cell.Longest, (10 << 20) + 1);
  ASSERT_FALSE(Cell.Top.empty());
  EXPECT_EQ(Cell.Top[0].Count, 2);
  EXPECT_TRUE(Cell.Top[0].Cut);
  EXPECT_EQ(Cell.Top[0].Value.size(), TValueTable::TextLimit);

  std::string Wide;
  for (int c = 0; c < 2000; ++c) Wide += (c ? ",c" : "c") + std::to_string(c);
  Wide += '\n';
  for (int r = 0; r < 50; ++r) {
    // Column c holds r * c mod 7. 1999 leaves 4 when divided by 7, so fifty rows run through all
    // seven remainders, while column 0 is always 0.
    for (int c = 0; c < 2000; ++c) Wide += (c ? "," : "") + std::to_string(r * c % 7);
    Wide += '\n';
  }
  // Replaces the columns that Cell refers to, so Cell must not be read from here on.
  Profile = ProfileOf(Dir, {"wide", Wide, false, {}}, 4, 4096);
  ASSERT_EQ(Profile.Columns.size(), 2000u);
  EXPECT_EQ(Profile.Columns[1999].Distinct, 7);
  EXPECT_EQ(Profile.Columns[0].Distinct, 1);
  EXPECT_EQ(Describe(Profile.Columns[3]), "integer 0 0..6");
}

TEST(Profile, AMillionDistinctValuesAreEstimatedWithinTheirError) {
  // A million different values and one that comes back every tenth row, past the exact cap.
  std::string Text = "v\n";
  constexpr int64_t Distinct = 1000000;
  for (int64_t i = 0; i < Distinct; ++i) {
    // 7919 shares no factor with 1000000, so the products modulo Distinct visit each value exactly
    // once, in scattered order.
    Text += "v" + std::to_string(i * 7919 % Distinct) + "\n";
    // Adds 100000 rows of one more value, hence Distinct + 1 in the estimate below.
    if (i % 10 == 0) Text += "hot\n";
  }
  TTempDir Dir;
  const TProfile Profile = ProfileOf(Dir, {"million", Text, false, {}}, 4, 1 << 18);
  const TColumnProfile& c = Profile.Columns[0];
  EXPECT_TRUE(c.DistinctEstimated);
  EXPECT_GT(c.DistinctError, 0);
  // The hash key is drawn anew in each process, so the estimate differs from run to run: five
  // standard errors (about 4% here) fail by chance about once in two million runs, where three
  // failed about once in four hundred.
  EXPECT_NEAR(static_cast<double>(c.Distinct), Distinct + 1.0,
              5 * c.DistinctError * (Distinct + 1.0));
  EXPECT_TRUE(c.TopBounded);
  ASSERT_FALSE(c.Top.empty());
  EXPECT_EQ(c.Top[0].Value, "hot");
  // Count and Upper need not be exact here, but must enclose the true 100000.
  EXPECT_LE(c.Top[0].Count, Distinct / 10);
  EXPECT_GE(c.Top[0].Upper, Distinct / 10);
}

TEST(Profile, HistogramsHaveWholeBinsOverTheRange) {
  std::string Text = "n,d,x\n";
  for (int i = 1; i <= 1000; ++i)
    Text += std::to_string(i % 97) + ",2024-01-" + (i % 28 < 9 ? "0" : "") +
            std::to_string(i % 28 + 1) + "," + std::to_string(i / 8.0) + "\n";
  TTempDir Dir;
  const TProfile Profile = ProfileOf(Dir, {"histogram", Text, false, {}}, 4, 256);
  for (const TColumnProfile& c : Profile.Columns) {
    SCOPED_TRACE(c.Name);
    ASSERT_FALSE(c.Histogram.empty());
    EXPECT_LE(c.Histogram.size(), 50u);
    int64_t Total = 0;
    const double Width = c.Histogram[0].To - c.Histogram[0].From;
    for (const THistogramBin& b : c.Histogram) {
      Total += b.Count;
      EXPECT_DOUBLE_EQ(b.To - b.From, Width);
    }
    EXPECT_EQ(Total, 1000);
  }
  // 0..96 in whole bins; days 1..28 one a bin; 0.125..125 in 20 to 50 bins.
  EXPECT_EQ(Profile.Columns[0].Histogram.size(), 49u);
  // The 97 values 0..96 taken two to a bin make 49 bins, the last holding only 96.
  EXPECT_EQ(Profile.Columns[0].Histogram[0].From, 0);
  EXPECT_EQ(Profile.Columns[1].Histogram.size(), 28u);
  EXPECT_GE(Profile.Columns[2].Histogram.size(), 20u);
}

TEST(Sketches, HistogramMergesToTheSameBinsInAnyOrder) {
  // The fixed seed repeats the same values in each run. Dividing whole numbers by 128 is exact in
  // a double, so no rounding enters the input.
  std::mt19937 Random(7);
  std::vector<double> Values;
  for (int i = 0; i < 5000; ++i)
    Values.push_back(std::ldexp(static_cast<double>(Random() % 100000) - 30000, -7));
  TFineHistogram All(256);
  for (const double x : Values) All.Add(x);
  TFineHistogram Parts[3] = {TFineHistogram(256), TFineHistogram(256), TFineHistogram(256)};
  for (size_t i = 0; i < Values.size(); ++i) Parts[Random() % 3].Add(Values[i]);
  TFineHistogram Merged(256);
  Merged.Merge(Parts[2]);
  Merged.Merge(Parts[0]);
  Merged.Merge(Parts[1]);
  auto Same = [](const std::vector<THistogramBin>& a, const std::vector<THistogramBin>& b) {
    // Edges are compared exactly, not within a tolerance: merging must give the very same bins.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].From != b[i].From || a[i].To != b[i].To || a[i].Count != b[i].Count) return false;
    return true;
  };
  EXPECT_TRUE(Same(All.Bins(40, false), Merged.Bins(40, false)));
  EXPECT_EQ(Merged.Total(), 5000);
}

TEST(Sketches, ShrinkKeepsLowerBoundsAndSaysTheError) {
  TValueTable Table;
  std::map<std::string, int64_t> Truth;
  std::mt19937 Random(3);
  int64_t Error = 0;
  for (int i = 0; i < 20000; ++i) {
    // A few heavy values among many light ones.
    const std::string v = Random() % 4 == 0 ? "h" + std::to_string(Random() % 5)
                                            : "l" + std::to_string(Random() % 5000);
    ++Truth[v];
    Table.Add(CellHash(v), v, 1);
    // Each Shrink returns how much a value's count may have lost by it; the sum bounds the loss
    // over the whole run.
    if (Table.Size() >= 200) Error += Table.Shrink(100);
  }
  EXPECT_GT(Error, 0);
  for (const TValueEntry& e : Table.Entries()) {
    if (e.Count == 0) continue;
    // A text that was never added would be created here with 0, and the next check would then fail
    // for any positive count.
    const int64_t True = Truth[std::string(Table.Text(e))];
    EXPECT_LE(e.Count, True);
    EXPECT_GE(e.Count + Error, True);
  }
}

}  // namespace
}  // namespace marlow
