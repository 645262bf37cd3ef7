/*
 * Computes the value of an expression tree from the leaves up: a node has its children evaluated,
 * reads the values they stored and stores its own result in its Value. Children are attached
 * first, then Evaluate runs, and only then do AsBoolean, AsString and AsInt64 have a result to
 * convert. Comparisons and logical operators get small classes of their own from TOperatorBuilder,
 * which share their helpers with the general TExpressNode::Evaluate, so both give the same
 * answers. A collection set to lenient numbers turns a failed number conversion in a comparison
 * into false, where a strict one lets the exception out. TExpressNodes owns the nodes, while
 * parents and callers hold plain pointers to them.
 */
#include "expression/nodes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "csv/exception.h"
#include "expression/expressexception.h"
#include "expression/syntax.h"

namespace marlow {

namespace {

// The truth of an operand of "and", "or" and "not": a Boolean value as it is, anything else by
// the child's own AsBoolean, so that a bare column follows its digits rule.
MARLOW_HOT_INLINE bool Truth(const TExpressNode& Node) {
  const TExpressValue& V = Node.Value();
  return V.Kind() == TValueKind::Boolean ? V.Boolean() : Node.AsBoolean();
}

// An arithmetic operand: Null for Null and Empty, otherwise an integer or a floating-point number.
struct TNumber {
  // A null number still reads as 0.0 through AsDouble, so callers test IsNull before they use the
  // value.
  bool IsNull = false;
  bool IsInteger = false;
  // Holds the value only when IsInteger is set; otherwise Float does.
  int64_t Integer = 0;
  double Float = 0.0;

