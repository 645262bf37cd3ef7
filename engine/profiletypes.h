#pragma once
// What a cell's text may be read as, for the column profile: a whole number, a decimal, a
// boolean-like word, a date or a date and time in one of three orders, or text alone.

#include <cstdint>
#include <string>
#include <string_view>

namespace marlow {

// The readings a cell fits, as bits: a whole number fits decimal too, a date fits the date and
// time of its order too, "0" and "1" fit boolean, integer and decimal.
enum TCellFit : uint32_t {
  fitBoolean = 1u << 0,
  fitInteger = 1u << 1,
  fitDecimal = 1u << 2,
  fitIsoDate = 1u << 3,
  fitDmyDate = 1u << 4,
  fitMdyDate = 1u << 5,
  fitIsoDateTime = 1u << 6,
  fitDmyDateTime = 1u << 7,
  fitMdyDateTime = 1u << 8,
};
inline constexpr int CellFitKinds = 9;

// The orders of a date: ISO 8601 (2024-05-31), day/month/year (31/05/2024, 31.05.2024,
// 31-05-2024), month/day/year (05/31/2024).
enum class TDateOrder { Iso, DayMonthYear, MonthDayYear };
inline constexpr int DateOrders = 3;

struct TCellReading {
  uint32_t Fits = 0;
  double Number = 0;                    // with fitDecimal: the value, finite
  bool Whole = false;                   // with fitDecimal: the value is a whole number
  double Days[DateOrders] = {0, 0, 0};  // with a date fit of that order: days since 1970-01-01,
                                        // the time of day as a fraction, UTC when a zone is given
};

// Reads a non-empty cell. A number is [+-]digits[.digits][e[+-]digits] (or .digits), within
// the range of a double: "NaN", "inf" and "1e999" are text. Days of month are checked.
void ReadCell(std::string_view Text, TCellReading& Reading);

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t Year, unsigned Month, unsigned Day);
// "2024-05-31", with Time "2024-05-31 13:45:10" (seconds to three places when there are
// fractions).
std::string FormatDays(double Days, bool Time);

}  // namespace marlow
