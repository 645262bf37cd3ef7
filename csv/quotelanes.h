#pragma once
// TQuoteLanes: what a stretch of bytes does to a scan under standard quoting, for each state the
// scan may enter it in. Stretches are summed up apart, on as many threads as there are, and
// composed in file order: the state where each begins then follows from the data's start, which
// begins a record. So a page or a range of a walk knows where its first record begins without a
// pass over all the bytes before it on one thread.

#include <cstdint>

#include "csv/kernel.h"
#include "csv/openfile.h"

namespace marlow {

struct TQuoteLanes {
  // For a scan that enters the stretch in state s: the state it leaves in, the record ends (LFs
  // outside quotes) it passes and what it sees.
  TQuoteState End[QuoteStateCount];
  int64_t Ends[QuoteStateCount];
  uint32_t Seen[QuoteStateCount];

  // A stretch of no bytes.
  static TQuoteLanes None();
  // The bytes Start..End, bytes up to Readable readable, separator D.
  static TQuoteLanes Of(const char* Start, const char* End, const char* Readable, char D);
  // This stretch followed by Next.
  TQuoteLanes Then(const TQuoteLanes& Next) const;
};

// Where scans under standard quoting begun in every state at Start first stand in one state,
// within Start..End: then the state there is known whatever came before Start. Answers that
// place, and the state in State; null when they do not meet before End. They are compared at
// every 64th byte of the file, Start being byte StartOffset: so the place found from a later
// start is never before the place found from an earlier one.
const char* QuoteLanesMeet(const char* Start, const char* End, const char* Readable, char D,
                           int64_t StartOffset, TQuoteState& State);

// The lanes of File's bytes From..To, read a stretch at a time; raises the file's read error and,
// when the file ends early, "the file was cut short while it was being read".
TQuoteLanes QuoteLanesOfFile(const TOpenFile& File, int64_t From, int64_t To, char D);

}  // namespace marlow