  double AsDouble() const { return IsInteger ? static_cast<double>(Integer) : Float; }
  bool IsZero() const { return IsInteger ? Integer == 0 : Float == 0.0; }
};

// A text always becomes a floating-point number, even when it looks whole: the text "3" plus the
// integer 4 gives the Float 7, not an Integer.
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

// Both bounds are included: 2147483647 stays an Integer, 2147483648 becomes a Float.
void SetInteger64(TExpressValue& Target, int64_t Value) {
  if (Value >= std::numeric_limits<int32_t>::min() && Value <= std::numeric_limits<int32_t>::max())
    Target.SetInteger(static_cast<int32_t>(Value));
  else
    Target.SetFloat(static_cast<double>(Value));
}

// Integer with Integer stays Integer while the result fits 32 bits; "/" always gives Float.
void Arithmetic(ToperatorType Type, const TNumber& L, const TNumber& R, TExpressValue& Result) {
  // Tested before the division, so Null divided by 0 is Null and raises nothing.
  if (L.IsNull || R.IsNull) {
    Result.SetNull();
    return;
  }
  // Division leaves the integer path even for whole operands: 7 / 2 is 3.5 and 6 / 3 is the Float
  // 2.
  if (Type == oDiv) {
    if (R.IsZero()) throw ExpressException(std::string(MsgDivisionByZero));
    Result.SetFloat(L.AsDouble() / R.AsDouble());
    return;
  }
  if (L.IsInteger && R.IsInteger) {
    // Both fit 32 bits, so none of these overflows 64.
    const int64_t Value = Type == oPlus  ? L.Integer + R.Integer
                          : Type == oSub ? L.Integer - R.Integer
                                         : L.Integer * R.Integer;
    // The product 65536 * 65536 is 4294967296, exact in 64 bits but too large for an Integer
    // value, so it is stored as a Float.
    SetInteger64(Result, Value);
    return;
  }
  // At least one side is floating-point here, so an integer on the other side is converted first.
  const double A = L.AsDouble();
  const double B = R.AsDouble();
  Result.SetFloat(Type == oPlus ? A + B : Type == oSub ? A - B : A * B);
}

// x In list: x read as a number the way the general comparison reads it.
bool InList(const TExpressValue& Left, const TExpressNode& Right, const TNumberFormat& Format) {
  // Without this exit an empty or null left side would go on as 0.0 and be found in a list that
  // holds 0.
  if (Left.Kind() == TValueKind::Empty || Left.Kind() == TValueKind::Null) return false;
  const double X = ToNumber(Left, Format).AsDouble();
  if (const auto* List = dynamic_cast<const TNumberListNode*>(&Right))
    return List->Set().Contains(X);
  // The right side is a single value rather than a list: it is compared exactly, without the
  // tolerance that Equal has, and a null matches nothing.
  const TNumber Item = ToNumber(Right.Value(), Format);
  return !Item.IsNull && Item.AsDouble() == X;
}

MARLOW_HOT_INLINE bool Equal(const TExpressNode& LNode, const TExpressNode& RNode,
                             const TNumberFormat& Format) {
  const TExpressValue& L = LNode.Value();
  const TExpressValue& R = RNode.Value();
  // With a Boolean on the right, both sides are reduced to their truth: the integer 5 equals True
  // because it is above zero, and -5 equals False.
  if (R.Kind() == TValueKind::Boolean) return LNode.AsBoolean() == RNode.AsBoolean();
  // The tolerance hides rounding left by arithmetic: 0.1 + 0.2 and 0.3 differ by about 5.6e-17 and
  // count as equal. It is absolute, so beyond 8192, where neighbouring doubles lie further apart
  // than 1e-12, only identical values pass.
  if (L.Kind() == TValueKind::Float && R.Kind() == TValueKind::Float)
    return std::fabs(L.Float() - R.Float()) < 1e-12;
  return SameValues(L, R, Format);
}

// Children that Evaluate reads, by ToperatorType.
constexpr uint8_t RequiredChildren[] = {2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 2,
                                        2, 2, 2, 1, 0, 0, 0, 0, 0, 0, 2};
// Ties the table's length to the enumeration, with oLike as the last entry. It cannot notice a
// changed order, so an operator inserted in the middle needs its count inserted at the same place.
static_assert(sizeof RequiredChildren == oLike + 1);

// One helper per family of operators, shared by the general TExpressNode::Evaluate and the small
// node classes the builder makes, so that a filter's tree runs short functions per row.
template <ToperatorType Type>
MARLOW_HOT_INLINE bool ComparisonOf(const TExpressNode& First, const TExpressNode& Second,
                                    const TNumberFormat& Format) {
  // Only "=" goes through Equal, so the Boolean rule and the tolerance written there are applied
  // for it alone; "<>" negates SameValues directly. The last branch takes whatever type is left,
  // which the callers keep to "<=".
  if constexpr (Type == oEqual)
    return Equal(First, Second, Format);
  else if constexpr (Type == oNotEqual)
    return !SameValues(First.Value(), Second.Value(), Format);
  else if constexpr (Type == oGreaterThan)
    return CompareValues(First.Value(), Second.Value(), Format) > 0;
  else if constexpr (Type == oGreaterThanOrEqual)
    return CompareValues(First.Value(), Second.Value(), Format) >= 0;
  else if constexpr (Type == oLessThan)
    return CompareValues(First.Value(), Second.Value(), Format) < 0;
  else
    return CompareValues(First.Value(), Second.Value(), Format) <= 0;
}

bool Comparison(ToperatorType Type, const TExpressNode& First, const TExpressNode& Second,
                const TNumberFormat& Format) {
  switch (Type) {
    case oEqual:
      return ComparisonOf<oEqual>(First, Second, Format);
    case oNotEqual:
      return ComparisonOf<oNotEqual>(First, Second, Format);
    case oGreaterThan:
      return ComparisonOf<oGreaterThan>(First, Second, Format);
    case oGreaterThanOrEqual:
      return ComparisonOf<oGreaterThanOrEqual>(First, Second, Format);
    case oLessThan:
      return ComparisonOf<oLessThan>(First, Second, Format);
    default:
      return ComparisonOf<oLessThanOrEqual>(First, Second, Format);
  }
}

// Expects operands that are already evaluated. "not" returns before Children[1] is touched, since
// it may have a single child; for the others both truths are taken before they are combined, so
// neither operand is skipped.
MARLOW_HOT_INLINE bool Logical(ToperatorType Type, const std::vector<TExpressNode*>& Children) {
  const bool L = Truth(*Children[0]);
  if (Type == oNot) return !L;
  const bool R = Truth(*Children[1]);
  return Type == oAnd ? (L && R) : (L || R);
}

void Arithmetic(ToperatorType Type, const std::vector<TExpressNode*>& Children,
                const TNumberFormat& Format, TExpressValue& Target) {
  const TNumber L = ToNumber(Children[0]->Value(), Format);
  // The sign is changed in 64 bits, because -(-2147483648) does not fit 32; SetInteger64 then
  // stores 2147483648 as a Float.
  if (Type == oMinus) {
    if (L.IsNull)
      Target.SetNull();
    else if (L.IsInteger)
      SetInteger64(Target, -L.Integer);
    else
      Target.SetFloat(-L.Float);
    return;
  }
  // The result is built apart and moved in at the end, so an exception, such as a division by
  // zero, leaves Target with its former value.
  TExpressValue Result;
  Arithmetic(Type, L, ToNumber(Children[1]->Value(), Format), Result);
  Target = std::move(Result);
}

// Whether the general comparison of L and R can be made without a conversion error: false only
// for a text against a number where the text does not read as one.
bool NumbersRead(const TExpressValue& L, const TExpressValue& R, const TNumberFormat& Format) {
  // Finds the text of a text and number pair, on either side. Two texts, or a null against a
  // number, need no conversion check and give true at once.
  const TExpressValue* Text = L.Kind() == TValueKind::Text && R.IsNumber()   ? &L
                              : R.Kind() == TValueKind::Text && L.IsNumber() ? &R
                                                                             : nullptr;
  if (Text == nullptr) return true;
  int64_t Plain = 0;
  double Number = 0;
  // The plain integer reading is tried first and the general one, which needs the format, only
  // when it fails.
  return TryPlainInteger(Text->Text(), Plain) || TryTextToFloat(Text->Text(), Format, Number);
}

// A comparison of a lenient collection: false where a text that should be a number is not one,
// in its operands or in its own reading. The check before the comparison spares the common case
// (an empty cell) an exception per row; the catch takes the rest (arithmetic on such a text).
template <typename TCompare>
bool LenientComparison(const TExpressValue& L, const TExpressValue& R, const TNumberFormat& Format,
                       TCompare&& Compare) {
  // The answer is false whatever the operator: with the text "abc" against 5, both "=" and "<>"
  // fail. Compare is passed as a callable so that it does not run before this check.
  if (!NumbersRead(L, R, Format)) return false;
  try {
    return Compare();
  } catch (const EConvertError&) {
    return false;
  }
}

// The node classes the builder makes for comparisons and logical operators: one per operator,
// so that a filter's tree runs short functions without a switch per row.
template <ToperatorType Type>
class TComparisonNode final : public TExpressNode {
 public:
  TComparisonNode() : TExpressNode(Type) {}
  void Evaluate() override {
    const auto& Operands = Children();
    // The children are evaluated before the missing one is reported, so an error raised by an
    // existing operand comes first. With more than two children the node goes on and uses the
    // first two.
    if (Operands.size() != 2) {
      EvaluateChildren();
      Child(1);  // raises for a missing operand
    }
    if (LenientNumbers()) [[unlikely]] {
      Value().SetBoolean(EvaluateLeniently());
      return;
    }
    // ComparisonOf reads only stored values, so both operands must be brought up to date for the
    // current row before it is called.
    Operands[0]->EvaluateUnlessConstant();
    Operands[1]->EvaluateUnlessConstant();
    Value().SetBoolean(ComparisonOf<Type>(*Operands[0], *Operands[1], NumberFormat()));
  }

