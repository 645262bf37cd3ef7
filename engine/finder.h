#pragma once
// What a search of the file's cells looks for and what it finds: a text as a substring of a
// cell's text, in every column or one, with letters' case folded or not.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace marlow {

struct TFindOptions {
  std::string Text;
  int32_t Column = -1;  // from 0; -1 searches every column
  // Letters match in either case, by Unicode's full case folding ("MALMÖ" finds "Malmö", "SS"
  // finds "ß"); bytes that are not UTF-8 match only themselves.
  bool IgnoreCase = false;
};

struct TFindMatch {
  int64_t Row = 0;  // in the file, from 1
  int32_t Column = 0;
  std::string Text;  // the whole cell
};

struct TFindProgress {
  int64_t BytesWalked = 0;
  int64_t TotalBytes = 0;
};
// Called a few times a second at most; false cancels the search.
using TFindProgressEvent = std::function<bool(const TFindProgress&)>;
// Called for each match in file order; false ends the search.
using TFindMatchEvent = std::function<bool(const TFindMatch&)>;

// Appends Text case-folded to Out: each UTF-8 character by Unicode's full case folding, without
// normalizing; a byte that begins no valid character is kept as it is. Folding runs character by
// character, so the fold of a text joined at ASCII bytes is the join of the folds.
void AppendFolded(std::string_view Text, std::string& Out);
// The same, one character at a time through the Unicode library alone: the reference of
// AppendFolded's ASCII fast path.
void AppendFoldedReference(std::string_view Text, std::string& Out);

// The test of one cell's text; one per thread, as it keeps a scratch buffer.
class TCellMatcher {
 public:
  explicit TCellMatcher(const TFindOptions& Options);
  // Whether Text holds the text looked for.
  bool Matches(std::string_view Text);

 private:
  std::string FNeedle;  // case-folded when IgnoreCase
  bool FFold;
  std::string FScratch;
};

}  // namespace marlow
