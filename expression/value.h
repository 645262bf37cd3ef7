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

// Reads Text as a decimal number: blanks around it skipped, the thousands separator ignored, the
// decimal separator taken as the point, one leading "+" or "-" and an exponent allowed. False for
// anything else, the empty text and texts of 256 bytes or more.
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
int CompareValues(const TExpressValue& L, const TExpressValue& R, const TNumberFormat& Format);

}  // namespace marlow