 private:
  // The operands are evaluated inside a try of their own because arithmetic below the comparison
  // can already fail on a text, as in a column holding "abc" plus 1. Only EConvertError is turned
  // into false; other exceptions go on to the caller.
  bool EvaluateLeniently() {
    const auto& Operands = Children();
    try {
      Operands[0]->EvaluateUnlessConstant();
      Operands[1]->EvaluateUnlessConstant();
    } catch (const EConvertError&) {
      return false;
    }
    return LenientComparison(Operands[0]->Value(), Operands[1]->Value(), NumberFormat(), [&] {
      return ComparisonOf<Type>(*Operands[0], *Operands[1], NumberFormat());
    });
  }
};

template <ToperatorType Type>
class TLogicalNode final : public TExpressNode {
 public:
  TLogicalNode() : TExpressNode(Type) {}
  void Evaluate() override {
    const auto& Operands = Children();
    constexpr size_t Count = Type == oNot ? 1 : 2;
    if (Operands.size() != Count) {
      EvaluateChildren();
      Child(static_cast<int32_t>(Count) - 1);  // raises for a missing operand
    }
    // Every operand is evaluated, even when the first already decides the outcome, so an error in
    // the second of an "and" is raised although the first is false.
    for (size_t i = 0; i < Count; ++i) Operands[i]->EvaluateUnlessConstant();
    Value().SetBoolean(Logical(Type, Operands));
  }
};

// Nodes keep a pointer to this default format, not a copy, so it has to outlive them.
const TNumberFormat CNumberFormat;

}  // namespace

TExpressNode::TExpressNode(ToperatorType OperatorType)
    : FOperatorType(OperatorType), FNumberFormat(&CNumberFormat) {}

// A node that belongs to no collection is strict.
bool TExpressNode::LenientNumbers() const {
  return FCollection != nullptr && FCollection->LenientNumbers();
}

// The general form, driven by the operator type at run time. For comparisons and "In" in a lenient
// collection, a conversion error from the children ends the evaluation with false; in all other
// cases it reaches the caller.
void TExpressNode::Evaluate() {
  const bool Compares = FOperatorType <= oLessThanOrEqual || FOperatorType == oIn;
  if (Compares && LenientNumbers()) {
    try {
      EvaluateChildren();
    } catch (const EConvertError&) {
      FValue.SetBoolean(false);
      return;
    }
  } else {
    EvaluateChildren();
  }
  // Guards the direct indexing of FChildren below. The index reported is that of the first missing
  // child: an "and" with one child raises for index 1.
  if (FChildren.size() < RequiredChildren[FOperatorType]) RaiseListIndexError(ChildCount());
  switch (FOperatorType) {
    case oEqual:
    case oNotEqual:
    case oGreaterThan:
    case oGreaterThanOrEqual:
    case oLessThan:
    case oLessThanOrEqual:
      if (LenientNumbers()) {
        FValue.SetBoolean(
            LenientComparison(FChildren[0]->Value(), FChildren[1]->Value(), NumberFormat(), [&] {
              return Comparison(FOperatorType, *FChildren[0], *FChildren[1], NumberFormat());
            }));
        break;
      }
      FValue.SetBoolean(Comparison(FOperatorType, *FChildren[0], *FChildren[1], NumberFormat()));
      break;
    case oAnd:
    case oOr:
    case oNot:
      FValue.SetBoolean(Logical(FOperatorType, FChildren));
      break;
    case oPlus:
    case oSub:
    case oMul:
    case oDiv:
    case oMinus:
      // Target is this node's own value; the operands are read from the children, so nothing is
      // overwritten before it is used.
      Arithmetic(FOperatorType, FChildren, NumberFormat(), FValue);
      break;
    case oIn:
      if (LenientNumbers()) {
        // The list holds numbers, so the left side is read as one, as a comparison reads it.
        TExpressValue Number;
        // Only the kind of this value counts: it makes NumbersRead check the left side as a
        // number. The zero itself is not compared, since the callable runs InList.
        Number.SetInteger(0);
        FValue.SetBoolean(LenientComparison(FChildren[0]->Value(), Number, NumberFormat(), [&] {
          return InList(FChildren[0]->Value(), *FChildren[1], NumberFormat());
        }));
        break;
      }
      FValue.SetBoolean(InList(FChildren[0]->Value(), *FChildren[1], NumberFormat()));
      break;
    default:
      break;  // constants keep the value they were made with
  }
}

// Numbers are true only above zero, so -1 is false. A text is true when it has any character, so
// "0" is true here, and Null and Empty are false.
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

// Null and Empty both give an empty string, so the result does not tell them from an empty text.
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
  // Gives the same -1 that AsInt64 returns for a text that is not a number.
  if (std::isnan(Value)) return -1;
  // 2^63 is exact as a double; anything at or beyond it is clamped.
  constexpr double Limit = 9223372036854775808.0;
  // Converting a double outside the int64_t range is undefined in C++, so both ends are clamped
  // before the cast. Exactly -2^63 is representable and passes through.
  if (Value >= Limit) return std::numeric_limits<int64_t>::max();
  if (Value < -Limit) return std::numeric_limits<int64_t>::min();
  // 2.5 becomes 2 and 3.5 becomes 4. Rounding cannot reach 2^63 again, because doubles that large
  // are whole already.
  return static_cast<int64_t>(std::nearbyint(Value));  // the default rounding takes halves to even
}

}  // namespace

