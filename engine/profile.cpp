#include "engine/profile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "csv/exception.h"
#include "engine/csvengine.h"
#include "engine/parallelwalk.h"
#include "engine/sharedvalues.h"
#include "engine/walk.h"
#include "expression/syntax.h"

namespace marlow {

namespace {

// Count, mean and the sum of squared deviations of the numbers of one range: merged in file
// order, so that a sum and a spread come out the same on any number of threads.
struct TMoments {
  int64_t Count = 0;
  double Pivot = 0;  // the range's first number: sums of deviations from it lose little
  double Sum1 = 0, Sum2 = 0;

  void Add(double X) {
    if (Count++ == 0) Pivot = X;
    const double d = X - Pivot;
    Sum1 += d;
    Sum2 += d * d;
  }
};

struct TRunningMoments {
  int64_t Count = 0;
  long double Sum = 0;
  double Mean = 0, M2 = 0;

  void Merge(const TMoments& Range) {
    if (Range.Count == 0) return;
    const auto n = static_cast<double>(Range.Count);
    const double RangeMean = Range.Pivot + Range.Sum1 / n;
    const double RangeM2 = std::max(0.0, Range.Sum2 - Range.Sum1 * Range.Sum1 / n);
    Sum += static_cast<long double>(Range.Pivot) * Range.Count + Range.Sum1;
    const double Before = static_cast<double>(Count);
    Count += Range.Count;
    const double Delta = RangeMean - Mean;
    Mean += Delta * n / static_cast<double>(Count);
    M2 += RangeM2 + Delta * Delta * Before * n / static_cast<double>(Count);
  }
};

struct TRangeFigures {
  int64_t Rows = 0;
  std::vector<TMoments> Moments;  // one a profiled column
};

// Characters: the bytes less the continuation bytes (10xxxxxx), eight at a time.
int64_t Utf8Length(std::string_view Text) {
  int64_t Continuations = 0;
  const char* p = Text.data();
  size_t n = Text.size();
  auto Count = [](uint64_t w) {
    return __builtin_popcountll(w & ~(w << 1) & 0x8080808080808080ull);
  };
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    Continuations += Count(w);
  }
  // The last bytes in one word too: the word that ends the text with the bytes counted already
  // shifted out, or the short text's own.
  if (n > 0)
    Continuations +=
        Count(Text.size() >= 8 ? LoadHead(p + n - 8, 8) >> (8 * (8 - n)) : LoadHead(p, n));
  return static_cast<int64_t>(Text.size()) - Continuations;
}

std::string FormatNumber(double Value) {
  char Text[64];
  const auto [End, Error] = std::to_chars(Text, Text + sizeof Text, Value);
  return Error == std::errc() ? std::string(Text, End) : std::string();
}

}  // namespace

TProfileCaps::TProfileCaps(int32_t Columns, int Top) {
  const int64_t n = std::max<int32_t>(1, Columns);
  Distinct = std::clamp<int64_t>(2000000 / n, 1000, 500000);
  TextBytes = std::max<int64_t>(int64_t{64} << 10, (int64_t{64} << 20) / n);
  Summary = std::max<size_t>(4 * static_cast<size_t>(std::max(Top, 1)),
                             n <= 64 ? 1024 : std::max<size_t>(16, 16384 / static_cast<size_t>(n)));
  Local = std::clamp<size_t>(65536 / static_cast<size_t>(n), 32, 1024);
  Precision = n <= 64 ? 14 : n <= 256 ? 12 : 10;
  FineBins = n <= 64 ? 1024 : n <= 512 ? 512 : 128;
}

// One worker's figures of one column.
class TColumnCounts {
 public:
  TColumnCounts(const TProfileCaps& Caps, TSharedValues& Shared)
      : FCaps(&Caps),
        FShared(&Shared),
        FHll(Caps.Precision),
        FNumbers(Caps.FineBins),
        FDates{TFineHistogram(Caps.FineBins), TFineHistogram(Caps.FineBins),
               TFineHistogram(Caps.FineBins)} {}

