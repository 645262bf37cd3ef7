#include "expression/value.h"

#include <charconv>
#include <clocale>
#include <cstring>
#include <system_error>

#include "csv/exception.h"
#include "expression/expressexception.h"

namespace marlow {

TNumberFormat TNumberFormat::FromLocale() {
  TNumberFormat Format;
  if (const std::lconv* Conv = std::localeconv()) {
    if (Conv->decimal_point != nullptr && *Conv->decimal_point != '\0')
      Format.DecimalSeparator = Conv->decimal_point;
    if (Conv->thousands_sep != nullptr) Format.ThousandSeparator = Conv->thousands_sep;
  }
  if (Format.ThousandSeparator == Format.DecimalSeparator) Format.ThousandSeparator.clear();
  return Format;
}

namespace {

constexpr size_t MaxNumberText = 256;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool StartsWithAt(std::string_view Text, size_t At, std::string_view Part) {
  return !Part.empty() && Text.compare(At, Part.size(), Part) == 0;
}

}  // namespace

namespace {

// Digits, ".", digits, 15 digits at most in all: the digits and the power of ten are both exact
// as doubles, so that their one division rounds as from_chars rounds the text, without the
// rewrite below. Anything else answers false, for the rewrite to read.
bool TryPlainDecimal(std::string_view Text, double& Value) {
  constexpr size_t MostDigits = 15;
  if (Text.size() < 3 || Text.size() > MostDigits + 1 || !IsDigit(Text.front())) return false;
  uint64_t Digits = 0;
  size_t Point = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (IsDigit(c)) {
      Digits = Digits * 10 + static_cast<uint64_t>(c - '0');
    } else if (c == '.' && Point == 0) {
      Point = i;
    } else {
      return false;
    }
  }
  const size_t Fraction = Text.size() - 1 - Point;
  if (Point == 0 || Fraction == 0) return false;
  static constexpr double Tens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  Value = static_cast<double>(Digits) / Tens[Fraction];
  return true;
}

}  // namespace

bool TryTextToFloat(std::string_view Text, const TNumberFormat& Format, double& Value) {
  if (Text.size() >= MaxNumberText) return false;
  while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && IsBlank(Text.back())) Text.remove_suffix(1);
  bool Negative = false;
  if (!Text.empty() && (Text.front() == '+' || Text.front() == '-')) {
    Negative = Text.front() == '-';
    Text.remove_prefix(1);
  }
  double Result = 0;
  int64_t Plain = 0;
  // Plain digit runs need none of the separator handling below.
  if (TryPlainInteger(Text, Plain) && Text.front() != '-' && Text.front() != '+') {
    Result = static_cast<double>(Plain);
  } else if (Format.DecimalSeparator == "." && Format.ThousandSeparator != "." &&
             TryPlainDecimal(Text, Result)) {
    // A plain decimal under a locale whose decimal separator is the dot reads the same.
  } else {
    // Rewrite into the C form that from_chars reads: separators dropped, the decimal separator
    // turned into ".", and a "." that is not the locale's decimal separator refused. A thousands
    // separator counts only between groups of three digits of the whole part: anywhere else it
    // would turn 6219.26 into 621926 under a locale whose separator is ".".
    char Buffer[MaxNumberText];
    size_t Length = 0;
    const bool DotIsDecimal = Format.DecimalSeparator == ".";
    bool InWholePart = true;
    bool Grouped = false;  // a thousands separator has been seen
    int GroupDigits = 0;   // digits since the start or the last thousands separator
    auto GroupsEndWell = [&] { return !Grouped || GroupDigits == 3; };
    for (size_t i = 0; i < Text.size();) {
      if (InWholePart && StartsWithAt(Text, i, Format.ThousandSeparator)) {
        if (GroupDigits == 0 || GroupDigits > 3 || !GroupsEndWell()) return false;
        Grouped = true;
        GroupDigits = 0;
        i += Format.ThousandSeparator.size();
      } else if (StartsWithAt(Text, i, Format.DecimalSeparator)) {
        if (InWholePart && !GroupsEndWell()) return false;
        InWholePart = false;
        Buffer[Length++] = '.';
        i += Format.DecimalSeparator.size();
      } else if (Text[i] == '.' && !DotIsDecimal) {
        return false;
      } else {
        if (InWholePart && IsDigit(Text[i])) {
          ++GroupDigits;
        } else if (InWholePart) {
          // The exponent, or a byte from_chars refuses below.
          if (!GroupsEndWell()) return false;
          InWholePart = false;
        }
        Buffer[Length++] = Text[i++];
      }
    }
    if (InWholePart && !GroupsEndWell()) return false;
    // from_chars would also take "inf", "nan" and a second sign; a decimal number starts here.
    if (Length == 0 || !(IsDigit(Buffer[0]) || Buffer[0] == '.')) return false;
    const auto [End, Error] =
        std::from_chars(Buffer, Buffer + Length, Result, std::chars_format::general);
    if (Error != std::errc() || End != Buffer + Length) return false;
  }
  Value = Negative ? -Result : Result;
  return true;
}

