// The kernel's body, written once. Each kernel_<target>.cpp includes it inside a namespace of
// its own, after the standard headers and after defining
//     TEventBits Classify(const char* p, char D);
// which answers the separator, quote and line-feed bits of the 64 bytes at p (bit k for p[k]).
// It holds no state and calls nothing outside itself but Classify, std::memcpy, memchr, builtins
// and what csv/kernel.h defines before the target's region, so that nothing compiled here for
// one processor is shared with code compiled for another. The default rules are in
// csv/kernel_default.h, standard quoting in csv/kernel_quoted.h.
// No include guard: it is meant to be included once per target.

#include "csv/kernel_default.h"
#include "csv/kernel_quoted.h"

// The table of this target's entry points, and its record rules: one set per dialect.
inline constexpr TKernel Table{KernelName,
                               CutLine,
                               NextRow,
                               ScanQuoted,
                               CutQuoted,
                               NextQuotedRow,
                               TRecordRules{NoStep, CutDefault, FindLineEnd, false},
                               TRecordRules{NextRow, CutDefault, FindLineEnd, false},
                               TRecordRules{NextQuotedRow, CutQuotedRecord, FindRecordEnd, true}};
