/*
 * Turns a column profile taken by the engine into one printable string. StatsText and
 * FrequencyText follow the same path: column names become indexes, the engine profiles those
 * columns, and the result is laid out in the wanted format. JSON is built directly, one object per
 * line, while CSV and text first collect rows of string cells, header row first, and hand them to
 * a shared writer. Text output rounds its numbers for a reader, whereas CSV and JSON keep them
 * precise enough to be read back. Nothing is printed here, and an unknown name raises before any
 * profiling starts.
 */
#include "cli/stats.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <vector>

#include "engine/csvengine.h"

namespace marlow::cli {

namespace {

// The shortest decimal text that reads back as the same double, so 0.1 gives "0.1" and not a long
// tail of digits. to_chars ignores the locale, which keeps the decimal point a point in CSV and
// JSON. It writes no terminating zero, hence the string is built from the two pointers.
std::string Number(double Value) {
  char Text[64];
  const auto [End, Error] = std::to_chars(Text, Text + sizeof Text, Value);
  return Error == std::errc() ? std::string(Text, End) : std::string();
}

// For reading on a terminal: six significant digits.
std::string Short(double Value) {
  char Text[64];
  std::snprintf(Text, sizeof Text, "%.6g", Value);
  return Text;
}

// Count as a share of Rows with two decimals: 1 of 8 gives "12.50%". Zero rows give "0.00%"
// instead of a division by zero.
std::string Percent(int64_t Count, int64_t Rows) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.2f%%",
                Rows > 0 ? 100.0 * static_cast<double>(Count) / static_cast<double>(Rows) : 0.0);
  return Text;
}

