/*
 * Decides which types the text of one cell reads as and what value it has as each, and converts
 * between calendar dates and days since 1970-01-01. ReadCell looks at the first byte and sends the
 * text to the number, date or word readers, which add bits to Fits and fill the matching value
 * only once the whole text has matched. One text may fit several types, so the choice is left to
 * whoever counts the bits over a column. Dates become days through DaysFromCivil, with the time of
 * day as a fraction, and FormatDays turns such a number back into text.
 */
#include "engine/profiletypes.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace marlow {

namespace {

inline bool Digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads Count digits at p into Value.
inline bool Digits(const char* p, int Count, int& Value) {
  Value = 0;
  for (int i = 0; i < Count; ++i) {
    if (!Digit(p[i])) return false;
    Value = Value * 10 + (p[i] - '0');
  }
  return true;
}

inline char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only Text is folded to lower case, so Word must be given in lower case.
bool SameWord(std::string_view Text, std::string_view Word) {
  if (Text.size() != Word.size()) return false;
  for (size_t i = 0; i < Text.size(); ++i)
    if (Lower(Text[i]) != Word[i]) return false;
  return true;
}

bool IsLeap(int64_t Year) {
  return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
}

unsigned MonthDays(int64_t Year, unsigned Month) {
  static constexpr unsigned Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Month indexes the table and must be 1 to 12; ValidDate tests that before it calls.
  return Month == 2 && IsLeap(Year) ? 29 : Days[Month - 1];
}

bool ValidDate(int Year, int Month, int Day) {
  return Month >= 1 && Month <= 12 && Day >= 1 &&
         static_cast<unsigned>(Day) <= MonthDays(Year, static_cast<unsigned>(Month));
}

// "hh:mm", "hh:mm:ss" or "hh:mm:ss.fff" from p to End; the fraction of a day, or -1.
double ReadTime(const char* p, const char* End, const char** Stop) {
  int Hour, Minute, Second = 0;
  if (End - p < 5 || !Digits(p, 2, Hour) || p[2] != ':' || !Digits(p + 3, 2, Minute)) return -1;
  p += 5;
  double Fraction = 0;
  if (p < End && *p == ':') {
    if (End - p < 3 || !Digits(p + 1, 2, Second)) return -1;
    p += 3;
    if (p < End && *p == '.') {
      const char* f = ++p;
      double Scale = 0.1;
      while (p < End && Digit(*p)) {
        Fraction += (*p - '0') * Scale;
        Scale /= 10;
        ++p;
      }
      // A point needs at least one digit after it: "12:30:15." is refused.
      if (p == f) return -1;
    }
  }
  // Second 60 admits a leap second: 23:59:60 gives 86400 / 86400 = 1, which is midnight of the
  // next day.
  if (Hour > 23 || Minute > 59 || Second > 60) return -1;
  *Stop = p;
  return (Hour * 3600.0 + Minute * 60.0 + Second + Fraction) / 86400.0;
}

// ISO 8601: 2024-05-31, optionally T or a space and a time, then Z or +hh[:mm] / -hh[:mm].
void ReadIso(std::string_view Text, TCellReading& Reading) {
  const char* p = Text.data();
  const char* End = p + Text.size();
  int Year, Month, Day;
  if (Text.size() < 10 || !Digits(p, 4, Year) || p[4] != '-' || !Digits(p + 5, 2, Month) ||
      p[7] != '-' || !Digits(p + 8, 2, Day) || !ValidDate(Year, Month, Day))
    return;
  double Days = static_cast<double>(
      DaysFromCivil(Year, static_cast<unsigned>(Month), static_cast<unsigned>(Day)));
  p += 10;
  if (p == End) {
    // A bare date sets the date-time bit as well, so a column that mixes dates and date-times
    // still fits DateTime in full. A text with a time sets only the date-time bit.
    Reading.Fits |= fitIsoDate | fitIsoDateTime;
    Reading.Days[0] = Days;
    return;
  }
  if (*p != 'T' && *p != ' ') return;
  const double Time = ReadTime(p + 1, End, &p);
  if (Time < 0) return;
  Days += Time;
  if (p < End && *p == 'Z') {
    ++p;
  } else if (p < End && (*p == '+' || *p == '-')) {
    const int Sign = *p == '+' ? 1 : -1;
    int Hours, Minutes = 0;
    if (End - p < 3 || !Digits(p + 1, 2, Hours)) return;
    p += 3;
    if (p < End && *p == ':') ++p;
    // The colon is optional, so +0530 reads like +05:30. With hours alone Minutes stays 0, and any
    // other leftover fails the end test below.
    if (End - p >= 2 && Digits(p, 2, Minutes)) p += 2;
    if (Hours > 23 || Minutes > 59) return;
    // The offset is taken away to give UTC: 2024-05-31T01:00+02:00 becomes 23:00 on 2024-05-30.
    Days -= Sign * (Hours * 60.0 + Minutes) / 1440.0;
  }
  if (p != End) return;
  Reading.Fits |= fitIsoDateTime;
  Reading.Days[0] = Days;
}

// d/m/yyyy or m/d/yyyy (one or two digits, the same separator twice: / . or -), optionally a
// space and a time. Only the slash is read month first.
void ReadDayMonth(std::string_view Text, TCellReading& Reading) {
  const char* p = Text.data();
  const char* End = p + Text.size();
  int First = 0, Second = 0, Year = 0;
  const char* q = p;
  while (q < End && Digit(*q) && q - p < 2) First = First * 10 + (*q++ - '0');
  if (q == p || q == End) return;
  const char Sep = *q;
  if (Sep != '/' && Sep != '.' && Sep != '-') return;
  const char* r = ++q;
  while (q < End && Digit(*q) && q - r < 2) Second = Second * 10 + (*q++ - '0');
  // Five bytes must remain, the second separator and a four-digit year, before Digits may read
  // them.
  if (q == r || q == End || *q != Sep || End - q < 5 || !Digits(q + 1, 4, Year)) return;
  q += 5;
  double Time = 0;
  bool Timed = false;
  if (q != End) {
    if (*q != ' ') return;
    Time = ReadTime(q + 1, End, &q);
    if (Time < 0 || q != End) return;
    Timed = true;
  }
  // Both orders are tried and both may hold: 05/06/2024 is 5 June in Days[1] and 6 May in Days[2],
  // while 31/12/2024 fits day first only. The rest of the column settles which is meant.
  if (ValidDate(Year, Second, First)) {
    Reading.Fits |= (Timed ? 0u : uint32_t{fitDmyDate}) | fitDmyDateTime;
    Reading.Days[1] = static_cast<double>(DaysFromCivil(Year, static_cast<unsigned>(Second),
                                                        static_cast<unsigned>(First))) +
                      Time;
  }
  if (Sep == '/' && ValidDate(Year, First, Second)) {
    Reading.Fits |= (Timed ? 0u : uint32_t{fitMdyDate}) | fitMdyDateTime;
    Reading.Days[2] = static_cast<double>(DaysFromCivil(Year, static_cast<unsigned>(First),
                                                        static_cast<unsigned>(Second))) +
                      Time;
  }
}

void ReadNumber(std::string_view Text, TCellReading& Reading) {
  const char* p = Text.data();
  const char* End = p + Text.size();
  const char* Start = p;
  bool Negative = false;
  // Reads the first byte unchecked, so Text must not be empty; ReadCell returns early for that.
  if (*p == '+' || *p == '-') Negative = *p++ == '-';
  const char* IntStart = p;
  while (p < End && Digit(*p)) ++p;
  const char* IntEnd = p;
  bool Fraction = false, Exponent = false;
  if (p < End && *p == '.') {
    const char* f = ++p;
    while (p < End && Digit(*p)) ++p;
    // "5." and ".5" pass, a point with no digit on either side does not.
    if (p == f && IntEnd == IntStart) return;
    Fraction = true;
  } else if (IntEnd == IntStart) {
    return;
  }
  if (p < End && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < End && (*p == '+' || *p == '-')) ++p;
    const char* e = p;
    while (p < End && Digit(*p)) ++p;
    if (p == e) return;
    Exponent = true;
  }
  if (p != End) return;
  // Eighteen digits stay below the int64_t limit of about 9.22e18, so the loop cannot overflow.
  // Longer integers go to from_chars and still count as integers.
  if (!Fraction && !Exponent && IntEnd - IntStart <= 18) {
    int64_t Value = 0;
    for (const char* d = IntStart; d < IntEnd; ++d) Value = Value * 10 + (*d - '0');
    Reading.Number = static_cast<double>(Negative ? -Value : Value);
    Reading.Whole = true;
    Reading.Fits |= fitInteger | fitDecimal;
    return;
  }
  // Up to 15 digits in all, with some after the point and none in an exponent, the digits as a
  // whole number and a power of ten are both exact doubles, and one division of them rounds
  // once, correctly: the value from_chars gives, for less.
  const auto FractionDigits = static_cast<int>(p - IntEnd) - 1;
  // FractionDigits is meaningful only with a point and no exponent, hence the tests before it.
  // "12.50" has 2, so 1250 / 100 gives 12.5. "3.00" gives 3 with Whole set, yet fits only as a
  // decimal, since it is written with a point.
  if (Fraction && !Exponent && IntEnd > IntStart && FractionDigits > 0 &&
      (IntEnd - IntStart) + FractionDigits <= 15) {
    static constexpr double Tens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    int64_t Digits = 0;
    for (const char* d = IntStart; d < IntEnd; ++d) Digits = Digits * 10 + (*d - '0');
    for (const char* d = IntEnd + 1; d < p; ++d) Digits = Digits * 10 + (*d - '0');
    const double Value = static_cast<double>(Digits) / Tens[FractionDigits];
    Reading.Number = Negative ? -Value : Value;
    Reading.Whole = std::floor(Value) == Value;
    Reading.Fits |= fitDecimal;
    return;
  }
  // from_chars takes no plus sign.
  if (*Start == '+') ++Start;
  double Value = 0;
  const auto [Stop, Error] = std::from_chars(Start, End, Value);
  // A number out of double's range, such as 1e999, sets no bit and so does not count as a number.
  if (Error != std::errc() || Stop != End || !std::isfinite(Value)) return;
  Reading.Number = Value;
  Reading.Whole = std::floor(Value) == Value;
  Reading.Fits |= (Fraction || Exponent ? 0u : uint32_t{fitInteger}) | fitDecimal;
}

}  // namespace

