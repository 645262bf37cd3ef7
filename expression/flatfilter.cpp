#include "expression/flatfilter.h"

#include <algorithm>
#include <cstdint>

#include "expression/csvexpress.h"
#include "expression/syntax.h"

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
  FFormat = &Root->NumberFormat();
  // The commonest filter is leaves joined by "and": judged without a stack of operands.
  FConjunction = std::all_of(FSteps.begin(), FSteps.end(), [](const TStep& Step) {
    return Step.Kind != skOr && Step.Kind != skNot;
  });
  if (!FConjunction) return;
  std::erase_if(FSteps, [](const TStep& Step) { return Step.Kind == skAnd; });
  // The leaves of "and" may be judged in any order, and all are judged but for those that cannot
  // change a row already false: the ones that may fail go first, so that the others may be left.
  std::vector<TStep> Ordered;
  Ordered.reserve(FSteps.size());
  for (const bool Fallible : {true, false}) {
    for (TStep& Step : FSteps)
      if (MayFail(Step.Kind) == Fallible) Ordered.push_back(std::move(Step));
    if (Fallible) FSure = Ordered.size();
  }
  FSteps = std::move(Ordered);
}

bool TFlatFilter::Add(const TExpressNode* Node, int32_t Depth, int32_t Nesting) {
  if (Depth > MaxDepth || Nesting > MaxNesting) return false;
  const ToperatorType Operator = Node->OperatorType();
  if (IsComparison(Operator)) return AddComparison(Node);
  if (Operator == oLike) return AddLike(Node);
  if (Operator == oIn) return AddIn(Node);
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
  FSteps.push_back(MakeStep(Kind, oEqual, nullptr));
  return true;
}

const TCsvColumnVar* TFlatFilter::ArithmeticOf(const TExpressNode* Node,
                                               std::vector<TArith>& Arith) {
  // Down the chain to the column, then its steps outward in the order they apply.
  std::vector<TArith> Outward;
  for (int32_t Depth = 0; Depth < MaxNesting; ++Depth) {
    if (const auto* Var = dynamic_cast<const TCsvColumnVar*>(Node)) {
      Arith.assign(Outward.rbegin(), Outward.rend());
      return Var;
    }
    const ToperatorType Operator = Node->OperatorType();
    if (Operator < oPlus || Operator > oDiv || Node->Children().size() != 2) return nullptr;
    const TExpressNode* Left = Node->Children()[0];
    const TExpressNode* Right = Node->Children()[1];
    const bool ValueOnLeft = !Left->IsConstant();
    const TExpressNode* Constant = ValueOnLeft ? Right : Left;
    const TValueKind Kind = Constant->Value().Kind();
    if (!Constant->IsConstant() || (Kind != TValueKind::Integer && Kind != TValueKind::Float))
      return nullptr;
    Outward.push_back(TArith{Operator, Constant->Value().Number(), ValueOnLeft});
    Node = ValueOnLeft ? Left : Right;
  }
  return nullptr;
}

bool TFlatFilter::AddComparison(const TExpressNode* Node) {
  if (Node->Children().size() != 2) return false;
  const TExpressNode* Left = Node->Children()[0];
  const TExpressNode* Right = Node->Children()[1];
  ToperatorType Operator = Node->OperatorType();
  if (Left->IsConstant()) {
    std::swap(Left, Right);
    Operator = Swapped(Operator);
  }
  if (!Right->IsConstant()) return false;
  std::vector<TArith> Arith;
  const TCsvColumnVar* Var = ArithmeticOf(Left, Arith);
  if (Var == nullptr) return false;
  const TExpressValue& Constant = Right->Value();
  TStep Step = MakeStep(skText, Operator, Var);
  for (int Order = -1; Order <= 1; ++Order) Step.Outcome[Order + 1] = Holds(Operator, Order);
  const TValueKind Kind = Constant.Kind();
  if (!Arith.empty()) {
    // A computed number is a fraction: "=" with a fraction allows for rounding in the tree.
    if (Kind != TValueKind::Integer && (Kind != TValueKind::Float || Operator == oEqual))
      return false;
    Step.Kind = skArith;
    Step.Number = Constant.Number();
    Step.Arith = std::move(Arith);
  } else if (Kind == TValueKind::Text && Right->OperatorType() == oStringSymbol) {
    if (Operator > oNotEqual) Step.Kind = skTextOrder;
    Step.Text = std::string(Constant.Text());
  } else if (Kind == TValueKind::Integer) {
    Step.Kind = skInteger;
    Step.Integer = Constant.Integer();
    // The numbers that hold, as a range of the 64-bit numbers: an int32 bound plus or minus one
    // stays inside them.
    const int64_t I = Step.Integer;
    int64_t Low = INT64_MIN, High = INT64_MAX;
    switch (Operator) {
      case oGreaterThan:
        Low = I + 1;
        break;
      case oGreaterThanOrEqual:
        Low = I;
        break;
      case oLessThan:
        High = I - 1;
        break;
      case oLessThanOrEqual:
        High = I;
        break;
      default:  // "=" holds for I alone, "<>" for all but I
        Low = High = I;
        Step.Outside = Operator == oNotEqual;
    }
    Step.Low = static_cast<uint64_t>(Low);
    Step.Span = static_cast<uint64_t>(High) - static_cast<uint64_t>(Low);
  } else if (Kind == TValueKind::Float) {
    Step.Kind = skFloat;
    Step.Number = Constant.Float();
  } else {
    return false;
  }
  FSteps.push_back(std::move(Step));
  return true;
}