  void Add(std::string_view Text, TMoments& Moments) {
    if (Text.empty()) {
      ++FEmpty;
      return;
    }
    const int64_t Length = Utf8Length(Text);
    FShortest = std::min(FShortest, Length);
    FLongest = std::max(FLongest, Length);
    FLengths += Length;

    const uint64_t Hash = CellHash(Text);
    const uint64_t Head = TValueTable::HeadOf(Text);
    // The estimate of distinct values is needed only past the cap: until then the values are
    // all in the shared table, which the estimate takes in at the end.
    if (!FShared->Sketching()) {
      FLocal.Add(Hash, Text, Head, 1);
      if (FLocal.Size() >= FCaps->Local) Flush();
    } else {
      FHll.Add(Hash);
      FSketch.Add(Hash, Text, Head, 1);
      if (FSketch.Size() >= 2 * FCaps->Summary) FSketchError += FSketch.Shrink(FCaps->Summary);
    }

    // A column's values mostly repeat: what a value reads as is kept by its hash, so that a
    // number or a date is parsed once per value rather than once per cell.
    TMemo& Memo = FMemo[Hash >> (64 - MemoBits)];
    if (Memo.Hash != Hash || !Memo.Valid) {
      ReadCell(Text, Memo.Reading);
      Memo.Hash = Hash;
      Memo.Valid = true;
    }
    const TCellReading& FReading = Memo.Reading;
    // A column's cells mostly fit alike: they are counted by runs of one fit.
    const uint32_t Fits = FReading.Fits;
    if (Fits != FRunFits) {
      CountRun();
      FRunFits = Fits;
    }
    ++FRun;
    if (Fits != 0) {
      if (Fits & fitDecimal) {
        const double x = FReading.Number;
        Moments.Add(x);
        FNumbers.Add(x);
        FMinNumber = std::min(FMinNumber, x);
        FMaxNumber = std::max(FMaxNumber, x);
        FFractions |= !FReading.Whole;
      }
      constexpr uint32_t DateFits[DateOrders] = {fitIsoDateTime, fitDmyDateTime, fitMdyDateTime};
      constexpr uint32_t DayFits[DateOrders] = {fitIsoDate, fitDmyDate, fitMdyDate};
      for (int o = 0; o < DateOrders; ++o) {
        if (!(Fits & DateFits[o])) continue;
        const double d = FReading.Days[o];
        FDates[o].Add(d);
        FMinDate[o] = std::min(FMinDate[o], d);
        FMaxDate[o] = std::max(FMaxDate[o], d);
        FTimed[o] |= !(Fits & DayFits[o]);
      }
    }
    // Most cells lie strictly between the least and the greatest by their first 8 bytes alone,
    // compared as one number (bytes past the end as zeros, which order no text wrongly).
    const uint64_t Order = __builtin_bswap64(Head);
    if (FAnyText && Order > FMinOrder && Order < FMaxOrder) return;
    const std::string_view Prefix = Text.substr(0, std::min(Text.size(), TValueTable::TextLimit));
    if (!FAnyText || Prefix < FMinText) {
      FMinText.assign(Prefix);
      FMinOrder = Order;
    }
    if (!FAnyText || Prefix > FMaxText) {
      FMaxText.assign(Prefix);
      FMaxOrder = Order;
    }
    FAnyText = true;
  }

  // Also brings the counts of fits up to date, which Merge and Finish read.
  void Flush() {
    CountRun();
    FShared->Take(FLocal, FSketch, FSketchError, FHll);
  }

