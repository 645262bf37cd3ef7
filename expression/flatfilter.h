#pragma once
// TFlatFilter: the common filter, "and", "or" and "not" over columns compared with constants,
// recast as a flat list of steps that read the fields directly. A tree walks several nodes,
// virtual calls and values per comparison; a whole export runs it for every row.

#include <cstdint>
#include <string>
#include <vector>

#include "expression/nodes.h"

namespace marlow {

class TFlatFilter {
 public:
  TFlatFilter() = default;
  // Recasts the tree at Root (kept, not owned: it stays the filter's meaning and the way rows
  // the steps cannot judge are judged). Without Root, or for a tree with any other node, the
  // filter is not Usable. The steps read the items the columns are bound to now: columns bound
  // to other fields later want a new filter.
  explicit TFlatFilter(TExpressNode* Root);

  bool Usable() const { return !FSteps.empty(); }
  // Exactly Root->Evaluate() then Root->AsBoolean(), errors included, for the row split last:
  // a field compared with a number that is not a plain integer is left to the tree, which
  // then evaluates the whole row. The tree's node values are not kept up to date otherwise.
  bool Passes() const;

 private:
  enum TStepKind : uint8_t { skText, skInteger, skAnd, skOr, skNot };
  struct TStep {
    TStepKind Kind;
    ToperatorType Operator = oEqual;  // for a comparison, with the field on its left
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

  std::vector<TStep> FSteps;
  // Every operator is "and": FSteps holds the comparisons alone, and a row passes when each holds.
  bool FConjunction = false;
  TExpressNode* FRoot = nullptr;
};

}  // namespace marlow
