#pragma once
// The scanning kernel: the cut of lines into fields, written once (csv/kernel_generic.h: the
// default rules in csv/kernel_default.h, standard quoting in csv/kernel_quoted.h) and compiled for
// each kind of processor (kernel_avx2.cpp, kernel_sse2.cpp, kernel_plain.cpp). A table of its entry
// points is chosen once, the first time Kernel() is asked, as the best that the processor runs;
// MARLOW_KERNEL=plain|sse2|avx2 in the environment, or UseKernel in a test, chooses another.
//
// The rules of the cut, which csv/splitter.cpp states byte by byte in SplitLineReference: outside
// quotes a separator ends the field, and a quote opens quoting wherever it stands, dropping the
// bytes of the field before it; inside quotes only a quote directly followed by the separator
// closes the field. A field that reaches the line's end loses one closing quote. Fields past the
// last column all go to it, the line's rest taken as it stands.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "csv/dialect.h"
#include "csv/rows.h"

namespace marlow {

// Where a cut of a line's fields has got to: F is where the next field begins, i the fields
// complete, InQuotes whether F's field is inside quotes. F null: nothing cut yet.
struct TCutState {
  const char* F = nullptr;
  int32_t i = 0;
  bool InQuotes = false;
};

// What a cut left in its fields.
struct TCutResult {
  // The fields the line has: one more than the columns when surplus fields went to the last.
  int32_t Found = 0;
  // Items set, from the first; the rest of the row's items are null.
  int32_t Count = 0;
  // For a cut stopped at its limit: where the first field left out begins. Null otherwise.
  const char* ResumeAt = nullptr;
};

// A walk's place in the data in hand, as its step sees it: Scan is the first byte not handed
// on; DataEnd the end of the data, after which at least 64 bytes may be read. Base and the bits
// cache the separator, quote and line-feed events of the 64 bytes at Base from Scan on (null
// when stale: set Base to null whenever Scan or DataEnd moves by other means).
struct TWalkScan {
  const char* Scan = nullptr;
  const char* DataEnd = nullptr;
  const char* Base = nullptr;
  uint64_t Sep = 0;
  uint64_t Quote = 0;
  uint64_t Lf = 0;
};

// Standard quoting (RFC 4180), the second set of rules: a field that begins with a quote runs to
// its closing quote, "" inside it is one quote, and separators, CR and LF inside it are data;
// bytes after the closing quote up to the next separator are appended to the field; a quote
// inside an unquoted field is data. A record ends at an LF outside quotes.
//
// Where a scan under those rules stands between two bytes.
enum class TQuoteState : uint8_t {
  RecordStart,    // the next byte begins a record
  FieldStart,     // the next byte begins a field, after a separator
  InField,        // in an unquoted field, or after a closing quote: a quote is data
  InQuotes,       // inside a quoted field
  QuoteInQuotes,  // after a quote inside a quoted field: it closed the field unless a quote follows
};
inline constexpr int QuoteStateCount = 5;

// What a scan under standard quoting has seen, for the default rules to tell that a file wants
// the standard ones.
enum : uint32_t {
  SeenQuotedLineFeed = 1,  // an LF inside quotes
  SeenDoubledQuote = 2,    // "" inside quotes
};

// A scan under standard quoting: the state it has reached, the record ends (LFs outside quotes)
// it has counted, and what it has seen.
struct TQuoteRun {
  TQuoteState State = TQuoteState::RecordStart;
  int64_t Ends = 0;
  uint32_t Seen = 0;
};

// The events of a block of 64 bytes: bit k stands for the block's byte k.
struct TEventBits {
  uint64_t Sep, Quote, Lf;
};

// Room for the texts CutQuoted writes out, as many bytes as the record it cuts. Kept from one
// record to the next, it grows only for a record longer than any before.
class TCutScratch {
 public:
  char* Room(size_t Bytes) { return Bytes <= FBytes.size() ? FBytes.data() : Grow(Bytes); }
  // Gives the memory back.
  void Release() { std::vector<char>().swap(FBytes); }