// -1 also stands for no number: a Boolean, Null, Empty or an unreadable text gives it, and a
// caller cannot tell these from a real -1.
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
  // The order of the tests matters: "%abc%" also ends with a percent sign, so it must be
  // recognised first, and the search for any percent sign settles the empty literal before back()
  // is called. A sign only in the middle, as in "a%b", leads to a plain equality.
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

// The kind and FPattern were fixed when the node was made; only lkEqual looks at the right
// operand's current value, and it compares the whole text, percent signs included.
void TLikeNode::Evaluate() {
  EvaluateChildren();
  const TExpressNode& Left = *Child(0);
  const TExpressNode& Right = *Child(1);
  // Both are texts as the parser builds them; other kinds go through their text form.
  std::string LeftCopy, RightCopy;
  // The views may point into LeftCopy and RightCopy, which is why those are declared outside and
  // live until the match is done.
  std::string_view s =
      Left.Value().Kind() == TValueKind::Text ? Left.Value().Text() : (LeftCopy = Left.AsString());
  std::string_view t = Right.Value().Kind() == TValueKind::Text ? Right.Value().Text()
                                                                : (RightCopy = Right.AsString());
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
      // A literal made of percent signs alone leaves an empty pattern, and it matches nothing. The
      // starts-with and ends-with kinds cannot get an empty pattern, as their literal has another
      // character at one end.
      Match = !FPattern.empty() && ContainsBytes(s, FPattern);
      break;
  }
  Value().SetBoolean(Match);
}