  // Adds Other's figures (a worker's of the same column) to these; the values are not moved.
  void Merge(const TColumnCounts& Other) {
    FEmpty += Other.FEmpty;
    for (int k = 0; k < CellFitKinds; ++k) FFit[k] += Other.FFit[k];
    FShortest = std::min(FShortest, Other.FShortest);
    FLongest = std::max(FLongest, Other.FLongest);
    FLengths += Other.FLengths;
    FHll.Merge(Other.FHll);
    FNumbers.Merge(Other.FNumbers);
    FMinNumber = std::min(FMinNumber, Other.FMinNumber);
    FMaxNumber = std::max(FMaxNumber, Other.FMaxNumber);
    FFractions |= Other.FFractions;
    for (int o = 0; o < DateOrders; ++o) {
      FDates[o].Merge(Other.FDates[o]);
      FMinDate[o] = std::min(FMinDate[o], Other.FMinDate[o]);
      FMaxDate[o] = std::max(FMaxDate[o], Other.FMaxDate[o]);
      FTimed[o] |= Other.FTimed[o];
    }
    if (Other.FAnyText) {
      if (!FAnyText || Other.FMinText < FMinText) {
        FMinText = Other.FMinText;
        FMinOrder = Other.FMinOrder;
      }
      if (!FAnyText || Other.FMaxText > FMaxText) {
        FMaxText = Other.FMaxText;
        FMaxOrder = Other.FMaxOrder;
      }
      FAnyText = true;
    }
  }

  // The figures of the whole column, from these (every worker's merged in) and the values.
  void Finish(TColumnProfile& Out, const std::vector<const TColumnCounts*>& Workers, int Top,
              int Bins) const;

  const TValueTable& Sketch() const { return FSketch; }
  int64_t SketchError() const { return FSketchError; }

 private:
  void ChooseType(TColumnProfile& Out) const;
  void CountRun() {
    for (int k = 0; k < CellFitKinds; ++k) FFit[k] += ((FRunFits >> k) & 1u) != 0 ? FRun : 0;
    FRun = 0;
  }

  const TProfileCaps* FCaps;
  TSharedValues* FShared;
  static constexpr int MemoBits = 7;
  struct TMemo {
    uint64_t Hash = 0;
    bool Valid = false;
    TCellReading Reading;
  };
  std::array<TMemo, size_t{1} << MemoBits> FMemo{};
  int64_t FEmpty = 0;
  int64_t FFit[CellFitKinds] = {};
  uint32_t FRunFits = 0;  // the fits of the last FRun cells, not yet in FFit
  int64_t FRun = 0;
  int64_t FShortest = std::numeric_limits<int64_t>::max(), FLongest = 0, FLengths = 0;
  THyperLogLog FHll;
  TValueTable FLocal, FSketch;
  int64_t FSketchError = 0;
  TFineHistogram FNumbers;
  double FMinNumber = std::numeric_limits<double>::infinity();
  double FMaxNumber = -std::numeric_limits<double>::infinity();
  bool FFractions = false;
  TFineHistogram FDates[DateOrders];
  double FMinDate[DateOrders] = {std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::infinity()};
  double FMaxDate[DateOrders] = {-std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity()};
  bool FTimed[DateOrders] = {};
  std::string FMinText, FMaxText;
  uint64_t FMinOrder = 0, FMaxOrder = 0;  // their first 8 bytes as big-endian numbers
  bool FAnyText = false;
};

void TColumnCounts::ChooseType(TColumnProfile& Out) const {
  const int64_t Filled = Out.Rows - FEmpty;
  if (Filled <= 0) {
    Out.Type = TProfileType::Empty;
    return;
  }
  // The narrowest reading that every cell fits; failing that, the one most cells fit, when more
  // than half do: its misfits are counted. Otherwise text, which every cell fits.
  struct TCandidate {
    int Fit;
    TProfileType Type;
    TDateOrder Order;
  };
  static constexpr TCandidate Candidates[] = {
      {0, TProfileType::Boolean, TDateOrder::Iso},
      {1, TProfileType::Integer, TDateOrder::Iso},
      {2, TProfileType::Decimal, TDateOrder::Iso},
      {3, TProfileType::Date, TDateOrder::Iso},
      {4, TProfileType::Date, TDateOrder::DayMonthYear},
      {5, TProfileType::Date, TDateOrder::MonthDayYear},
      {6, TProfileType::DateTime, TDateOrder::Iso},
      {7, TProfileType::DateTime, TDateOrder::DayMonthYear},
      {8, TProfileType::DateTime, TDateOrder::MonthDayYear},
  };
  const TCandidate* Best = nullptr;
  for (const TCandidate& c : Candidates) {
    if (FFit[c.Fit] == Filled) {
      Best = &c;
      break;
    }
    if (Best == nullptr || FFit[c.Fit] > FFit[Best->Fit]) Best = &c;
  }
  if (FFit[Best->Fit] * 2 <= Filled) {
    Out.Type = TProfileType::Text;
    return;
  }
  Out.Type = Best->Type;
  Out.Order = Best->Order;
  Out.Misfits = Filled - FFit[Best->Fit];
}

