#pragma once
// The column profile: in one walk on all cores, what each column holds (its type, empty cells,
// distinct values, range, sum, mean and spread, lengths, most frequent values and a histogram).
// Every worker counts into figures of its own, merged when the walk ends; the values of a column
// go into one table shared by the workers, up to a cap, past which sketches take over: distinct
// values from HyperLogLog and the frequent values from Misra-Gries summaries, marked as bounds.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "csv/openfile.h"
#include "engine/profiletypes.h"
#include "engine/sketches.h"

namespace marlow {

class TWalkContext;

enum class TProfileType { Empty, Boolean, Integer, Decimal, Date, DateTime, Text };

// "empty", "boolean", "integer", "decimal", "date", "date-time", "text".
const char* ProfileTypeName(TProfileType Type);
// "ISO 8601", "day/month/year", "month/day/year".
const char* DateOrderName(TDateOrder Order);

// One of the most frequent values. Exact counts have Upper == Count; a bound says the value
// occurs at least Count and at most Upper times.
struct TValueCount {
  std::string Value;  // its first TValueTable::TextLimit bytes
  bool Cut = false;   // the value is longer than Value
  int64_t Count = 0;
  int64_t Upper = 0;
};

struct TColumnProfile {
  int32_t Column = 0;  // from 0, in the file
  std::string Name;
  TProfileType Type = TProfileType::Empty;
  TDateOrder Order = TDateOrder::Iso;  // for Date and DateTime
  int64_t Misfits = 0;                 // non-empty cells that do not read as Type
  int64_t Rows = 0;
  int64_t Empty = 0;  // empty cells, a missing field of a short row among them
  int64_t Distinct = 0;
  bool DistinctEstimated = false;
  double DistinctError = 0;  // relative standard error of an estimate
  // Minimum and maximum as Type reads them: numbers, dates (ISO 8601), else text (byte order,
  // first TextLimit bytes); empty when no cell gives one.
  std::string Minimum, Maximum;
  // Of the cells that read as numbers, for Integer and Decimal (Numbers 0 otherwise).
  int64_t Numbers = 0;
  double Sum = 0, Mean = 0, StdDev = 0;  // the sample standard deviation
  // Of the non-empty cells, in characters (UTF-8 code points).
  int64_t Shortest = 0, Longest = 0;
  double MeanLength = 0;
  std::vector<TValueCount> Top;  // most frequent first; ties by value
  bool TopBounded = false;       // counts are bounds (Count..Upper)
  // For Integer, Decimal (the numbers), Date and DateTime (days since 1970-01-01).
  std::vector<THistogramBin> Histogram;
};

struct TProfile {
  int64_t Rows = 0;
  bool Filtered = false;
  std::vector<TColumnProfile> Columns;
};

struct TProfileOptions {
  std::vector<int32_t> Columns;  // from 0, in the order wanted; empty: all
  int Top = 10;                  // frequent values kept
  int HistogramBins = 50;        // at most; 20 or more where the values allow
};

// The caps, from the columns profiled: exact distinct values up to 2,000,000 in all, at least
// 1,000 and at most 500,000 a column (100,000 or more up to 20 columns); 64 MiB of their text
// in all; summaries of 1,024 values a column past the cap (64 with many columns); HyperLogLog of
// 2^14 registers a column (down to 2^10 with many columns), bins of 1,024 (down to 128).
struct TProfileCaps {
  explicit TProfileCaps(int32_t Columns, int Top);
  int64_t Distinct;
  int64_t TextBytes;
  size_t Summary;
  size_t Local;  // values a worker gathers before it hands them to the shared table
  int Precision;
  int FineBins;
};

// Progress in bytes of the data walked; answering false cancels the profile.
using TProfileProgressEvent = std::function<bool(int64_t Done, int64_t Total)>;

// The filter condition that Column's cell is exactly Value: `City = "Paris"`, the value always
// a text literal, so that it compares the cell's text. Empty when the filter language cannot
// say it: a literal holds no quotation mark, and a name is read only when it is made of letters,
// digits, bytes from 0x80, and . _ [ ] { } | and does not begin with a digit or a dot.
std::string ValueCondition(const std::string& Column, const std::string& Value);
// Condition added to Filter with "and": `(Filter) and Condition`, or Condition alone for a blank
// filter.
std::string AndCondition(const std::string& Filter, const std::string& Condition);

}  // namespace marlow