TNumberListNode::TNumberListNode(std::string_view ListText) : TExpressNode(oSymbol) {
  size_t Start = 0;
  // Start may equal the size, which gives one last empty item, and is one past it once the final
  // item is done. Empty items are skipped: "3,,15," gives 3 and 15, and an empty text gives an
  // empty list.
  while (Start <= ListText.size()) {
    size_t Comma = ListText.find(',', Start);
    if (Comma == std::string_view::npos) Comma = ListText.size();
    const std::string_view Item = ListText.substr(Start, Comma - Start);
    if (!Item.empty()) {
      int32_t Number = 0;
      const auto [End, Error] = std::from_chars(Item.data(), Item.data() + Item.size(), Number);
      // The whole item must be a 32-bit integer. from_chars skips no blanks, so "1, 2" fails at
      // its second item, as do "12x" and a number out of range.
      if (Error != std::errc() || End != Item.data() + Item.size())
        throw EConvertError(FormatMessage(MsgNotANumber, {MessageExcerpt(Item)}));
      FNumbers.push_back(Number);
    }
    Start = Comma + 1;
  }
  // FNumbers keeps the order as written, while the set sorts its own copy; a double holds every
  // 32-bit integer exactly.
  FSet = TNumberSet(std::vector<double>(FNumbers.begin(), FNumbers.end()));
  Value().SetText(std::string(ListText));
}

TNumberSet::TNumberSet(std::vector<double> Numbers) : FSorted(std::move(Numbers)) {
  // Only NaN differs from itself. It has to go before the sort, because it breaks the ordering
  // std::sort relies on, and it could equal no number anyway.
  std::erase_if(FSorted, [](double X) { return X != X; });
  std::sort(FSorted.begin(), FSorted.end());
}

// Destroys the node if it is in this collection and returns false otherwise. Parents that still
// list it as a child are not updated here.
bool TExpressNodes::Remove(const TExpressNode* Node) {
  const auto It = std::find_if(FItems.begin(), FItems.end(),
                               [Node](const auto& Item) { return Item.get() == Node; });
  if (It == FItems.end()) return false;
  FItems.erase(It);
  return true;
}

void TExpressNodes::RemoveEach(const std::unordered_set<const TExpressNode*>& Doomed) {
  // One pass over the collection serves the whole set, where calling Remove for each node would
  // search from the start each time. The set is matched by address only, so its nodes are not read
  // while they are being destroyed.
  std::erase_if(FItems, [&Doomed](const auto& Item) { return Doomed.contains(Item.get()); });
}

bool TExpressNodes::Contains(const TExpressNode* Node) const {
  return std::any_of(FItems.begin(), FItems.end(),
                     [Node](const auto& Item) { return Item.get() == Node; });
}

TExpressNode& TExpressNodes::Items(int32_t Index) const {
  // Checked while the index is still signed; a negative one would turn into a huge size_t.
  if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
  return *FItems[static_cast<size_t>(Index)];
}