void TColumnCounts::Finish(TColumnProfile& Out, const std::vector<const TColumnCounts*>& Workers,
                           int Top, int Bins) const {
  Out.Empty = FEmpty;
  ChooseType(Out);
  const int64_t Filled = Out.Rows - FEmpty;
  if (Filled > 0) {
    Out.Shortest = FShortest;
    Out.Longest = FLongest;
    Out.MeanLength = static_cast<double>(FLengths) / static_cast<double>(Filled);
  }
  const bool Numeric = Out.Type == TProfileType::Integer || Out.Type == TProfileType::Decimal;
  const bool Dated = Out.Type == TProfileType::Date || Out.Type == TProfileType::DateTime;
  if (Numeric) {
    Out.Minimum = FormatNumber(FMinNumber);
    Out.Maximum = FormatNumber(FMaxNumber);
    Out.Histogram = FNumbers.Bins(Bins, !FFractions);
  } else if (Dated) {
    const auto o = static_cast<size_t>(Out.Order);
    const bool Timed = Out.Type == TProfileType::DateTime;
    Out.Minimum = FormatDays(FMinDate[o], Timed);
    Out.Maximum = FormatDays(FMaxDate[o], Timed);
    Out.Histogram = FDates[o].Bins(Bins, !FTimed[o]);
  } else if (FAnyText) {
    Out.Minimum = FMinText;
    Out.Maximum = FMaxText;
  }
  if (!Numeric) Out.Numbers = 0;

  // The values: exact while the shared table held them all, else the frozen table and every
  // worker's summary together, with what the summaries shed as the bound.
  struct TValue {
    const TValueTable* Table;
    const TValueEntry* Entry;
    int64_t Count;
  };
  std::vector<TValue> Values;
  TValueTable Merged;
  const bool Exact = !FShared->Sketching();
  int64_t Error = 0;
  if (Exact) {
    for (size_t s = 0; s < FShared->Shards(); ++s)
      for (const TValueEntry& e : FShared->Table(s).Entries())
        if (e.Count != 0) Values.push_back({&FShared->Table(s), &e, e.Count});
    Out.Distinct = static_cast<int64_t>(Values.size());
  } else {
    // The workers' summaries merged, small beside the frozen table: its values are looked up
    // in them rather than copied in, once each, for they are all different.
    for (const TColumnCounts* w : Workers) {
      for (const TValueEntry& e : w->Sketch().Entries())
        if (e.Count != 0) Merged.AddEntry(w->Sketch(), e);
      Error += w->SketchError();
    }
    std::vector<bool> InShared(Merged.Entries().size(), false);
    THyperLogLog Hll = FHll;
    // A count no greater than the bound is never shown (see below): such values are left out.
    for (size_t s = 0; s < FShared->Shards(); ++s)
      for (const TValueEntry& e : FShared->Table(s).Entries())
        if (e.Count != 0) {
          Hll.Add(e.Hash);
          int64_t Count = e.Count;
          if (const ptrdiff_t At = Merged.Find(e); At >= 0) {
            Count += Merged.Entries()[static_cast<size_t>(At)].Count;
            InShared[static_cast<size_t>(At)] = true;
          }
          if (Count > Error) Values.push_back({&FShared->Table(s), &e, Count});
        }
    for (size_t i = 0; i < Merged.Entries().size(); ++i) {
      const TValueEntry& e = Merged.Entries()[i];
      if (e.Count > Error && !InShared[i]) Values.push_back({&Merged, &e, e.Count});
    }
    Out.Distinct = std::max<int64_t>(FShared->Distinct(), std::llround(Hll.Estimate()));
    Out.DistinctEstimated = true;
    Out.DistinctError = Hll.RelativeError();
    Out.TopBounded = Error > 0;
  }
  auto Before = [](const TValue& a, const TValue& b) {
    if (a.Count != b.Count) return a.Count > b.Count;
    return a.Table->Text(*a.Entry) < b.Table->Text(*b.Entry);
  };
  const size_t Kept = std::min(Values.size(), static_cast<size_t>(std::max(Top, 0)));
  std::partial_sort(Values.begin(), Values.begin() + static_cast<ptrdiff_t>(Kept), Values.end(),
                    Before);
  for (size_t i = 0; i < Kept; ++i) {
    const TValue& Value = Values[i];
    // A count no greater than the bound says nothing of the value's place among the others.
    if (Value.Count <= Error) break;
    TValueCount v;
    v.Value = std::string(Value.Table->Text(*Value.Entry));
    v.Cut = Value.Entry->Length > Value.Entry->TextSize();
    v.Count = Value.Count;
    v.Upper = Value.Count + Error;
    Out.Top.push_back(std::move(v));
  }
}

