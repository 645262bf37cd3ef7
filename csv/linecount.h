#pragma once
// The count of line feeds in a stretch of bytes: what the row index measures of every page.

#include <cstddef>

namespace marlow {

// Line feeds in Data[0..Size), sixteen bytes at a time where the processor has SSE2.
size_t CountLineFeeds(const char* Data, size_t Size);
// The same count a byte at a time: the statement CountLineFeeds is checked against.
size_t CountLineFeedsReference(const char* Data, size_t Size);

}  // namespace marlow
