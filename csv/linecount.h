#pragma once
// The count of line feeds in a stretch of bytes: what the row index measures of every page.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "csv/openfile.h"

namespace marlow {

// Line feeds in Data[0..Size), sixteen bytes at a time where the processor has SSE2.
size_t CountLineFeeds(const char* Data, size_t Size);
// The same count a byte at a time: the statement CountLineFeeds is checked against.
size_t CountLineFeedsReference(const char* Data, size_t Size);

// Whether Needle occurs in Data[0..Size), sixteen places at a time where the processor has SSE2:
// its first and last bytes are looked for together, and only where both are is the rest compared.
bool ContainsText(const char* Data, size_t Size, std::string_view Needle);
// The same answer by memmem: the statement ContainsText is checked against.
bool ContainsTextReference(const char* Data, size_t Size, std::string_view Needle);

// The lines of File that begin in From..To, as a walk under the default rules finds them, counted
// from the line feeds in place in the file's mapping: From begins a line, and To begins one or is
// the end of the file. Nullopt when the count cannot vouch for what a walk would find: a line that
// may be longer than MaxLineLength (or a limit below 64 KiB), a file that does not map, a page cut
// off the file. A walk of the range then counts it, and raises what it meets.
std::optional<int64_t> CountLinesMapped(const TOpenFile& File, int64_t From, int64_t To,
                                        int64_t MaxLineLength);

// The bytes CountLinesRead reads at a time: well inside a core's own cache.
inline constexpr size_t LineCountReadBytes = size_t{512} << 10;
// The same count with the bytes read (pread) into Buffer, grown the first time and reused: no
// pages of the file are mapped and none are to be given back, which a walk of many threads pays
// for in the whole process stopping to flush its mappings. Nullopt as for CountLinesMapped, and
// for a stream or a file read through a source.
std::optional<int64_t> CountLinesRead(const TOpenFile& File, int64_t From, int64_t To,
                                      int64_t MaxLineLength, std::vector<char>& Buffer);
// CountLinesRead for a range in whose bytes Needle occurs nowhere, which holds no match of it in
// any cell; nullopt also where it occurs (or is empty).
std::optional<int64_t> CountLinesWithout(const TOpenFile& File, int64_t From, int64_t To,
                                         int64_t MaxLineLength, std::string_view Needle,
                                         std::vector<char>& Buffer);

}  // namespace marlow
