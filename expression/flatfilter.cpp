#include "expression/flatfilter.h"

#include <algorithm>

#include "expression/csvexpress.h"

namespace marlow {

namespace {

// Trees that need more operands pending at once (one bit each), or that nest deeper, keep to the
// tree.
constexpr int32_t MaxDepth = 64;
constexpr int32_t MaxNesting = 256;

bool Holds(ToperatorType Operator, int Order) {
  switch (Operator) {
    case oEqual:
      return Order == 0;
    case oNotEqual:
      return Order != 0;
    case oGreaterThan:
      return Order > 0;
    case oGreaterThanOrEqual:
      return Order >= 0;
    case oLessThan:
      return Order < 0;
    default:
      return Order <= 0;
  }
}

// The operator with its operands swapped: 30 < Age is Age > 30.
ToperatorType Swapped(ToperatorType Operator) {
  switch (Operator) {
    case oGreaterThan:
      return oLessThan;
    case oGreaterThanOrEqual:
      return oLessThanOrEqual;
    case oLessThan:
      return oGreaterThan;
    case oLessThanOrEqual:
      return oGreaterThanOrEqual;
    default:
      return Operator;
  }
}

bool IsComparison(ToperatorType Operator) {
  return Operator <= oLessThanOrEqual;
}

}  // namespace

TFlatFilter::TFlatFilter(TExpressNode* Root) : FRoot(Root) {
  if (Root == nullptr || !Add(Root, 1, 1)) {
    FSteps.clear();
    return;
  }
  // The commonest filter is comparisons joined by "and": judged without a stack of operands.
  FConjunction = std::all_of(FSteps.begin(), FSteps.end(), [](const TStep& Step) {
    return Step.Kind == skText || Step.Kind == skInteger || Step.Kind == skAnd;
  });
  if (FConjunction) std::erase_if(FSteps, [](const TStep& Step) { return Step.Kind == skAnd; });
}

bool TFlatFilter::Add(const TExpressNode* Node, int32_t Depth, int32_t Nesting) {
  if (Depth > MaxDepth || Nesting > MaxNesting) return false;
  const ToperatorType Operator = Node->OperatorType();
  if (IsComparison(Operator)) return AddComparison(Node);
  TStepKind Kind;
  size_t Operands;
  switch (Operator) {
    case oAnd:
      Kind = skAnd;
      Operands = 2;
      break;
    case oOr:
      Kind = skOr;
      Operands = 2;
      break;
    case oNot:
      Kind = skNot;
      Operands = 1;
      break;
    default:
      return false;
  }
  // Operands are comparisons or logical operators, whose values are always Booleans: their
  // truth is that Boolean, as "and", "or" and "not" take it.
  if (Node->Children().size() != Operands) return false;
  for (size_t i = 0; i < Operands; ++i)
    if (!Add(Node->Children()[i], Depth + static_cast<int32_t>(i), Nesting + 1)) return false;
  FSteps.push_back(TStep{Kind, oEqual, nullptr, {}, 0, {}});
  return true;
}

bool TFlatFilter::AddComparison(const TExpressNode* Node) {
  if (Node->Children().size() != 2) return false;
  const TExpressNode* Left = Node->Children()[0];
  const TExpressNode* Right = Node->Children()[1];
  ToperatorType Operator = Node->OperatorType();
  if (dynamic_cast<const TCsvColumnVar*>(Left) == nullptr) {
    std::swap(Left, Right);
    Operator = Swapped(Operator);
  }
  const auto* Var = dynamic_cast<const TCsvColumnVar*>(Left);
  if (Var == nullptr || !Right->IsConstant()) return false;
  const TExpressValue& Constant = Right->Value();
  TStep Step{skText, Operator, Var->Column()->Data(), {}, 0, {}};
  for (int Order = -1; Order <= 1; ++Order) Step.Outcome[Order + 1] = Holds(Operator, Order);
  if (Constant.Kind() == TValueKind::Text && Right->OperatorType() == oStringSymbol) {
    Step.Text = std::string(Constant.Text());
  } else if (Constant.Kind() == TValueKind::Integer) {
    Step.Kind = skInteger;
    Step.Integer = Constant.Integer();
  } else {
    return false;
  }
  FSteps.push_back(std::move(Step));
  return true;
}

bool TFlatFilter::ByTree() const {
  // Anything but a plain integer takes the general reading, which may fail: the tree judges the
  // row, failure and all.
  FRoot->Evaluate();
  return FRoot->AsBoolean();
}

bool TFlatFilter::PassesByStack() const {
  int Order = 0;
  // The pending operands as bits, the latest in bit 0: they stay in a register.
  uint64_t Pending = 0;
  for (const TStep& Step : FSteps) {
    switch (Step.Kind) {
      case skText:
      case skInteger:
        if (!Judge(Step, Order)) return ByTree();
        Pending = Pending << 1 | Step.Outcome[Order + 1];
        break;
      // Both operands are computed already, so neither needs to be skipped.
      case skAnd:
        Pending = (Pending >> 1) & (Pending | ~uint64_t{1});
        break;
      case skOr:
        Pending = (Pending >> 1) | (Pending & 1);
        break;
      case skNot:
        Pending ^= 1;
        break;
    }
  }
  return (Pending & 1) != 0;
}

}  // namespace marlow
