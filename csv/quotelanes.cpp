/*
 * Sums up how a stretch of bytes moves a quoting scan on from each possible entry state, so that
 * stretches can be scanned apart and joined afterwards. Of scans one stretch in memory,
 * QuoteLanesOfFile feeds it a file range buffer by buffer, and Then chains the results in file
 * order, starting from None, which changes nothing. QuoteLanesMeet answers a narrower question:
 * where the entry state stops mattering.
 */
#include "csv/quotelanes.h"

#include <algorithm>
#include <memory>

#include "csv/rows.h"

namespace marlow {

TQuoteLanes TQuoteLanes::None() {
  TQuoteLanes L{};
  for (int s = 0; s < QuoteStateCount; ++s) L.End[s] = static_cast<TQuoteState>(s);
  return L;
}

TQuoteLanes TQuoteLanes::Of(const char* Start, const char* End, const char* Readable, char D) {
  // Lanes that reach the same state scan alike from there on, and they meet within a few bytes
  // but for one that stays inside quotes: the stretch is taken a step at a time, and from each
  // step on only the lanes that lead others are scanned.
  constexpr int64_t StepBytes = 4096;
  const TKernel& K = Kernel();
  TQuoteLanes L = None();
  // Lead[s] is the lane whose scan stands for lane s; a lane that leads itself is still scanned.
  int Lead[QuoteStateCount] = {0, 1, 2, 3, 4};
  for (const char* p = Start; p < End; p += std::min<int64_t>(StepBytes, End - p)) {
    const char* const q = p + std::min<int64_t>(StepBytes, End - p);
    TQuoteRun Step[QuoteStateCount];
    for (int s = 0; s < QuoteStateCount; ++s) {
      if (Lead[s] != s) continue;
      // The run starts from the state alone, so its counts are this step's, and each follower can
      // add them to its own earlier total.
      Step[s] = TQuoteRun{L.End[s]};
      K.ScanQuoted(p, q, Readable, D, Step[s], INT64_MAX);
    }
    for (int s = 0; s < QuoteStateCount; ++s) {
      const TQuoteRun& Run = Step[Lead[s]];
      L.End[s] = Run.State;
      L.Ends[s] += Run.Ends;
      L.Seen[s] |= Run.Seen;
    }
    for (int s = 1; s < QuoteStateCount; ++s) {
      if (Lead[s] != s) continue;
      for (int t = 0; t < s; ++t) {
        if (Lead[t] != t || L.End[t] != L.End[s]) continue;
        // Followers of s move too, so Lead points straight at a lane still scanned.
        for (int u = 0; u < QuoteStateCount; ++u)
          if (Lead[u] == s) Lead[u] = t;
        break;
      }
    }
  }
  return L;
}

const char* QuoteLanesMeet(const char* Start, const char* End, const char* Readable, char D,
                           int64_t StartOffset, TQuoteState& State) {
  constexpr int64_t StepBytes = 64;
  const TKernel& K = Kernel();
  TQuoteRun Runs[QuoteStateCount];
  for (int s = 0; s < QuoteStateCount; ++s) Runs[s].State = static_cast<TQuoteState>(s);
  for (const char* p = Start; p < End;) {
    // Reaches the next multiple of 64 in the file: from byte 100 the step is 28, to byte 128.
    const int64_t Step = StepBytes - (StartOffset + (p - Start)) % StepBytes;
    const char* const q = p + std::min<int64_t>(Step, End - p);
    bool Met = true;
    for (int s = 0; s < QuoteStateCount; ++s) {
      K.ScanQuoted(p, q, Readable, D, Runs[s], INT64_MAX);
      Met = Met && Runs[s].State == Runs[0].State;
    }
    p = q;
    if (Met) {
      State = Runs[0].State;
      return p;
    }
  }
  return nullptr;
}

TQuoteLanes TQuoteLanes::Then(const TQuoteLanes& Next) const {
  TQuoteLanes L{};
  for (int s = 0; s < QuoteStateCount; ++s) {
    // Next is entered in the state this stretch leaves, so its results are picked by m, not s.
    const auto m = static_cast<int>(End[s]);
    L.End[s] = Next.End[m];
    L.Ends[s] = Ends[s] + Next.Ends[m];
    L.Seen[s] = Seen[s] | Next.Seen[m];
  }
  return L;
}

TQuoteLanes QuoteLanesOfFile(const TOpenFile& File, int64_t From, int64_t To, char D) {
  constexpr size_t ReadBytes = size_t{512} << 10;
  const std::unique_ptr<char[]> Buffer(
      new char[std::min(ReadBytes, static_cast<size_t>(std::max<int64_t>(0, To - From))) +
               BufferSlack]);
  TQuoteLanes L = TQuoteLanes::None();
  for (int64_t At = From; At < To;) {
    const auto Wanted = static_cast<size_t>(std::min<int64_t>(ReadBytes, To - At));
    const size_t Got = File.ReadAt(Buffer.get(), Wanted, At);
    if (Got < Wanted) File.RaiseReadError("the file was cut short while it was being read");
    // A shorter last read leaves older bytes after Got, so the slack is zeroed after every read.
    std::fill_n(Buffer.get() + Got, BufferSlack, char{0});
    L = L.Then(
        TQuoteLanes::Of(Buffer.get(), Buffer.get() + Got, Buffer.get() + Got + BufferSlack, D));
    At += static_cast<int64_t>(Got);
  }
  return L;
}

}  // namespace marlow