 private:
  char* Grow(size_t Bytes);
  std::vector<char> FBytes;
};

// The reading of records by one set of rules, for one kernel: what a cursor, a page and a cut
// call, so that none of them asks which rules hold record by record.
struct TRecordRules {
  // The walk's one-pass step (the kernel's NextRow or NextQuotedRow; for a separator the step
  // cannot take, one that always answers false, leaving every line to the byte loop). A step
  // that found a record it did not cut answers Cut.Count -1.
  bool (*Step)(TWalkScan& Scan, TCsvDataItem* Fields, int32_t N, int32_t Limit, char D,
               TRowIndex& Line, TCutResult& Cut);
  // The cut of Start..End, as CutLine (carried on from From) or CutQuoted (from the start, the
  // texts it writes out in Scratch).
  TCutResult (*Cut)(TCsvDataItem* Fields, int32_t N, const char* Start, const char* End,
                    const char* Readable, char D, int32_t Limit, TCutState From,
                    TCutScratch& Scratch);
  // The LF that ends the record the scan is in, looked for in From..To (bytes up to Readable
  // may be read) and carried on from Run; null when it is not there.
  const char* (*FindEnd)(const char* From, const char* To, const char* Readable, char D,
                         TQuoteRun& Run);
  // Records may hold line feeds: a partial row is cut again from its start, and every record's
  // length is checked against the line limit, however it was found.
  bool Quoted;
};

struct TKernel {
  const char* Name;
  // Cuts Start..End (End excluded) into Fields[0..N), at most Limit fields (a cut that stops
  // there is partial), carried on from From when From.F is set. Bytes up to Readable may be
  // read (Readable >= End); 64 or more past End makes the cut quickest.
  TCutResult (*CutLine)(TCsvDataItem* Fields, int32_t N, const char* Start, const char* End,
                        const char* Readable, char D, int32_t Limit, TCutState From);
  // The walk's step: the next line, which begins at Scan.Scan, found and cut up to Limit fields
  // in one pass, Scan moved past its line feed. False, with only the cache moved, when its line
  // feed is not in the data in hand. D is none of LF, CR and the quote.
  bool (*NextRow)(TWalkScan& Scan, TCsvDataItem* Fields, int32_t N, int32_t Limit, char D,
                  TRowIndex& Line, TCutResult& Cut);
  // Standard quoting: scans Start..End (bytes up to Readable may be read) on from Run, counting
  // record ends, until Run.Ends reaches Stop: answers the LF that made it so, Run then at a
  // record start, or null with Run as it stands at End. D is none of LF, CR and the quote.
  const char* (*ScanQuoted)(const char* Start, const char* End, const char* Readable, char D,
                            TQuoteRun& Run, int64_t Stop);
  // Standard quoting: cuts the record Start..End (its line end left out) into Fields[0..N) as
  // CutLine does, each field's text with its quotes removed and "" made ". A text that is not a
  // stretch of the record (a doubled quote, bytes after the closing quote, surplus fields joined
  // in the last column) is written to Scratch, which has room for End - Start bytes. A cut
  // stopped at Limit has ResumeAt set; it is carried on by cutting the record again.
  TCutResult (*CutQuoted)(TCsvDataItem* Fields, int32_t N, const char* Start, const char* End,
                          const char* Readable, char D, int32_t Limit, char* Scratch);
  // Standard quoting: the walk's step, as NextRow, for a record that begins at Scan.Scan. A
  // record whose texts are not all stretches of it (a doubled quote, bytes after a closing
  // quote, surplus fields) is found but not cut: Cut.Count is then -1, for CutQuoted to cut.
  bool (*NextQuotedRow)(TWalkScan& Scan, TCsvDataItem* Fields, int32_t N, int32_t Limit, char D,
                        TRowIndex& Line, TCutResult& Cut);
  // The record rules: the default ones for a separator the step cannot take, the default ones,
  // standard quoting.
  TRecordRules ByteLoopRules, DefaultRules, QuotedRules;

  // The record rules of Dialect.
  const TRecordRules& Rules(const TDialect& Dialect) const {
    return Dialect.Quoted() ? QuotedRules : Dialect.Steps() ? DefaultRules : ByteLoopRules;
  }
};

// The kernel in use.
const TKernel& Kernel();
// Every kernel this processor runs, the plain one first.
std::vector<const TKernel*> AvailableKernels();
// Cuts the record or line Start..End by Rules, as the kernel's CutQuoted (the texts it writes
// out in Scratch) or CutLine (carried on from From) does.
inline TCutResult CutFields(const TRecordRules& Rules, TCsvDataItem* Fields, int32_t N,
                            const char* Start, const char* End, const char* Readable, char D,
                            int32_t Limit, TCutScratch& Scratch, TCutState From = {}) {
  return Rules.Cut(Fields, N, Start, End, Readable, D, Limit, From, Scratch);
}

// Makes the kernel called Name the one in use, when this processor runs it; answers the one in
// use before, or null, changing nothing, for an unknown name or one it does not run. For tests
// and for forcing the plain kernel.
const TKernel* UseKernel(std::string_view Name);

}  // namespace marlow
