#pragma once
// Choosing the separator of a file from its first lines, for a file whose extension names a
// separator that does not fit it (a ".csv" cut by semicolons, as spreadsheets in many locales
// write them, with decimal commas in their numbers).

#include <string>
#include <string_view>

namespace marlow {

// The separators that detection tries, in this order.
inline constexpr char DetectedSeparators[] = {',', ';', '\t', '|'};

// How many of the first lines detection reads, and at most how many bytes of them.
inline constexpr int SeparatorSampleLines = 20;
inline constexpr size_t SeparatorSampleBytes = size_t{1} << 16;

// The separator to read Sample, the start of a file, with: of Wanted and DetectedSeparators,
// the one that cuts the header (the first line) into two columns or more and most of the lines
// after it into as many, on the most lines; Wanted on a tie, then the first in their order;
// Wanted when none does. Fields in double quotes, line breaks in them included, are one field;
// blank lines are left out. A last line without its line feed counts only when AtEnd says the
// sample is the whole file.
//   ChooseSeparator("a;b\n1;2\n", true, ',') == ';'
//   ChooseSeparator("name;amount\nAnna;1,5\n", true, ',') == ';'   (decimal commas)
//   ChooseSeparator("a;b\n1,2\n", true, ',') == ','   (no line like the header)
char ChooseSeparator(std::string_view Sample, bool AtEnd, char Wanted);

// ChooseSeparator on the text of the first SeparatorSampleBytes of the file FileName: bytes in
// Encoding ("auto": as the file's start says) decoded to UTF-8, compressed data decompressed,
// so that the NUL bytes of UTF-16 or the bytes of gzip are not taken for the lines. Raises
// `Unable to open file "NAME": REASON` and the read error.
char DetectSeparator(const std::string& FileName, char Wanted,
                     const std::string& Encoding = "auto");

// "comma", "semicolon", "tab", "pipe", or the character itself.
std::string SeparatorName(char Separator);

}  // namespace marlow