// The same ratio as a plain fraction for CSV and JSON: 1 of 8 gives 0.125, and zero rows give 0.
double Share(int64_t Count, int64_t Rows) {
  return Rows > 0 ? static_cast<double>(Count) / static_cast<double>(Rows) : 0.0;
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b becomes "a""b". Other text, the empty field included, goes out unchanged.
std::string CsvField(std::string_view Text) {
  if (Text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(Text);
  std::string Out = "\"";
  for (const char c : Text) {
    if (c == '"') Out += '"';
    Out += c;
  }
  return Out + '"';
}

// At most Most characters (UTF-8 code points) for a table on a terminal, a cut one ended by "…".
std::string Clip(std::string_view Text, size_t Most = 32) {
  size_t Characters = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut below falls
    // on the first byte of a character and never inside one.
    if ((static_cast<unsigned char>(Text[i]) & 0xC0) == 0x80) continue;
    // With Most at 32, the 33rd character triggers the cut: i is its first byte, so 32 whole
    // characters are kept before the ellipsis.
    if (++Characters > Most) return std::string(Text.substr(0, i)) + "\u2026";
  }
  return std::string(Text);
}

// Counts code points, not bytes, so that "é" pads as one character. Padding by size() would shift
// each column that follows non-ASCII text.
size_t Width(std::string_view Text) {
  size_t Characters = 0;
  for (const char c : Text) Characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return Characters;
}

// Rows of cells in columns padded to the widest cell, two spaces apart, numbers to the right.
std::string Aligned(const std::vector<std::vector<std::string>>& Rows,
                    const std::vector<bool>& Right) {
  // Two passes are needed: the widest cell of a column may be in the last row, so no line can be
  // padded before all rows are measured. Rows may differ in length, since the list of widths grows
  // as cells are met.
  std::vector<size_t> Widths;
  for (const auto& Row : Rows)
    for (size_t c = 0; c < Row.size(); ++c) {
      if (Widths.size() <= c) Widths.push_back(0);
      Widths[c] = std::max(Widths[c], Width(Row[c]));
    }
  std::string Out;
  for (const auto& Row : Rows) {
    std::string Line;
    for (size_t c = 0; c < Row.size(); ++c) {
      // The subtraction is unsigned and cannot wrap, because the first pass made each width at
      // least that of this cell.
      const std::string Pad(Widths[c] - Width(Row[c]), ' ');
      if (c > 0) Line += "  ";
      // A column beyond the end of Right is aligned to the left.
      Line += c < Right.size() && Right[c] ? Pad + Row[c] : Row[c] + Pad;
    }
    while (!Line.empty() && Line.back() == ' ') Line.pop_back();
    Out += Line + '\n';
  }
  return Out;
}

std::string Csv(const std::vector<std::vector<std::string>>& Rows) {
  std::string Out;
  for (const auto& Row : Rows) {
    for (size_t c = 0; c < Row.size(); ++c) {
      if (c > 0) Out += ',';
      Out += CsvField(Row[c]);
    }
    Out += '\n';
  }
  return Out;
}

// Looks the names up in the open file's header, keeping their order and any repeats, so the
// profile follows the command line. No names give an empty list, which asks for all columns.
std::vector<int32_t> ColumnsOf(TCSVEngine& Engine, const std::vector<std::string>& Names) {
  std::vector<int32_t> Columns;
  for (const std::string& Name : Names) {
    const TColumnItem* Item = Engine.Reader().Columns().FindColumn(Name);
    if (Item == nullptr) throw TUsageError("no column named \"" + Name + "\"");
    Columns.push_back(Item->Index());
  }
  return Columns;
}

// Dates carry their form in parentheses after the type name; the CSV and JSON outputs give it a
// field of its own instead.
std::string TypeText(const TColumnProfile& c) {
  std::string Type = ProfileTypeName(c.Type);
  if (c.Type == TProfileType::Date || c.Type == TProfileType::DateTime)
    Type += std::string(" (") + DateOrderName(c.Order) + ")";
  return Type;
}

// An exact count is printed bare. An estimate is marked and followed by its error, which is held
// as a fraction: 1000 with an error of 0.016 gives "≈1000 ±1.6%".
std::string DistinctText(const TColumnProfile& c) {
  if (!c.DistinctEstimated) return std::to_string(c.Distinct);
  char Error[32];
  std::snprintf(Error, sizeof Error, " \u00b1%.1f%%", 100.0 * c.DistinctError);
  return "\u2248" + std::to_string(c.Distinct) + Error;
}

// A count known only within bounds prints as a range: Count 90 and Upper 95 give "90..95". When
// the two are equal, the single number is enough.
std::string CountText(const TValueCount& v) {
  return v.Upper > v.Count ? std::to_string(v.Count) + ".." + std::to_string(v.Upper)
                           : std::to_string(v.Count);
}

bool Numeric(const TColumnProfile& c) {
  return c.Type == TProfileType::Integer || c.Type == TProfileType::Decimal;
}

// One JSON object on one line, ended by a line break, as JSON Lines needs. Fields that do not
// apply to the column (form, distinct_error, the number statistics, upper, cut) are left out, so a
// consumer must test for their presence.
std::string JsonColumn(const TColumnProfile& c) {
  std::string j = "{\"column\":" + JsonString(c.Name);
  j += ",\"type\":" + JsonString(ProfileTypeName(c.Type));
  if (c.Type == TProfileType::Date || c.Type == TProfileType::DateTime)
    j += ",\"form\":" + JsonString(DateOrderName(c.Order));
  j += ",\"misfits\":" + std::to_string(c.Misfits);
  j += ",\"rows\":" + std::to_string(c.Rows) + ",\"empty\":" + std::to_string(c.Empty);
  j += ",\"distinct\":" + std::to_string(c.Distinct);
  j += std::string(",\"distinct_estimated\":") + (c.DistinctEstimated ? "true" : "false");
  if (c.DistinctEstimated) j += ",\"distinct_error\":" + Number(c.DistinctError);
  // Null stands for a column without a minimum and maximum, judged by both being empty. When just
  // the minimum is empty, it is printed as "" beside a real maximum.
  j += ",\"min\":" + (c.Minimum.empty() && c.Maximum.empty() ? "null" : JsonString(c.Minimum));
  j += ",\"max\":" + (c.Minimum.empty() && c.Maximum.empty() ? "null" : JsonString(c.Maximum));
  // The type alone is not enough: without a single number there is no mean or deviation to print.
  if (Numeric(c) && c.Numbers > 0) {
    j += ",\"numbers\":" + std::to_string(c.Numbers) + ",\"sum\":" + Number(c.Sum);
    j += ",\"mean\":" + Number(c.Mean) + ",\"stddev\":" + Number(c.StdDev);
  }
  j += ",\"shortest\":" + std::to_string(c.Shortest) + ",\"longest\":" + std::to_string(c.Longest);
  j += ",\"mean_length\":" + Number(c.MeanLength);
  j += std::string(",\"top_bounded\":") + (c.TopBounded ? "true" : "false") + ",\"top\":[";
  for (size_t i = 0; i < c.Top.size(); ++i) {
    const TValueCount& v = c.Top[i];
    if (i > 0) j += ',';
    j += "{\"value\":" + JsonString(v.Value) + ",\"count\":" + std::to_string(v.Count);
    if (c.TopBounded) j += ",\"upper\":" + std::to_string(v.Upper);
    j += ",\"share\":" + Number(Share(v.Count, c.Rows));
    if (v.Cut) j += ",\"cut\":true";
    j += '}';
  }
  j += "],\"histogram\":[";
  for (size_t i = 0; i < c.Histogram.size(); ++i) {
    const THistogramBin& b = c.Histogram[i];
    if (i > 0) j += ',';
    // A date column's bins as dates, as its minimum and maximum are.
    const bool Dated = c.Type == TProfileType::Date || c.Type == TProfileType::DateTime;
    const bool Timed = c.Type == TProfileType::DateTime;
    // Bin edges are doubles in every case; for dates they count days, which FormatDays turns into
    // text, with the time of day for DateTime columns.
    j += "{\"from\":" + (Dated ? JsonString(FormatDays(b.From, Timed)) : Number(b.From)) +
         ",\"to\":" + (Dated ? JsonString(FormatDays(b.To, Timed)) : Number(b.To)) +
         ",\"count\":" + std::to_string(b.Count) + '}';
  }
  return j + "]}\n";
}

}  // namespace