std::string ValueCondition(const std::string& Column, const std::string& Value) {
  if (Column.empty() || Value.find('"') != std::string::npos) return {};
  if ((Column[0] >= '0' && Column[0] <= '9') || Column[0] == '.') return {};
  for (const char c : Column)
    if (!IsNameByte(c)) return {};
  for (const char* Word : {"and", "or", "not", "like", "in", "null", "true", "false"}) {
    if (Column.size() != std::strlen(Word)) continue;
    bool Same = true;
    for (size_t i = 0; i < Column.size(); ++i) Same &= AsciiLower(Column[i]) == Word[i];
    if (Same) return {};
  }
  return Column + " = \"" + Value + "\"";
}

std::string AndCondition(const std::string& Filter, const std::string& Condition) {
  const bool Blank = std::all_of(Filter.begin(), Filter.end(),
                                 [](char c) { return static_cast<unsigned char>(c) <= 32; });
  return Blank ? Condition : "(" + Filter + ") and " + Condition;
}

const char* ProfileTypeName(TProfileType Type) {
  switch (Type) {
    case TProfileType::Empty:
      return "empty";
    case TProfileType::Boolean:
      return "boolean";
    case TProfileType::Integer:
      return "integer";
    case TProfileType::Decimal:
      return "decimal";
    case TProfileType::Date:
      return "date";
    case TProfileType::DateTime:
      return "date-time";
    case TProfileType::Text:
      break;
  }
  return "text";
}

const char* DateOrderName(TDateOrder Order) {
  switch (Order) {
    case TDateOrder::Iso:
      break;
    case TDateOrder::DayMonthYear:
      return "day/month/year";
    case TDateOrder::MonthDayYear:
      return "month/day/year";
  }
  return "ISO 8601";
}

