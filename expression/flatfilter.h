#pragma once
// TFlatFilter: the filters people write, "and", "or" and "not" over columns compared with
// texts and numbers (whole or fractions, the column's side through arithmetic with constants),
// matched with "like" or tested "In" a list, recast as a flat list of steps that read the fields
// directly. A tree walks several nodes,
// virtual calls and values per comparison; a whole export runs it for every row, which is why
// the judging of a row is inline here, to be compiled into the export's loop.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "csv/rows.h"
#include "expression/csvexpress.h"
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
  // compared with a number that does not read as one. The tree's node values are not kept up to
  // date otherwise.
  bool Passes() const;

 private:
  // Leaves: a column compared with a text, an integer or a fraction; a column matched by
  // "like"; a column "In" a list; a column through arithmetic with constants, compared with a
  // number. Then the logical operators.
  enum TStepKind : uint8_t {
    skText,       // "=" or "<>"
    skTextOrder,  // "<", "<=", ">" or ">="
    skInteger,
    skFloat,
    skLike,
    skIn,
    skArith,
    skAnd,
    skOr,
    skNot
  };
  // One step of arithmetic on the column's number: Value = Value op Constant, or Constant op
  // Value when the column's side is on the right.
  struct TArith {
    ToperatorType Operator;
    double Constant;
    bool ValueOnLeft;
  };
  // What every row reads comes first, together; the rarer leaves' parts after it.
  struct TStep {
    TStepKind Kind = skText;
    ToperatorType Operator = oEqual;  // for a comparison, with the field on its left
    bool Outcome[3] = {};  // the comparison's answer when the field is below, equal to, above
    int32_t Integer = 0;
    // For a whole number: the comparison holds for the numbers Low..High, or, with Outside, for
    // all the others; one subtraction and one comparison, in unsigned arithmetic, tell which.
    uint64_t Low = 0, Span = 0;
    bool Outside = false;
    const TCsvDataItem* Field = &NoField;  // NoField for a column bound to no field
    std::string Text;                      // a text compared, or the "like" pattern
    double Number = 0;  // a fraction compared, or the number an arithmetic result is compared with
    TLikeKind Like = lkEqual;
    TNumberSet List;            // the numbers of an "In"
    std::vector<TArith> Arith;  // applied in order
  };

  // Var null for a step that reads no field (and, or, not).
  TStep MakeStep(TStepKind Kind, ToperatorType Operator, const TCsvColumnVar* Var) {
    TStep Step;
    Step.Kind = Kind;
    Step.Operator = Operator;
    if (Var != nullptr) {
      if (Var->Field() != nullptr) Step.Field = Var->Field();
      FDialect = Var->Column()->Dialect();
    }
    return Step;
  }
  // Whether a leaf of this kind may leave its row to the tree (a field that does not read as a
  // number, a division by zero); the others always answer.
  static bool MayFail(TStepKind Kind) {
    return Kind != skText && Kind != skTextOrder && Kind != skLike;
  }
  // Appends the steps of Node in postfix order, Depth operands pending once it is done; false
  // for a node they cannot express.
  bool Add(const TExpressNode* Node, int32_t Depth, int32_t Nesting);
  bool AddComparison(const TExpressNode* Node);
  bool AddLike(const TExpressNode* Node);
  bool AddIn(const TExpressNode* Node);
  // The column that Node computes from, through arithmetic with constants, its steps in Arith;
  // null for any other node.
  static const TCsvColumnVar* ArithmeticOf(const TExpressNode* Node, std::vector<TArith>& Arith);
  // Holds: the leaf's answer for the row, its field read as the rules say (Quoted: standard
  // quoting); false when the tree must judge the row (a field that does not read as the number
  // wanted, a division by zero).
  template <bool Quoted>
  bool Judge(const TStep& Step, bool& Holds) const;
  // Judge for the leaves that are not a text compared for equality or a plain whole number.
  bool JudgeOther(const TStep& Step, std::string_view Field, bool& Holds) const;
  // Passes for a conjunction, its fields read as the rules say.
  template <bool Quoted>
  bool PassesAll() const;
  // The field read as a number as the tree reads it, in the locale's format.
  bool ReadNumber(std::string_view Field, double& Value) const;
  bool ByTree() const;
  // Passes for a flat filter with "or" or "not": the operands pending on a stack of bits.
  bool PassesByStack() const;

  // The field of a column bound to none: read as empty.
  static constexpr TCsvDataItem NoField{};

  std::vector<TStep> FSteps;
  // Every operator is "and": FSteps holds the leaves alone, and a row passes when each holds.
  // Those that may fail come first, FSure on those that always answer.
  bool FConjunction = false;
  size_t FSure = 0;
  TDialect FDialect;  // the rules the fields are read by
  TExpressNode* FRoot = nullptr;
  const TNumberFormat* FFormat = nullptr;  // not owned: the tree's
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

template <bool Quoted>
[[gnu::always_inline]] inline bool TFlatFilter::Judge(const TStep& Step, bool& Holds) const {
  // Texts compared for equality and plain whole numbers, what filters mostly compare, inline;
  // the rest out of line.
  const std::string_view Field = Quoted ? RawView(*Step.Field) : PlainView(*Step.Field);
  if (Step.Kind == skText) {
    const bool Same = Field.size() == Step.Text.size() &&
                      flatdetail::SameBytes(Field.data(), Step.Text.data(), Field.size());
    Holds = Step.Outcome[Same ? 1 : 2];
    return true;
  }
  int64_t Number = 0;
  if (Step.Kind == skInteger && TryPlainInteger(Field, Number)) [[likely]] {
    Holds = (static_cast<uint64_t>(Number) - Step.Low <= Step.Span) != Step.Outside;
    return true;
  }
  return JudgeOther(Step, Field, Holds);
}

template <bool Quoted>
[[gnu::always_inline]] inline bool TFlatFilter::PassesAll() const {
  // Every leaf that may fail is judged, as the tree judges both operands of "and" and fails
  // with either; once one is false, those that always answer cannot change the outcome.
  const TStep* Step = FSteps.data();
  const TStep* const Sure = Step + FSure;
  const TStep* const End = Step + FSteps.size();
  bool All = true;
  for (; Step < Sure; ++Step) {
    bool Holds;
    if (!Judge<Quoted>(*Step, Holds)) [[unlikely]]
      return ByTree();
    All &= Holds;
  }
  for (; All && Step < End; ++Step) Judge<Quoted>(*Step, All);
  return All;
}

[[gnu::always_inline]] inline bool TFlatFilter::Passes() const {
  if (!FConjunction) return Usable() ? PassesByStack() : ByTree();
  return FDialect.Quoted() ? PassesAll<true>() : PassesAll<false>();
}

}  // namespace marlow