std::string JsonString(std::string_view Text) {
  std::string Out = "\"";
  for (const char c : Text) {
    // The unsigned copy matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
    // there, pass the test for values below 0x20 and be escaped as a control character.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      Out += '\\';
      Out += c;
    } else if (c == '\n') {
      Out += "\\n";
    } else if (c == '\r') {
      Out += "\\r";
    } else if (c == '\t') {
      Out += "\\t";
    } else if (u < 0x20) {
      char Escape[8];
      std::snprintf(Escape, sizeof Escape, "\\u%04x", u);
      Out += Escape;
    } else {
      Out += c;
    }
  }
  return Out + '"';
}

std::string StatsText(TCSVEngine& Engine, const TCliOptions& Options) {
  TProfileOptions Wanted;
  Wanted.Columns = ColumnsOf(Engine, Options.Columns);
  const TProfile Profile = Engine.ProfileColumns(Wanted);
  // JSON needs no header row or column widths, so it returns before the cell table is built.
  if (Options.Format == TTableFormat::Json) {
    std::string Out;
    for (const TColumnProfile& c : Profile.Columns) Out += JsonColumn(c);
    return Out;
  }
  // The header pushed here, the cells pushed per column below and the alignment flags at the end
  // match by position alone. A column added to or moved in one must be changed in the others too.
  const bool Text = Options.Format == TTableFormat::Text;
  std::vector<std::vector<std::string>> Rows;
  if (Text)
    Rows.push_back({"column", "type", "misfits", "rows", "empty", "distinct", "min", "max", "sum",
                    "mean", "stddev", "length", "top"});
  else
    Rows.push_back({"column",
                    "type",
                    "form",
                    "misfits",
                    "rows",
                    "empty",
                    "distinct",
                    "distinct_estimated",
                    "distinct_error",
                    "min",
                    "max",
                    "numbers",
                    "sum",
                    "mean",
                    "stddev",
                    "shortest",
                    "longest",
                    "mean_length",
                    "top",
                    "top_count",
                    "top_upper"});
  for (const TColumnProfile& c : Profile.Columns) {
    // Sum, mean and deviation stay empty cells when there are no numbers, so the row keeps its
    // full number of cells.
    const bool Numbers = Numeric(c) && c.Numbers > 0;
    // Points into Profile, which outlives the loop. Null when the column has no top value, for
    // which the cells are left empty.
    const TValueCount* Top = c.Top.empty() ? nullptr : &c.Top[0];
    if (Text) {
      std::string Length;
      // Lengths are shown only when at least one cell is not empty; otherwise there is no shortest
      // or longest cell to speak of.
      if (c.Rows > c.Empty)
        Length = std::to_string(c.Shortest) + ".." + std::to_string(c.Longest) + " (" +
                 Short(c.MeanLength) + ")";
      Rows.push_back({Clip(c.Name), TypeText(c), std::to_string(c.Misfits), std::to_string(c.Rows),
                      std::to_string(c.Empty), DistinctText(c), Clip(c.Minimum), Clip(c.Maximum),
                      Numbers ? Short(c.Sum) : "", Numbers ? Short(c.Mean) : "",
                      Numbers ? Short(c.StdDev) : "", Length,
                      Top ? Clip(Top->Value, 24) + " (" + CountText(*Top) + ", " +
                                Percent(Top->Count, c.Rows) + ")"
                          : ""});
    } else {
      const bool Dated = c.Type == TProfileType::Date || c.Type == TProfileType::DateTime;
      // Values go out whole here, without the clipping of the text table, and a count's two bounds
      // have separate cells so that each stays a plain number.
      Rows.push_back({c.Name,
                      ProfileTypeName(c.Type),
                      Dated ? DateOrderName(c.Order) : "",
                      std::to_string(c.Misfits),
                      std::to_string(c.Rows),
                      std::to_string(c.Empty),
                      std::to_string(c.Distinct),
                      c.DistinctEstimated ? "true" : "false",
                      c.DistinctEstimated ? Number(c.DistinctError) : "",
                      c.Minimum,
                      c.Maximum,
                      std::to_string(c.Numbers),
                      Numbers ? Number(c.Sum) : "",
                      Numbers ? Number(c.Mean) : "",
                      Numbers ? Number(c.StdDev) : "",
                      std::to_string(c.Shortest),
                      std::to_string(c.Longest),
                      Number(c.MeanLength),
                      Top ? Top->Value : "",
                      Top ? std::to_string(Top->Count) : "",
                      Top ? std::to_string(Top->Upper) : ""});
    }
  }
  if (!Text) return Csv(Rows);
  // One flag per text column, true for those set to the right: the counts, sum, mean and
  // deviation.
  return Aligned(
      Rows, {false, false, true, true, true, true, false, false, true, true, true, false, false});
}

