#pragma once
// TFlatFilter: the common filter, "and", "or" and "not" over columns compared with constants,
// recast as a flat list of steps that read the fields directly. A tree walks several nodes,
// virtual calls and values per comparison; a whole export runs it for every row, which is why
// the judging of a row is inline here, to be compiled into the export's loop.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "csv/rows.h"
#include "expression/nodes.h"
#include "expression/value.h"

namespace marlow {

class TFlatFilter {
 public:
  TFlatFilter() = default;
  // Recasts the tree at Root (kept, not owned: it stays the filter's meaning and the way rows
  // the steps cannot judge are judged). For a tree with any other node the filter is not Usable
  // and judges by the tree; without Root it judges nothing. The steps read the items the columns
  // are bound to now: columns bound to other fields later want a new filter.
  explicit TFlatFilter(TExpressNode* Root);

  // The tree has a flat form.
  bool Usable() const { return !FSteps.empty(); }
  // Exactly Root->Evaluate() then Root->AsBoolean(), errors included, for the row split last. A
  // tree without a flat form judges the row itself, and so does it for a row with a field
  // compared with a number that is not a plain integer. The tree's node values are not kept up
  // to date otherwise.
  bool Passes() const;

 private:
  enum TStepKind : uint8_t { skText, skInteger, skAnd, skOr, skNot };
  struct TStep {
    TStepKind Kind;
    ToperatorType Operator = oEqual;      // for a comparison, with the field on its left
    const TCsvDataItem* Field = nullptr;  // null for a column bound to no field
    std::string Text;
    int32_t Integer = 0;
    bool Outcome[3] = {};  // the comparison's answer when the field is below, equal to, above
  };

  // Appends the steps of Node in postfix order, Depth operands pending once it is done; false
  // for a node they cannot express.
  bool Add(const TExpressNode* Node, int32_t Depth, int32_t Nesting);
  bool AddComparison(const TExpressNode* Node);
  // Order: how the step's field compares with its constant (-1, 0, 1); false for a field that
  // is no plain integer where one is wanted.
  static bool Judge(const TStep& Step, int& Order);
  bool ByTree() const;
  // Passes for a flat filter with "or" or "not": the operands pending on a stack of bits.
  bool PassesByStack() const;

  std::vector<TStep> FSteps;
  // Every operator is "and": FSteps holds the comparisons alone, and a row passes when each holds.
  bool FConjunction = false;
  TExpressNode* FRoot = nullptr;
};

namespace flatdetail {

// Whether Size bytes at A and at B are the same; short texts by word, without a call.
inline bool SameBytes(const char* A, const char* B, size_t Size) {
  auto Word = [](const char* p, auto Type) {
    std::memcpy(&Type, p, sizeof Type);
    return Type;
  };
  if (Size >= 8) {
    if (Size > 16) return std::memcmp(A, B, Size) == 0;
    return Word(A, uint64_t{}) == Word(B, uint64_t{}) &&
           Word(A + Size - 8, uint64_t{}) == Word(B + Size - 8, uint64_t{});
  }
  if (Size >= 4)
    return Word(A, uint32_t{}) == Word(B, uint32_t{}) &&
           Word(A + Size - 4, uint32_t{}) == Word(B + Size - 4, uint32_t{});
  for (size_t i = 0; i < Size; ++i)
    if (A[i] != B[i]) return false;
  return true;
}

}  // namespace flatdetail

inline bool TFlatFilter::Judge(const TStep& Step, int& Order) {
  const std::string_view Field =
      Step.Field != nullptr ? PlainView(*Step.Field) : std::string_view();
  if (Step.Kind == skText) {
    if (Step.Operator <= oNotEqual)
      Order = Field.size() == Step.Text.size() &&
                      flatdetail::SameBytes(Field.data(), Step.Text.data(), Field.size())
                  ? 0
                  : 1;
    else
      Order = CompareTexts(Field, Step.Text);
    return true;
  }
  int64_t Number = 0;
  if (!TryPlainInteger(Field, Number)) return false;
  Order = (Number > Step.Integer) - (Number < Step.Integer);
  return true;
}

inline bool TFlatFilter::Passes() const {
  if (!FConjunction) return Usable() ? PassesByStack() : ByTree();
  // Every comparison is made, as the tree makes both operands of "and".
  bool All = true;
  int Order = 0;
  for (const TStep& Step : FSteps) {
    if (!Judge(Step, Order)) [[unlikely]]
      return ByTree();
    All &= Step.Outcome[Order + 1];
  }
  return All;
}

}  // namespace marlow
