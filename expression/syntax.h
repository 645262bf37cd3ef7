#pragma once
// Byte classes and text comparisons shared by the scanner and the tree builder.

#include <string_view>

namespace marlow {

// ".", digits, letters, "_", "[", "]", "{", "}", "|" and every byte from 128 to 255 (each one
// alone is an incomplete UTF-8 sequence, so multi-byte letters stay inside a name).
inline bool IsNameByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 128 || (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
         b == '.' || b == '_' || b == '[' || b == ']' || b == '{' || b == '}' || b == '|';
}

inline char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal with only the letters A to Z folded.
inline bool EqualsIgnoreCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (AsciiLower(A[i]) != AsciiLower(B[i])) return false;
  return true;
}

}  // namespace marlow
