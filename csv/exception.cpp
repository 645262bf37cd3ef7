/*
 * Makes the texts that failures carry. A pattern's marks are filled from a list of arguments, long
 * field text is cut to an excerpt before it is quoted, and a bad list index is thrown as an
 * Exception.
 */
#include "csv/exception.h"

namespace marlow {

std::string FormatMessage(std::string_view Pattern, std::initializer_list<std::string_view> Args) {
  std::string Result;
  Result.reserve(Pattern.size() + 32);
  auto Next = Args.begin();
  for (size_t i = 0; i < Pattern.size(); ++i) {
    const char c = Pattern[i];
    if (c != '%') {
      Result += c;
      continue;
    }
    if (i + 1 >= Pattern.size()) break;  // a trailing lone '%' produces nothing
    const char Spec = Pattern[++i];
    if (Spec == 's') {
      if (Next != Args.end()) Result += *Next++;
    } else if (Spec == '%') {
      Result += '%';
    } else {
      // An unknown mark stays as written: "%d" gives "%d" and takes no argument.
      Result += '%';
      Result += Spec;
    }
  }
  return Result;
}

std::string MessageExcerpt(std::string_view Text) {
  if (Text.size() <= MessageExcerptBytes) return std::string(Text);
  size_t Length = MessageExcerptBytes;
  // Back off over continuation bytes to the start of the sequence that would be cut.
  for (size_t Back = 0; Back < 4 && Length > 0; ++Back) {
    // Text[Length] is the first byte left out. If byte 100 is the second of a two-byte character,
    // Length drops to 99.
    if ((static_cast<unsigned char>(Text[Length]) & 0xC0) != 0x80) break;
    --Length;
  }
  return std::string(Text.substr(0, Length)) + "...";
}

void RaiseListIndexError(int64_t Index) {
  throw Exception("List index out of bounds (" + std::to_string(Index) + ")");
}

}  // namespace marlow