int64_t DaysFromCivil(int64_t Year, unsigned Month, unsigned Day) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  Year -= Month <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down. That keeps
  // YearOfEra within 0 to 399.
  const int64_t Era = (Year >= 0 ? Year : Year - 399) / 400;
  const auto YearOfEra = static_cast<unsigned>(Year - Era * 400);
  // Days before the month, counted from March: March gives 2 / 5 = 0, April 155 / 5 = 31, May 308
  // / 5 = 61.
  const unsigned DayOfYear = (153 * (Month > 2 ? Month - 3 : Month + 9) + 2) / 5 + Day - 1;
  const unsigned DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  // An era of 400 years has 146097 days, and 719468 is the day number of 1970-01-01. For that date
  // the era is 4 and DayOfEra 135080: 584388 + 135080 - 719468 = 0.
  return Era * 146097 + static_cast<int64_t>(DayOfEra) - 719468;
}

std::string FormatDays(double Days, bool Time) {
  // Rounding down keeps the time of day from going negative before 1970: -0.25 is day -1 plus
  // 0.75, shown as 1969-12-31 18:00:00.
  const double Whole = std::floor(Days);
  int64_t z = static_cast<int64_t>(Whole) + 719468;
  const int64_t Era = (z >= 0 ? z : z - 146096) / 146097;
  const auto DayOfEra = static_cast<unsigned>(z - Era * 146097);
  const unsigned YearOfEra =
      (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  const unsigned DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  // Months from March, 0 to 11, the inverse of the month formula in DaysFromCivil; 10 and 11 are
  // January and February, for which the year goes up by one again.
  const unsigned mp = (5 * DayOfYear + 2) / 153;
  const unsigned Day = DayOfYear - (153 * mp + 2) / 5 + 1;
  const unsigned Month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t Year = static_cast<int64_t>(YearOfEra) + Era * 400 + (Month <= 2);
  char Text[64];
  int Length = std::snprintf(Text, sizeof Text, "%04lld-%02u-%02u", static_cast<long long>(Year),
                             Month, Day);
  // To the millisecond: a time of day read from text holds no more than the file wrote.
  const auto Millis = static_cast<int64_t>(std::llround((Days - Whole) * 86400000.0));
  if (Time) {
    const int64_t Seconds = Millis / 1000;
    Length += std::snprintf(Text + Length, sizeof Text - static_cast<size_t>(Length),
                            " %02lld:%02lld:%02lld", static_cast<long long>(Seconds / 3600),
                            static_cast<long long>(Seconds / 60 % 60),
                            static_cast<long long>(Seconds % 60));
    if (Millis % 1000 != 0)
      std::snprintf(Text + Length, sizeof Text - static_cast<size_t>(Length), ".%03lld",
                    static_cast<long long>(Millis % 1000));
  }
  return Text;
}

void ReadCell(std::string_view Text, TCellReading& Reading) {
  // Only Fits is cleared. Number, Whole and Days may keep values from an earlier cell when Reading
  // is reused, so test the bit before reading them.
  Reading.Fits = 0;
  if (Text.empty()) return;
  const char c = Text[0];
  if (Digit(c) || c == '+' || c == '-' || c == '.') {
    ReadNumber(Text, Reading);
    // Added to the integer and decimal bits: a column of only 0 and 1 can be Boolean, while one
    // with a 2 in it still fits Integer.
    if (Text.size() == 1 && (c == '0' || c == '1')) Reading.Fits |= fitBoolean;
    if (Reading.Fits == 0 && Digit(c) && Text.size() >= 6) {
      if (Text.size() >= 10 && Text[4] == '-') ReadIso(Text, Reading);
      // Also tried after ReadIso has failed, since a dash at index 4 does not prove ISO:
      // "01-2-2024 10:00" has one there and reads as day first.
      if (Reading.Fits == 0) ReadDayMonth(Text, Reading);
    }
    return;
  }
  switch (Lower(c)) {
    case 't':
    case 'f':
    case 'y':
    case 'n':
      if (SameWord(Text, "true") || SameWord(Text, "false") || SameWord(Text, "yes") ||
          SameWord(Text, "no"))
        Reading.Fits = fitBoolean;
      break;
    default:
      break;
  }
}

}  // namespace marlow