bool TFlatFilter::AddLike(const TExpressNode* Node) {
  const auto* Like = dynamic_cast<const TLikeNode*>(Node);
  if (Like == nullptr || Node->Children().size() != 2) return false;
  const auto* Var = dynamic_cast<const TCsvColumnVar*>(Node->Children()[0]);
  const TExpressNode* Literal = Node->Children()[1];
  if (Var == nullptr || !Literal->IsConstant() || Literal->Value().Kind() != TValueKind::Text)
    return false;
  TStep Step = MakeStep(skLike, oLike, Var);
  Step.Like = Like->LikeKind();
  // Equal compares with the literal as written; the others with it, "%" taken out.
  Step.Text = Step.Like == lkEqual ? std::string(Literal->Value().Text()) : Like->Pattern();
  FSteps.push_back(std::move(Step));
  return true;
}

bool TFlatFilter::AddIn(const TExpressNode* Node) {
  if (Node->Children().size() != 2) return false;
  const auto* Var = dynamic_cast<const TCsvColumnVar*>(Node->Children()[0]);
  const TExpressNode* Right = Node->Children()[1];
  const auto* List = dynamic_cast<const TNumberListNode*>(Right);
  if (Var == nullptr) return false;
  TStep Step = MakeStep(skIn, oIn, Var);
  if (List != nullptr) {
    Step.List = List->Set();
  } else if (Right->IsConstant() && Right->Value().IsNumber()) {
    Step.List = TNumberSet({Right->Value().Number()});  // a list of one number is that number
  } else {
    return false;
  }
  FSteps.push_back(std::move(Step));
  return true;
}

bool TFlatFilter::ReadNumber(std::string_view Field, double& Value) const {
  int64_t Plain = 0;
  if (TryPlainInteger(Field, Plain)) {
    Value = static_cast<double>(Plain);
    return true;
  }
  return TryTextToFloat(Field, *FFormat, Value);
}

bool TFlatFilter::JudgeOther(const TStep& Step, std::string_view Field, bool& Holds) const {
  auto Ordered = [&](double L, double R) {
    Holds = Step.Outcome[(L < R ? -1 : (R < L ? 1 : 0)) + 1];
    return true;
  };
  double Value;
  switch (Step.Kind) {
    case skTextOrder:
      Holds = Step.Outcome[CompareTexts(Field, Step.Text) + 1];
      return true;
    case skInteger:
      // Not a plain whole number: a fraction, or a number with separators, or none.
      return ReadNumber(Field, Value) && Ordered(Value, static_cast<double>(Step.Integer));
    case skFloat:
      return ReadNumber(Field, Value) && Ordered(Value, Step.Number);
    case skLike:
      switch (Step.Like) {
        case lkEqual:
          Holds = Field == Step.Text;
          break;
        case lkStartsWith:
          Holds = Field.starts_with(Step.Text);
          break;
        case lkEndsWith:
          Holds = Field.ends_with(Step.Text);
          break;
        case lkContains:
          Holds = !Step.Text.empty() && ContainsBytes(Field, Step.Text);
          break;
      }
      return true;
    case skIn:
      if (!ReadNumber(Field, Value)) return false;
      Holds = Step.List.Contains(Value);
      return true;
    case skArith:
      if (!ReadNumber(Field, Value)) return false;
      for (const TArith& A : Step.Arith) {
        const double L = A.ValueOnLeft ? Value : A.Constant;
        const double R = A.ValueOnLeft ? A.Constant : Value;
        if (A.Operator == oDiv && R == 0) return false;  // the tree's message
        Value = A.Operator == oPlus  ? L + R
                : A.Operator == oSub ? L - R
                : A.Operator == oMul ? L * R
                                     : L / R;
      }
      return Ordered(Value, Step.Number);
    default:
      return false;
  }
}

bool TFlatFilter::ByTree() const {
  // Anything but a plain integer takes the general reading, which may fail: the tree judges the
  // row, failure and all.
  FRoot->Evaluate();
  return FRoot->AsBoolean();
}

bool TFlatFilter::PassesByStack() const {
  // The pending operands as bits, the latest in bit 0: they stay in a register.
  uint64_t Pending = 0;
  for (const TStep& Step : FSteps) {
    switch (Step.Kind) {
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
      default: {
        bool Holds;
        if (!(FDialect.Quoted() ? Judge<true>(Step, Holds) : Judge<false>(Step, Holds)))
          return ByTree();
        Pending = Pending << 1 | Holds;
      }
    }
  }
  return (Pending & 1) != 0;
}

}  // namespace marlow