std::string FrequencyText(TCSVEngine& Engine, const TCliOptions& Options) {
  TProfileOptions Wanted;
  Wanted.Columns = ColumnsOf(Engine, Options.Columns);
  Wanted.Top = static_cast<int>(Options.Top);
  // The histogram is not printed by this command, so it is asked for with a single bin.
  Wanted.HistogramBins = 1;
  const TProfile Profile = Engine.ProfileColumns(Wanted);
  // Needs at least one profiled column, and reads no other: Options.Columns must hold the one name
  // before this is called.
  const TColumnProfile& c = Profile.Columns.front();
  std::string Out;
  if (Options.Format == TTableFormat::Json) {
    for (const TValueCount& v : c.Top) {
      Out += "{\"value\":" + JsonString(v.Value) + ",\"count\":" + std::to_string(v.Count);
      // The upper bound appears in JSON only when the counts are bounded, while the CSV below
      // always writes it, since its columns are fixed by the header.
      if (c.TopBounded) Out += ",\"upper\":" + std::to_string(v.Upper);
      Out += ",\"share\":" + Number(Share(v.Count, c.Rows)) + "}\n";
    }
    return Out;
  }
  std::vector<std::vector<std::string>> Rows;
  if (Options.Format == TTableFormat::Csv) {
    Rows.push_back({"value", "count", "upper", "share"});
    for (const TValueCount& v : c.Top)
      Rows.push_back({v.Value, std::to_string(v.Count), std::to_string(v.Upper),
                      Number(Share(v.Count, c.Rows))});
    return Csv(Rows);
  }
  Rows.push_back({"value", "count", "share"});
  for (const TValueCount& v : c.Top) {
    std::string Value;
    // The text table passes each value through the engine's cell copying first; CSV and JSON take
    // the value as profiled and do their own quoting.
    Engine.AppendCopyCell(Value, v.Value);
    Rows.push_back({Value, CountText(v), Percent(v.Count, c.Rows)});
  }
  return Aligned(Rows, {false, true, true});
}

}  // namespace marlow::cli