double TextToFloat(std::string_view Text, const TNumberFormat& Format) {
  double Value = 0;
  if (!TryTextToFloat(Text, Format, Value))
    throw EConvertError(FormatMessage(MsgNotANumber, {MessageExcerpt(Text)}));
  return Value;
}

std::string FloatToText(double Value) {
  char Buffer[64];
  const auto Result = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
  return std::string(Buffer, Result.ptr);
}

TExpressValue::TExpressValue(const TExpressValue& Other)
    : FKind(Other.FKind),
      FBoolean(Other.FBoolean),
      FOwnsText(Other.FOwnsText),
      FInteger(Other.FInteger),
      FFloat(Other.FFloat),
      FText(Other.FText),
      FOwnedText(Other.FOwnedText) {
  if (FOwnsText) FText = FOwnedText;
}

TExpressValue& TExpressValue::operator=(const TExpressValue& Other) {
  if (this != &Other) {
    TExpressValue Copy(Other);
    *this = std::move(Copy);
  }
  return *this;
}

TExpressValue::TExpressValue(TExpressValue&& Other) noexcept
    : FKind(Other.FKind),
      FBoolean(Other.FBoolean),
      FOwnsText(Other.FOwnsText),
      FInteger(Other.FInteger),
      FFloat(Other.FFloat),
      FText(Other.FText),
      FOwnedText(std::move(Other.FOwnedText)) {
  // A moved short string changes its address, so the view is made again.
  if (FOwnsText) FText = FOwnedText;
}

TExpressValue& TExpressValue::operator=(TExpressValue&& Other) noexcept {
  FKind = Other.FKind;
  FBoolean = Other.FBoolean;
  FOwnsText = Other.FOwnsText;
  FInteger = Other.FInteger;
  FFloat = Other.FFloat;
  FText = Other.FText;
  FOwnedText = std::move(Other.FOwnedText);
  if (FOwnsText) FText = FOwnedText;
  return *this;
}

void TExpressValue::SetText(std::string Value) {
  FOwnedText = std::move(Value);
  FKind = TValueKind::Text;
  FText = FOwnedText;
  FOwnsText = true;
}

namespace {

template <typename T>
int Order(T L, T R) {
  return L < R ? -1 : (R < L ? 1 : 0);
}

std::string_view BooleanText(bool Value) {
  return Value ? "True" : "False";
}

double AsComparedNumber(const TExpressValue& V, const TNumberFormat& Format) {
  switch (V.Kind()) {
    case TValueKind::Text:
      return TextToFloat(V.Text(), Format);
    case TValueKind::Boolean:
      return V.Boolean() ? 1.0 : 0.0;
    default:
      return V.Number();
  }
}

}  // namespace

int CompareValuesGeneral(const TExpressValue& L, const TExpressValue& R,
                         const TNumberFormat& Format) {
  const TValueKind LK = L.Kind();
  const TValueKind RK = R.Kind();
  for (TValueKind Lowest : {TValueKind::Empty, TValueKind::Null}) {
    if (LK == Lowest || RK == Lowest) return Order(LK != Lowest, RK != Lowest);
  }
  if (LK == TValueKind::Text && RK == TValueKind::Text) return CompareTexts(L.Text(), R.Text());
  if (LK == TValueKind::Text && RK == TValueKind::Boolean)
    return CompareTexts(L.Text(), BooleanText(R.Boolean()));
  if (LK == TValueKind::Boolean && RK == TValueKind::Text)
    return CompareTexts(BooleanText(L.Boolean()), R.Text());
  if (LK == TValueKind::Integer && RK == TValueKind::Integer)
    return Order(L.Integer(), R.Integer());
  if (LK == TValueKind::Boolean && RK == TValueKind::Boolean)
    return Order(L.Boolean(), R.Boolean());
  return Order(AsComparedNumber(L, Format), AsComparedNumber(R, Format));
}

}  // namespace marlow
