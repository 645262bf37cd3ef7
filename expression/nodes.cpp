#include "expression/nodes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "csv/Exception.h"
#include "expression/ExpressException.h"

namespace marlow {

namespace {

// The truth of an operand of "and", "or" and "not": a Boolean value as it is, anything else by
// the child's own AsBoolean, so that a bare column follows its digits rule.
bool Truth(const TExpressNode& Node) {
  const TExpressValue& V = Node.Value();
  return V.Kind() == TValueKind::Boolean ? V.Boolean() : Node.AsBoolean();
}

// An arithmetic operand: Null for Null and Empty, otherwise an integer or a floating-point number.
struct TNumber {
  bool IsNull = false;
  bool IsInteger = false;
  int64_t Integer = 0;
  double Float = 0.0;

  double AsDouble() const { return IsInteger ? static_cast<double>(Integer) : Float; }
  bool IsZero() const { return IsInteger ? Integer == 0 : Float == 0.0; }
};

TNumber ToNumber(const TExpressValue& V, const TNumberFormat& Format) {
  TNumber N;
  switch (V.Kind()) {
    case TValueKind::Empty:
    case TValueKind::Null:
      N.IsNull = true;
      break;
    case TValueKind::Boolean:
      N.IsInteger = true;
      N.Integer = V.Boolean() ? 1 : 0;
      break;
    case TValueKind::Integer:
      N.IsInteger = true;
      N.Integer = V.Integer();
      break;
    case TValueKind::Float:
      N.Float = V.Float();
      break;
    case TValueKind::Text:
      N.Float = TextToFloat(V.Text(), Format);
      break;
  }
  return N;
}

void SetInteger64(TExpressValue& Target, int64_t Value) {
  if (Value >= std::numeric_limits<int32_t>::min() && Value <= std::numeric_limits<int32_t>::max())
    Target.SetInteger(static_cast<int32_t>(Value));
  else
    Target.SetFloat(static_cast<double>(Value));
}

// Integer with Integer stays Integer while the result fits 32 bits; "/" always gives Float.
void Arithmetic(ToperatorType Type, const TNumber& L, const TNumber& R, TExpressValue& Result) {
  if (L.IsNull || R.IsNull) {
    Result.SetNull();
    return;
  }
  if (Type == oDiv) {
    if (R.IsZero()) throw ExpressException(std::string(MsgDivisionByZero));
    Result.SetFloat(L.AsDouble() / R.AsDouble());
    return;
  }
  if (L.IsInteger && R.IsInteger) {
    // Both fit 32 bits, so none of these overflows 64.
    const int64_t Value = Type == oPlus ? L.Integer + R.Integer : Type == oSub ? L.Integer - R.Integer : L.Integer * R.Integer;
    SetInteger64(Result, Value);
    return;
  }
  const double A = L.AsDouble();
  const double B = R.AsDouble();
  Result.SetFloat(Type == oPlus ? A + B : Type == oSub ? A - B : A * B);
}

// x In list: x read as a number the way the general comparison reads it.
bool InList(const TExpressValue& Left, const TExpressNode& Right, const TNumberFormat& Format) {
  if (Left.Kind() == TValueKind::Empty || Left.Kind() == TValueKind::Null) return false;
  const double X = ToNumber(Left, Format).AsDouble();
  if (const auto* List = dynamic_cast<const TNumberListNode*>(&Right)) {
    const auto& Numbers = List->Numbers();
    return std::any_of(Numbers.begin(), Numbers.end(), [X](int32_t n) { return static_cast<double>(n) == X; });
  }
  const TNumber Item = ToNumber(Right.Value(), Format);
  return !Item.IsNull && Item.AsDouble() == X;
}

bool Equal(const TExpressNode& LNode, const TExpressNode& RNode, const TNumberFormat& Format) {
  const TExpressValue& L = LNode.Value();
  const TExpressValue& R = RNode.Value();
  if (R.Kind() == TValueKind::Boolean) return LNode.AsBoolean() == RNode.AsBoolean();
  if (L.Kind() == TValueKind::Float && R.Kind() == TValueKind::Float) return std::fabs(L.Float() - R.Float()) < 1e-12;
  return CompareValues(L, R, Format) == 0;
}

const TNumberFormat CNumberFormat{};

}  // namespace

TExpressNode* TExpressNode::Child(int32_t Index) const {
  if (Index < 0 || Index >= ChildCount())
    throw Exception("List index out of bounds (" + std::to_string(Index) + ")");
  return FChildren[static_cast<size_t>(Index)];
}

const TNumberFormat& TExpressNode::NumberFormat() const {
  return FCollection != nullptr ? FCollection->NumberFormat() : CNumberFormat;
}

void TExpressNode::Evaluate() {
  EvaluateChildren();
  const TNumberFormat& Format = NumberFormat();
  switch (FOperatorType) {
    case oEqual:
      FValue.SetBoolean(Equal(*Child(0), *Child(1), Format));
      break;
    case oNotEqual:
      FValue.SetBoolean(CompareValues(Child(0)->Value(), Child(1)->Value(), Format) != 0);
      break;
    case oGreaterThan:
      FValue.SetBoolean(CompareValues(Child(0)->Value(), Child(1)->Value(), Format) > 0);
      break;
    case oGreaterThanOrEqual:
      FValue.SetBoolean(CompareValues(Child(0)->Value(), Child(1)->Value(), Format) >= 0);
      break;
    case oLessThan:
      FValue.SetBoolean(CompareValues(Child(0)->Value(), Child(1)->Value(), Format) < 0);
      break;
    case oLessThanOrEqual:
      FValue.SetBoolean(CompareValues(Child(0)->Value(), Child(1)->Value(), Format) <= 0);
      break;
    case oAnd: {
      const bool L = Truth(*Child(0));
      FValue.SetBoolean(Truth(*Child(1)) && L);
      break;
    }
    case oOr: {
      const bool L = Truth(*Child(0));
      FValue.SetBoolean(Truth(*Child(1)) || L);
      break;
    }
    case oNot:
      FValue.SetBoolean(!Truth(*Child(0)));
      break;
    case oPlus:
    case oSub:
    case oMul:
    case oDiv: {
      TExpressValue Result;
      Arithmetic(FOperatorType, ToNumber(Child(0)->Value(), Format), ToNumber(Child(1)->Value(), Format), Result);
      FValue = std::move(Result);
      break;
    }
    case oMinus: {
      const TNumber N = ToNumber(Child(0)->Value(), Format);
      if (N.IsNull)
        FValue.SetNull();
      else if (N.IsInteger)
        SetInteger64(FValue, -N.Integer);
      else
        FValue.SetFloat(-N.Float);
      break;
    }
    case oIn:
      FValue.SetBoolean(InList(Child(0)->Value(), *Child(1), Format));
      break;
    default:
      break;  // constants keep the value they were made with
  }
}

bool TExpressNode::AsBoolean() const {
  switch (FValue.Kind()) {
    case TValueKind::Boolean:
      return FValue.Boolean();
    case TValueKind::Integer:
      return FValue.Integer() > 0;
    case TValueKind::Float:
      return FValue.Float() > 0;
    case TValueKind::Text:
      return !FValue.Text().empty();
    default:
      return false;
  }
}

std::string TExpressNode::AsString() const {
  switch (FValue.Kind()) {
    case TValueKind::Text:
      return std::string(FValue.Text());
    case TValueKind::Integer:
      return std::to_string(FValue.Integer());
    case TValueKind::Float:
      return FloatToText(FValue.Float());
    case TValueKind::Boolean:
      return FValue.Boolean() ? "True" : "False";
    default:
      return std::string();
  }
}

namespace {

int64_t NearestInt64(double Value) {
  if (std::isnan(Value)) return -1;
  // 2^63 is exact as a double; anything at or beyond it is clamped.
  constexpr double Limit = 9223372036854775808.0;
  if (Value >= Limit) return std::numeric_limits<int64_t>::max();
  if (Value < -Limit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::nearbyint(Value));  // the default rounding takes halves to even
}

}  // namespace

int64_t TExpressNode::AsInt64() const {
  switch (FValue.Kind()) {
    case TValueKind::Integer:
      return FValue.Integer();
    case TValueKind::Float:
      return NearestInt64(FValue.Float());
    case TValueKind::Text: {
      double Value = 0;
      return TryTextToFloat(FValue.Text(), NumberFormat(), Value) ? NearestInt64(Value) : -1;
    }
    default:
      return -1;
  }
}

TLikeNode::TLikeNode(std::string_view Literal) : TExpressNode(oLike) {
  const size_t n = Literal.size();
  if (n > 0 && Literal.front() == '%' && Literal.back() == '%')
    FLikeKind = lkContains;
  else if (Literal.find('%') == std::string_view::npos)
    FLikeKind = lkEqual;
  else if (Literal.back() == '%')
    FLikeKind = lkStartsWith;
  else if (Literal.front() == '%')
    FLikeKind = lkEndsWith;
  else
    FLikeKind = lkEqual;
  for (char c : Literal)
    if (c != '%') FPattern += c;
}

void TLikeNode::Evaluate() {
  EvaluateChildren();
  const TExpressNode& Left = *Child(0);
  const TExpressNode& Right = *Child(1);
  // Both are texts as the parser builds them; other kinds go through their text form.
  std::string LeftCopy, RightCopy;
  std::string_view s = Left.Value().Kind() == TValueKind::Text ? Left.Value().Text() : (LeftCopy = Left.AsString());
  std::string_view t = Right.Value().Kind() == TValueKind::Text ? Right.Value().Text() : (RightCopy = Right.AsString());
  bool Match = false;
  switch (FLikeKind) {
    case lkEqual:
      Match = s == t;
      break;
    case lkStartsWith:
      Match = s.starts_with(FPattern);
      break;
    case lkEndsWith:
      Match = s.ends_with(FPattern);
      break;
    case lkContains:
      Match = !FPattern.empty() && s.find(FPattern) != std::string_view::npos;
      break;
  }
  Value().SetBoolean(Match);
}

TNumberListNode::TNumberListNode(std::string_view ListText) : TExpressNode(oSymbol) {
  size_t Start = 0;
  while (Start <= ListText.size()) {
    size_t Comma = ListText.find(',', Start);
    if (Comma == std::string_view::npos) Comma = ListText.size();
    const std::string_view Item = ListText.substr(Start, Comma - Start);
    if (!Item.empty()) {
      int32_t Number = 0;
      const auto [End, Error] = std::from_chars(Item.data(), Item.data() + Item.size(), Number);
      if (Error != std::errc() || End != Item.data() + Item.size())
        throw EConvertError(FormatMessage(MsgNotANumber, {Item}));
      FNumbers.push_back(Number);
    }
    Start = Comma + 1;
  }
  Value().SetText(std::string(ListText));
}

bool TExpressNodes::Remove(const TExpressNode* Node) {
  const auto It = std::find_if(FItems.begin(), FItems.end(), [Node](const auto& Item) { return Item.get() == Node; });
  if (It == FItems.end()) return false;
  FItems.erase(It);
  return true;
}

bool TExpressNodes::Contains(const TExpressNode* Node) const {
  return std::any_of(FItems.begin(), FItems.end(), [Node](const auto& Item) { return Item.get() == Node; });
}

TExpressNode& TExpressNodes::Items(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw Exception("List index out of bounds (" + std::to_string(Index) + ")");
  return *FItems[static_cast<size_t>(Index)];
}

TExpressNode* TOperatorBuilder::CreateOperator(ToperatorType Type) {
  return FNodes.Add(std::make_unique<TExpressNode>(Type));
}

TExpressNode* TOperatorBuilder::CreateNull() {
  TExpressNode* Node = CreateOperator(oNull);
  Node->Value().SetNull();
  return Node;
}

TExpressNode* TOperatorBuilder::CreateBoolean(bool Value) {
  TExpressNode* Node = CreateOperator(oSymbol);
  Node->Value().SetBoolean(Value);
  return Node;
}

TExpressNode* TOperatorBuilder::CreateInteger(int32_t Value) {
  TExpressNode* Node = CreateOperator(oSymbol);
  Node->Value().SetInteger(Value);
  return Node;
}

TExpressNode* TOperatorBuilder::CreateFloat(double Value) {
  TExpressNode* Node = CreateOperator(oSymbol);
  Node->Value().SetFloat(Value);
  return Node;
}

TExpressNode* TOperatorBuilder::CreateString(std::string Value) {
  TExpressNode* Node = CreateOperator(oStringSymbol);
  Node->Value().SetText(std::move(Value));
  return Node;
}

TLikeNode* TOperatorBuilder::CreateLike(TExpressNode* Left, TExpressNode* Right) {
  const std::string Literal = Right->AsString();
  TLikeNode* Node = FNodes.Add(std::make_unique<TLikeNode>(Literal));
  Node->AddChild(Left);
  Node->AddChild(Right);
  return Node;
}

TExpressNode* TOperatorBuilder::CreateNumberList(std::string_view ListText) {
  return FNodes.Add(std::make_unique<TNumberListNode>(ListText));
}

TExpressNode* TOperatorBuilder::CreateVar(const std::string& /*Name*/) {
  throw Exception(std::string(MsgAbstractCreateVar));
}

void TOperatorBuilder::FreeNode(TExpressNode* Node) { FNodes.Remove(Node); }

void TOperatorBuilder::FreeTree(TExpressNode* Root) {
  if (Root == nullptr) return;
  std::unordered_set<const TExpressNode*> Seen;
  std::vector<TExpressNode*> Pending{Root};
  while (!Pending.empty()) {
    TExpressNode* Node = Pending.back();
    Pending.pop_back();
    if (!Seen.insert(Node).second) continue;
    for (TExpressNode* Child : Node->Children()) Pending.push_back(Child);
  }
  for (const TExpressNode* Node : Seen) FNodes.Remove(Node);
}

}  // namespace marlow