// The node returned belongs to FNodes and has no children yet. Types without a class of their own,
// such as arithmetic and "In", get the general node; "like" needs CreateLike, since the general
// Evaluate has no case for it.
TExpressNode* TOperatorBuilder::CreateOperator(ToperatorType Type) {
  switch (Type) {
    case oEqual:
      return FNodes.Add(std::make_unique<TComparisonNode<oEqual>>());
    case oNotEqual:
      return FNodes.Add(std::make_unique<TComparisonNode<oNotEqual>>());
    case oGreaterThan:
      return FNodes.Add(std::make_unique<TComparisonNode<oGreaterThan>>());
    case oGreaterThanOrEqual:
      return FNodes.Add(std::make_unique<TComparisonNode<oGreaterThanOrEqual>>());
    case oLessThan:
      return FNodes.Add(std::make_unique<TComparisonNode<oLessThan>>());
    case oLessThanOrEqual:
      return FNodes.Add(std::make_unique<TComparisonNode<oLessThanOrEqual>>());
    case oAnd:
      return FNodes.Add(std::make_unique<TLogicalNode<oAnd>>());
    case oOr:
      return FNodes.Add(std::make_unique<TLogicalNode<oOr>>());
    case oNot:
      return FNodes.Add(std::make_unique<TLogicalNode<oNot>>());
    default:
      return FNodes.Add(std::make_unique<TExpressNode>(Type));
  }
}

// The caller sets the value afterwards. The types used for constants have no case in Evaluate, so
// even a direct call leaves that value alone.
TExpressNode* TOperatorBuilder::CreateConstant(ToperatorType Type) {
  TExpressNode* Node = FNodes.Add(std::make_unique<TExpressNode>(Type));
  Node->FConstant = true;
  return Node;
}

TExpressNode* TOperatorBuilder::CreateNull() {
  TExpressNode* Node = CreateConstant(oNull);
  Node->Value().SetNull();
  return Node;
}

TExpressNode* TOperatorBuilder::CreateBoolean(bool Value) {
  TExpressNode* Node = CreateConstant(oSymbol);
  Node->Value().SetBoolean(Value);
  return Node;
}

TExpressNode* TOperatorBuilder::CreateInteger(int32_t Value) {
  TExpressNode* Node = CreateConstant(oSymbol);
  Node->Value().SetInteger(Value);
  return Node;
}

TExpressNode* TOperatorBuilder::CreateFloat(double Value) {
  TExpressNode* Node = CreateConstant(oSymbol);
  Node->Value().SetFloat(Value);
  return Node;
}

TExpressNode* TOperatorBuilder::CreateString(std::string Value) {
  TExpressNode* Node = CreateConstant(oStringSymbol);
  Node->Value().SetText(std::move(Value));
  return Node;
}

// The pattern is taken from Right at this moment, so Right must already hold its text. Left has to
// be added first, because Evaluate reads the tested text from child 0 and the literal from child
// 1.
TLikeNode* TOperatorBuilder::CreateLike(TExpressNode* Left, TExpressNode* Right) {
  const std::string Literal = Right->AsString();
  TLikeNode* Node = FNodes.Add(std::make_unique<TLikeNode>(Literal));
  Node->AddChild(Left);
  Node->AddChild(Right);
  return Node;
}

TExpressNode* TOperatorBuilder::CreateNumberList(std::string_view ListText) {
  // A bad item throws from the constructor, before anything is added to FNodes.
  TNumberListNode* Node = FNodes.Add(std::make_unique<TNumberListNode>(ListText));
  Node->FConstant = true;
  return Node;
}

TExpressNode* TOperatorBuilder::CreateVar(const std::string& /*Name*/) {
  throw Exception(std::string(MsgAbstractCreateVar));
}

// Frees this one node and leaves its children in the collection; FreeTree takes them along.
void TOperatorBuilder::FreeNode(TExpressNode* Node) {
  FNodes.Remove(Node);
}

// Collects the nodes first and destroys them together at the end, because the walk reads the
// children of nodes that must still exist. A null Root does nothing. The explicit stack keeps a
// deep tree from using up the call stack.
void TOperatorBuilder::FreeTree(TExpressNode* Root) {
  if (Root == nullptr) return;
  std::unordered_set<const TExpressNode*> Seen;
  std::vector<TExpressNode*> Pending{Root};
  while (!Pending.empty()) {
    TExpressNode* Node = Pending.back();
    Pending.pop_back();
    // A node shared by two parents is reached twice but expanded once, which also ends the walk if
    // the links form a circle.
    if (!Seen.insert(Node).second) continue;
    for (TExpressNode* Child : Node->Children()) Pending.push_back(Child);
  }
  FNodes.RemoveEach(Seen);
}

}  // namespace marlow