TProfile TCSVEngine::ProfileColumns(const TProfileOptions& Options,
                                    const TProfileProgressEvent& OnProgress) {
  if (!FileOpened()) throw Exception(NoFileMessage);
  if (FReader->File().IsStream()) throw Exception("A stream cannot be profiled: it is read once");
  const int32_t AllColumns = ColumnCount();
  std::vector<int32_t> Columns = Options.Columns;
  for (const int32_t c : Columns)
    if (c < 0 || c >= AllColumns)
      throw Exception(FormatMessage("Column not found: %s", {std::to_string(c + 1)}));
  if (Columns.empty())
    for (int32_t c = 0; c < AllColumns; ++c) Columns.push_back(c);
  const auto n = static_cast<int32_t>(Columns.size());
  const TProfileCaps Caps(n, Options.Top);
  std::vector<std::unique_ptr<TSharedValues>> Shared;
  Shared.reserve(static_cast<size_t>(n));
  // Shards enough that workers seldom wait for one another; fewer with many columns, each of
  // which has a table a shard.
  const int ShardBits = n <= 16 ? 8 : n <= 128 ? 6 : 2;
  for (int32_t j = 0; j < n; ++j)
    Shared.push_back(std::make_unique<TSharedValues>(Caps, ShardBits));
  const int64_t From = FReader->HeaderLength(), To = FReader->FileSize();
  const int Threads = std::max(1, WalkThreads(To - From));
  std::vector<std::vector<TColumnCounts>> Counts(static_cast<size_t>(Threads));
  for (auto& Worker : Counts) {
    Worker.reserve(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; ++j) Worker.emplace_back(Caps, *Shared[static_cast<size_t>(j)]);
  }
  // Only the fields up to the last column profiled are cut.
  const int32_t Needed =
      Columns.empty() ? 1 : *std::max_element(Columns.begin(), Columns.end()) + 1;

  TProfile Profile;
  Profile.Filtered = FFilterOn;
  std::vector<TRunningMoments> Moments(static_cast<size_t>(n));
  const TOpenFile& File = FReader->File();
  TWalkProgress Progress;
  if (OnProgress) Progress = [&](int64_t Done) { return OnProgress(Done, To - From); };
  Walk<TRangeFigures>(
      From, To,
      [&](int W, TWalkContext& C, int64_t Begin, int64_t End, TRangeFigures& Range) {
        C.LimitColumns(Needed);
        std::vector<TColumnCounts>& Mine = Counts[static_cast<size_t>(W)];
        Range.Rows = 0;
        Range.Moments.assign(static_cast<size_t>(n), TMoments());
        const TCSVDataRec& Row = C.Row();
        const TDialect& Dialect = C.Columns().Dialect();
        const bool Converted = C.Columns().AnyCodeConvert();
        std::string Scratch;
        C.Walk(File, Begin, End, Needed >= AllColumns, [&] {
          ++Range.Rows;
          for (int32_t j = 0; j < n; ++j) {
            const int32_t c = Columns[static_cast<size_t>(j)];
            std::string_view Text;
            if (c < Row.Count) {
              if (Converted && C.Converts(c)) {
                Scratch.clear();
                C.AppendText(c, Scratch);
                Text = Scratch;
              } else {
                Text = Dialect.Text(Row.Fields[static_cast<size_t>(c)]);
              }
            }
            Mine[static_cast<size_t>(j)].Add(Text, Range.Moments[static_cast<size_t>(j)]);
          }
        });
      },
      [&](const TRangeFigures& Range) {
        Profile.Rows += Range.Rows;
        for (int32_t j = 0; j < n; ++j)
          Moments[static_cast<size_t>(j)].Merge(Range.Moments[static_cast<size_t>(j)]);
        return true;
      },
      Progress, "Profile cancelled");

  for (auto& Worker : Counts)
    for (TColumnCounts& Column : Worker) Column.Flush();
  for (int32_t j = 0; j < n; ++j) {
    const auto J = static_cast<size_t>(j);
    TColumnCounts& All = Counts[0][J];
    std::vector<const TColumnCounts*> Workers;
    for (int W = 0; W < Threads; ++W) {
      Workers.push_back(&Counts[static_cast<size_t>(W)][J]);
      if (W > 0) All.Merge(Counts[static_cast<size_t>(W)][J]);
    }
    TColumnProfile Column;
    Column.Column = Columns[J];
    Column.Name = ColumnName(Columns[J]);
    Column.Rows = Profile.Rows;
    All.Finish(Column, Workers, Options.Top, Options.HistogramBins);
    const TRunningMoments& m = Moments[J];
    if (Column.Type == TProfileType::Integer || Column.Type == TProfileType::Decimal) {
      Column.Numbers = m.Count;
      Column.Sum = static_cast<double>(m.Sum);
      Column.Mean = m.Mean;
      Column.StdDev = m.Count > 1 ? std::sqrt(m.M2 / static_cast<double>(m.Count - 1)) : 0.0;
    }
    Profile.Columns.push_back(std::move(Column));
  }
  return Profile;
}

}  // namespace marlow
