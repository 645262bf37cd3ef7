#pragma once
// Fixture contents that several test programs use.

#include <string>

namespace marlow::testing {

// A header and five rows: a quoted field with a comma and non-ASCII text, a blank line, and an
// Age that is no number.
inline const char* const PeopleCsv =
    "Name,City,Age\n"
    "Ann,Paris,34\n"
    "Bob,\"Lyon, Rh\xc3\xb4ne\",28\n"
    "Cy,Paris,41\n"
    "\n"
    "Di,Oslo,abc\n";

// "a,b" and "1,2" in UTF-16 little-endian with a byte order mark: the zero bytes stay data, so
// its commas still make two columns.
inline const std::string Utf16Csv(
    "\xff\xfe"
    "a\0,\0b\0\n\0"
    "1\0,\0"
    "2\0\n\0",
    18);

// A header and three lines of NULs, control bytes and a stray quote.
inline const std::string BinaryCsv("h,i\n\0\0,\0\n\xff\x01\"\n\0", 14);

// A header line of Count columns c0,c1,... without its line end.
inline std::string WideHeader(int Count) {
  std::string Header;
  for (int i = 0; i < Count; ++i) Header += (i ? ",c" : "c") + std::to_string(i);
  return Header;
}

}  // namespace marlow::testing
