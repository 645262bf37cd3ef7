#pragma once
// Byte classes and text comparisons shared by the scanner, the tree builder and the filters.

#include <string.h>  // NOLINT(modernize-deprecated-headers): memmem, which <cstring> need not declare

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

// Whether Needle occurs in Text; the empty Needle occurs in every text. Linear in the two lengths,
// however alike they are: memmem searches a long needle two-way and a short one with a bounded
// check, where std::string_view::find compares the whole needle again at every place its first
// byte occurs (a 1 MB cell of "a" and a 100 KB needle of "a"s ending in "b" took seconds).
inline bool ContainsBytes(std::string_view Text, std::string_view Needle) {
  if (Needle.empty()) return true;
  if (Needle.size() > Text.size()) return false;
  return ::memmem(Text.data(), Text.size(), Needle.data(), Needle.size()) != nullptr;
}

}  // namespace marlow
