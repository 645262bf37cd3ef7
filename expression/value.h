#pragma once
// The tagged value every expression node carries, the reading of texts as numbers in the system's
// number format, and the general comparison of two values.

#include <cstdint>
#include <string>
#include <string_view>

namespace marlow {

enum class TValueKind : uint8_t { Empty, Null, Boolean, Integer, Float, Text };

// The separators of the C library's LC_NUMERIC locale, read once when a builder is made so that
// rows never touch the locale.
struct TNumberFormat {
  std::string DecimalSeparator = ".";
  std::string ThousandSeparator;  // empty when the locale has none

  // localeconv() of the moment: the locale the program set at start-up.
  static TNumberFormat FromLocale();
};

// Reads Text as a decimal number: blanks around it skipped, the decimal separator taken as the
// point, one leading "+" or "-" and an exponent allowed, the thousands separator skipped where it
// stands between groups of three digits before the decimal separator ("6.219,26" under de_DE).
// False for anything else ("6219.26" under de_DE), the empty text and texts of 256 bytes or more.
bool TryTextToFloat(std::string_view Text, const TNumberFormat& Format, double& Value);
// As TryTextToFloat; raises EConvertError "\"TEXT\" is not a valid number" where it answers false.
double TextToFloat(std::string_view Text, const TNumberFormat& Format);

// The shortest decimal text that reads back as the same double: 0.1 -> "0.1", 1e21 -> "1e+21".
std::string FloatToText(double Value);

class TExpressValue {
 public:
  TExpressValue() = default;
  TExpressValue(const TExpressValue& Other);
  TExpressValue& operator=(const TExpressValue& Other);
  TExpressValue(TExpressValue&& Other) noexcept;
  TExpressValue& operator=(TExpressValue&& Other) noexcept;

  TValueKind Kind() const { return FKind; }
  bool IsNumber() const { return FKind == TValueKind::Integer || FKind == TValueKind::Float; }

  // Each reads the content of its own kind only; other kinds give false, 0 or the empty view.
  bool Boolean() const { return FKind == TValueKind::Boolean && FBoolean; }
  int32_t Integer() const { return FKind == TValueKind::Integer ? FInteger : 0; }
  double Float() const { return FKind == TValueKind::Float ? FFloat : 0.0; }
  // Integer widened, Float itself; 0 for other kinds.
  double Number() const { return FKind == TValueKind::Integer ? FInteger : Float(); }
  std::string_view Text() const { return FKind == TValueKind::Text ? FText : std::string_view(); }

  void SetEmpty() { FKind = TValueKind::Empty; }
  void SetNull() { FKind = TValueKind::Null; }
  void SetBoolean(bool Value) {
    FKind = TValueKind::Boolean;
    FBoolean = Value;
  }
  void SetInteger(int32_t Value) {
    FKind = TValueKind::Integer;
    FInteger = Value;
  }
  void SetFloat(double Value) {
    FKind = TValueKind::Float;
    FFloat = Value;
  }
  // Keeps its own copy of the bytes.
  void SetText(std::string Value);
  // Refers to bytes it does not own, without copying; they must outlive the value's use (a field
  // in the reader's buffer stays valid until the buffer is refilled).
  void SetTextView(std::string_view Value) {
    FKind = TValueKind::Text;
    FText = Value;
    FOwnsText = false;
  }

 private:
  TValueKind FKind = TValueKind::Empty;
  bool FBoolean = false;
  bool FOwnsText = false;  // FText views FOwnedText
  int32_t FInteger = 0;
  double FFloat = 0.0;
  std::string_view FText;
  std::string FOwnedText;
};

// The general comparison: negative, 0 or positive as L is less than, equal to or greater than R.
// Texts compare as unsigned bytes; a text against a number is read by TextToFloat (which may
// raise); a Boolean against a text is the text "True" or "False", against a number 1 or 0; Empty
// is below everything else, then Null.
// Hot in every row test, so forced inline even where the optimiser would not.
#define MARLOW_HOT_INLINE [[gnu::always_inline]] inline
MARLOW_HOT_INLINE int CompareValues(const TExpressValue& L, const TExpressValue& R,
                                    const TNumberFormat& Format);
// CompareValues without its fast paths: the reference that they must agree with.
int CompareValuesGeneral(const TExpressValue& L, const TExpressValue& R,
                         const TNumberFormat& Format);

// Unsigned byte order; a proper prefix is the smaller.
MARLOW_HOT_INLINE int CompareTexts(std::string_view L, std::string_view R) {
  const size_t Common = L.size() < R.size() ? L.size() : R.size();
  const int c = Common == 0 ? 0 : __builtin_memcmp(L.data(), R.data(), Common);
  if (c != 0) return c < 0 ? -1 : 1;
  return L.size() < R.size() ? -1 : (L.size() > R.size() ? 1 : 0);
}

// An optional sign and 1 to 18 digits, nothing else: the common field that meets a number, read
// exactly and without the locale (it holds no separator). False, touching nothing, otherwise.
MARLOW_HOT_INLINE bool TryPlainInteger(std::string_view Text, int64_t& Value) {
  if (Text.empty()) return false;
  const char* p = Text.data();
  const char Sign = *p;
  const bool Signed = Sign == '-' || Sign == '+';
  // 1 to 18 digits: 0 wraps round to past 18.
  const size_t Digits = Text.size() - Signed;
  if (Digits - 1 >= 18) return false;
  p += Signed;
  const char* const End = p + Digits;
  uint64_t Result = 0;
  do {
    const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (d > 9) return false;
    Result = Result * 10 + d;
  } while (++p != End);
  const auto Read = static_cast<int64_t>(Result);
  Value = Sign == '-' ? -Read : Read;
  return true;
}

MARLOW_HOT_INLINE int CompareValues(const TExpressValue& L, const TExpressValue& R,
                                    const TNumberFormat& Format) {
  // Fast paths for what filters mostly compare: a column's text with a text or an integer. An
  // integer read exactly orders against an int32 as its double would.
  const TValueKind LK = L.Kind();
  const TValueKind RK = R.Kind();
  int64_t Number = 0;
  if (LK == TValueKind::Text) {
    if (RK == TValueKind::Text) return CompareTexts(L.Text(), R.Text());
    if (RK == TValueKind::Integer && TryPlainInteger(L.Text(), Number))
      return Number < R.Integer() ? -1 : (Number > R.Integer() ? 1 : 0);
  } else if (LK == TValueKind::Integer && RK == TValueKind::Text &&
             TryPlainInteger(R.Text(), Number)) {
    return L.Integer() < Number ? -1 : (L.Integer() > Number ? 1 : 0);
  }
  return CompareValuesGeneral(L, R, Format);
}

// Whether the general comparison finds L and R equal, with a quicker test for two texts.
MARLOW_HOT_INLINE bool SameValues(const TExpressValue& L, const TExpressValue& R,
                                  const TNumberFormat& Format) {
  if (L.Kind() == TValueKind::Text && R.Kind() == TValueKind::Text) {
    const std::string_view A = L.Text(), B = R.Text();
    return A.size() == B.size() &&
           (A.empty() || __builtin_memcmp(A.data(), B.data(), A.size()) == 0);
  }
  return CompareValues(L, R, Format) == 0;
}

}  // namespace marlow
