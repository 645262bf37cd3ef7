#include "expression/flatfilter.h"

#include "expression/csvexpress.h"

namespace marlow {

namespace {

// Trees that need more operands pending at once, or that nest deeper, keep to the tree.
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

bool IsComparison(ToperatorType Operator) { return Operator <= oLessThanOrEqual; }

}  // namespace

TFlatFilter::TFlatFilter(TExpressNode* Root) : FRoot(Root) {
  if (Root == nullptr || !Add(Root, 1, 1)) FSteps.clear();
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
  FSteps.push_back(TStep{Kind, oEqual, nullptr, {}, 0});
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
  TStep Step{skText, Operator, Var->Column(), {}, 0};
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

bool TFlatFilter::Passes() const {
  bool Stack[MaxDepth + 1];
  int32_t Top = 0;
  for (const TStep& Step : FSteps) {
    switch (Step.Kind) {
      case skText: {
        const std::string_view Field = Step.Column->PlainValue();
        const int Order = Step.Operator <= oNotEqual ? (Field == Step.Text ? 0 : 1) : CompareTexts(Field, Step.Text);
        Stack[Top++] = Holds(Step.Operator, Order);
        break;
      }
      case skInteger: {
        int64_t Number = 0;
        // Anything but a plain integer takes the general reading, which may fail: the tree
        // judges the row, failure and all.
        if (!TryPlainInteger(Step.Column->PlainValue(), Number)) {
          FRoot->Evaluate();
          return FRoot->AsBoolean();
        }
        Stack[Top++] = Holds(Step.Operator, Number < Step.Integer ? -1 : (Number > Step.Integer ? 1 : 0));
        break;
      }
      case skAnd:
        --Top;
        Stack[Top - 1] = Stack[Top - 1] && Stack[Top];
        break;
      case skOr:
        --Top;
        Stack[Top - 1] = Stack[Top - 1] || Stack[Top];
        break;
      case skNot:
        Stack[Top - 1] = !Stack[Top - 1];
        break;
    }
  }
  return Stack[0];
}

}  // namespace marlow
