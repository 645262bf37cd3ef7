#pragma once
// How an export hands a buffer of formatted rows to its writer: as one stretch, cut where a part
// is full, as the export on one thread cuts it: before a row once the part holds more than the
// limit.

#include <cstddef>
#include <cstdint>

#include "csv/csvwriter.h"

namespace marlow {

// NewPart() begins the next part file (its header written).
template <typename TNewPart>
void WriteInParts(TCsvWriter& Writer, const TCsvRowBuffer& Out, bool Split, int64_t SizeLimit,
                  TNewPart&& NewPart) {
  size_t Span = 0;
  for (size_t r = 0; Split && r < Out.RowCount(); ++r) {
    const size_t Begin = r == 0 ? 0 : Out.RowEnd(r - 1);
    if (Writer.WrittenSize() + static_cast<int64_t>(Begin - Span) > SizeLimit) {
      Writer.WriteLines(Out.Data() + Span, Begin - Span);
      Span = Begin;
      NewPart();
    }
  }
  Writer.WriteLines(Out.Data() + Span, Out.Size() - Span);
}

}  // namespace marlow
