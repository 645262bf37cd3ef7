/*
 * Builds an expression tree from filter text by way of postfix order. Parse clears what the last
 * call left, has Tokenize fill the postfix list, then has BuildTree consume it. In between,
 * PushOperator keeps operators waiting on a stack until one that binds no more tightly, or a
 * closing bracket, releases them. BuildTree matches each postfix token against a rule table, pops
 * its operands from a node stack and pushes the new node. The builder owns the nodes, so that
 * stack only borrows them.
 */
#include "expression/parser.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "csv/exception.h"
#include "expression/expressexception.h"
#include "expression/nodes.h"
#include "expression/syntax.h"

namespace marlow {

namespace {

// Higher binds more tightly. "In" never waits on the operator stack: the scanner places it.
struct TPriority {
  std::string_view Operator;
  int32_t Priority;
};

// And and Or share a level, so "a Or b And c" groups from the left as "(a Or b) And c". Not stands
// below the comparisons, so "Not a = b" negates the whole comparison, while Minus binds before
// "*".
constexpr TPriority Priorities[] = {
    {":=", 0},                                                                                 //
    {"And", 1},   {"Or", 1}, {"Not", 1},                                                       //
    {"like", 2},  {">", 2},  {">=", 2},  {"<", 2}, {"<=", 2}, {"=", 2}, {"<>", 2}, {"In", 2},  //
    {"+", 3},     {"-", 3},                                                                    //
    {"*", 4},     {"/", 4},                                                                    //
    {"Minus", 5},
};

// How a postfix token is recognised by the tree builder.
enum class TMatch {
  Exact,         // the token equals Text
  IgnoreCase,    // the token equals Text, letters A to Z folded
  Quoted,        // first and last byte are quotation marks
  Digits,        // only "0".."9" (the empty token included)
  Decimal,       // digits and exactly one "."
  DigitsCommas,  // only digits and ","
  Name,          // at least one byte, all of them name bytes
  Any,
};

using TMakeNode = TExpressNode* (*)(TOperatorBuilder& Builder, const std::string& Token,
                                    TExpressNode* Left, TExpressNode* Right);

TExpressNode* WithOperands(TExpressNode* Node, TExpressNode* Left, TExpressNode* Right) {
  if (Left != nullptr) Node->AddChild(Left);
  if (Right != nullptr) Node->AddChild(Right);
  return Node;
}

[[noreturn]] void Refuse() {
  throw ExpressException("rejected token");
}

int32_t ReadInt32(const std::string& Token) {
  int32_t Value = 0;
  const auto [End, Error] = std::from_chars(Token.data(), Token.data() + Token.size(), Value);
  // The whole token must be read and fit in 32 bits: "2147483648" is refused. An empty token fits
  // the Digits rule and is turned away here.
  if (Token.empty() || Error != std::errc() || End != Token.data() + Token.size()) Refuse();
  return Value;
}

double ReadDecimal(const std::string& Token) {
  // from_chars always reads "." as the point, whatever LC_NUMERIC says.
  double Value = 0;
  const auto [End, Error] =
      std::from_chars(Token.data(), Token.data() + Token.size(), Value, std::chars_format::fixed);
  if (Error != std::errc() || End != Token.data() + Token.size()) Refuse();
  return Value;
}

// The first row whose Match fits the token decides. Operands is how many nodes it pops (right
// first); Make receives them as Left and Right in source order, with a one-operand node's
// operand as Left.
struct TTreeRule {
  TMatch Match;
  std::string_view Text;
  int Operands;
  TMakeNode Make;
};

#define MARLOW_OPERATOR(Factory)                                                  \
  [](TOperatorBuilder& B, const std::string&, TExpressNode* L, TExpressNode* R) { \
    return WithOperands(B.Factory(), L, R);                                       \
  }

// Order matters, since letters, digits and "." are all name bytes: keywords and numbers must come
// before Name, or "And" and "1.5" would become variables. "12" must meet Digits before
// DigitsCommas. "1.2.3" has two points, fails Decimal and ends up as a name.
const TTreeRule TreeRules[] = {
    {TMatch::Exact, "*", 2, MARLOW_OPERATOR(CreateMul)},
    {TMatch::Exact, "/", 2, MARLOW_OPERATOR(CreateDiv)},
    {TMatch::Exact, "+", 2, MARLOW_OPERATOR(CreatePlus)},
    {TMatch::Exact, "-", 2, MARLOW_OPERATOR(CreateSub)},
    {TMatch::Exact, "=", 2, MARLOW_OPERATOR(CreateEqual)},
    {TMatch::Exact, ">", 2, MARLOW_OPERATOR(CreateGreaterThan)},
    {TMatch::Exact, ">=", 2, MARLOW_OPERATOR(CreateGreaterThanOrEqual)},
    {TMatch::Exact, "<", 2, MARLOW_OPERATOR(CreateLessThan)},
    {TMatch::Exact, "<=", 2, MARLOW_OPERATOR(CreateLessThanOrEqual)},
    {TMatch::Exact, "<>", 2, MARLOW_OPERATOR(CreateNotEqual)},
    {TMatch::IgnoreCase, "In", 2, MARLOW_OPERATOR(CreateIn)},
    {TMatch::IgnoreCase, "And", 2, MARLOW_OPERATOR(CreateAnd)},
    {TMatch::IgnoreCase, "Or", 2, MARLOW_OPERATOR(CreateOr)},
    {TMatch::IgnoreCase, "Not", 1, MARLOW_OPERATOR(CreateNot)},
    {TMatch::IgnoreCase, "true", 0,
     [](TOperatorBuilder& B, const std::string&, TExpressNode*, TExpressNode*) {
       return B.CreateBoolean(true);
     }},
    {TMatch::IgnoreCase, "false", 0,
     [](TOperatorBuilder& B, const std::string&, TExpressNode*, TExpressNode*) {
       return B.CreateBoolean(false);
     }},
    {TMatch::IgnoreCase, "Null", 0, MARLOW_OPERATOR(CreateNull)},
    {TMatch::Exact, "Minus", 1, MARLOW_OPERATOR(CreateMinus)},
    {TMatch::IgnoreCase, "like", 2,
     [](TOperatorBuilder& B, const std::string&, TExpressNode* L,
        TExpressNode* R) -> TExpressNode* {
       // Left must carry oVar, which the Name rule sets, and Right must be a text literal, because
       // the like node works out its pattern from the literal when it is made.
       if (L->OperatorType() != oVar || R->OperatorType() != oStringSymbol) Refuse();
       return B.CreateLike(L, R);
     }},
    {TMatch::Quoted, "", 0,
     [](TOperatorBuilder& B, const std::string& Token, TExpressNode*, TExpressNode*) {
       return B.CreateString(Token.substr(1, Token.size() - 2));
     }},
    {TMatch::Digits, "", 0,
     [](TOperatorBuilder& B, const std::string& Token, TExpressNode*, TExpressNode*) {
       return B.CreateInteger(ReadInt32(Token));
     }},
    {TMatch::Decimal, "", 0,
     [](TOperatorBuilder& B, const std::string& Token, TExpressNode*, TExpressNode*) {
       return B.CreateFloat(ReadDecimal(Token));
     }},
    {TMatch::DigitsCommas, "", 0,
     [](TOperatorBuilder& B, const std::string& Token, TExpressNode*, TExpressNode*) {
       return B.CreateNumberList(Token);
     }},
    {TMatch::Name, "", 0,
     [](TOperatorBuilder& B, const std::string& Token, TExpressNode*, TExpressNode*) {
       TExpressNode* Node = B.CreateVar(Token);
       // Overrides whatever type the builder gave the node, as the "like" rule tests for this one.
       Node->SetOperatorType(oVar);
       return Node;
     }},
    {TMatch::Any, "", 0,
     [](TOperatorBuilder&, const std::string&, TExpressNode*, TExpressNode*) -> TExpressNode* {
       Refuse();
     }},
};

#undef MARLOW_OPERATOR

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

size_t CountOf(std::string_view Token, char c) {
  size_t n = 0;
  for (char b : Token) n += b == c;
  return n;
}

bool OnlyDigits(std::string_view Token) {
  for (char c : Token)
    if (!IsDigit(c)) return false;
  return true;
}

bool OnlyDigitsAnd(std::string_view Token, char Other) {
  for (char c : Token)
    if (!IsDigit(c) && c != Other) return false;
  return true;
}

bool Fits(const TTreeRule& Rule, std::string_view Token) {
  switch (Rule.Match) {
    case TMatch::Exact:
      return Token == Rule.Text;
    case TMatch::IgnoreCase:
      return EqualsIgnoreCase(Token, Rule.Text);
    case TMatch::Quoted:
      // The length test keeps a single quotation mark from counting as both the opening and the
      // closing one.
      return Token.size() >= 2 && Token.front() == '"' && Token.back() == '"';
    case TMatch::Digits:
      return OnlyDigits(Token);
    case TMatch::Decimal:
      return OnlyDigitsAnd(Token, '.') && CountOf(Token, '.') == 1;
    case TMatch::DigitsCommas:
      return OnlyDigitsAnd(Token, ',');
    case TMatch::Name:
      if (Token.empty()) return false;
      for (char c : Token)
        if (!IsNameByte(c)) return false;
      return true;
    case TMatch::Any:
      return true;
  }
  return false;
}

bool IsPrefixOperator(std::string_view Token) {
  return EqualsIgnoreCase(Token, "not") || Token == "Minus";
}

}  // namespace

int32_t TExpressParser::OperatorPriority(std::string_view Token) {
  for (const TPriority& Entry : Priorities)
    if (EqualsIgnoreCase(Token, Entry.Operator)) return Entry.Priority;
  throw ExpressException(FormatMessage(MsgOperatorError, {Token}));
}

void TExpressParser::PushOperator(const std::string& Token) {
  if (Token == "(") {
    FOperatorStack.Push(Token);
  } else if (Token == ")") {
    // Moves out everything since the matching "(", latest operator first; the bracket itself is
    // then dropped, not moved.
    for (;;) {
      if (FOperatorStack.Empty()) throw ExpressException(std::string(MsgNoOpenBracket));
      if (FOperatorStack.Peek() == "(") break;
      FPostfix.Push(FOperatorStack.Pop());
    }
    FOperatorStack.Drop();
  } else if (IsPrefixOperator(Token)) {
    // A prefix operator releases nothing, because its operand is still to come. In "a = Not b",
    // going by priority would send "=" to Postfix before b, leaving it one operand short.
    FOperatorStack.Push(Token);
  } else {
    const int32_t Priority = OperatorPriority(Token);
    // Equal priority releases too, which makes operators group from the left: "a - b - c" becomes
    // a b - c -. In "a + b * c" the "+" (3) stays below "*" (4), giving a b c * +.
    while (!FOperatorStack.Empty() && FOperatorStack.Peek() != "(" &&
           OperatorPriority(FOperatorStack.Peek()) >= Priority)
      FPostfix.Push(FOperatorStack.Pop());
    FOperatorStack.Push(Token);
  }
}

TExpressNode* TExpressParser::PopNode(int32_t& Depth) {
  if (FNodeStack.empty()) Refuse();
  const TBuiltNode Top = FNodeStack.back();
  FNodeStack.pop_back();
  Depth = std::max(Depth, Top.Depth);
  return Top.Node;
}

TExpressNode* TExpressParser::BuildNode(const std::string& Token, int32_t& Depth) {
  for (const TTreeRule& Rule : TreeRules) {
    if (!Fits(Rule, Token)) continue;
    // Stays 0 for a leaf, which so gets depth 1; otherwise PopNode raises it to the deeper
    // operand's depth. Operands of depth 1 and 3 give a node of depth 4.
    int32_t Below = 0;
    TExpressNode* Right = Rule.Operands >= 2 ? PopNode(Below) : nullptr;
    TExpressNode* Left = Rule.Operands >= 1 ? PopNode(Below) : nullptr;
    Depth = Below + 1;
    return Rule.Make(*FBuilder, Token, Left, Right);
  }
  Refuse();
}

TExpressNode* TExpressParser::BuildTree() {
  if (FBuilder == nullptr) throw Exception("TExpressParser has no Builder");
  // Declared outside the try so that the handler can name the token that failed.
  std::string Token;
  bool TooDeep = false;
  try {
    for (const std::string& Item : FPostfix.Items()) {
      Token = Item;
      int32_t Depth = 0;
      TExpressNode* Node = BuildNode(Token, Depth);
      if (Depth > MaxTreeDepth) {
        // A flag rather than a throw, as the handler below would turn an exception into a keyword
        // error. Depth 1000 still passes; the first node of depth 1001 ends the loop.
        TooDeep = true;
        break;
      }
      FNodeStack.push_back({Node, Depth});
    }
    if (!TooDeep) {
      Token = FPostfix.Empty() ? std::string() : FPostfix.Items().back();
      // Leftover operands count as an error of the last token: a postfix list of a and b leaves
      // two nodes and reports b. An empty list reports an empty token.
      if (FNodeStack.size() != 1) Refuse();
    }
  } catch (const std::exception&) {
    FNodeStack.clear();
    throw ExpressException(FormatMessage(MsgKeyWordError, {Token}));
  }
  if (TooDeep) {
    FNodeStack.clear();
    throw ExpressException(FormatMessage(MsgTooDeep, {std::to_string(MaxTreeDepth)}));
  }
  int32_t Depth = 0;
  return PopNode(Depth);
}

TExpressNode* TExpressParser::Parse(const std::string& Text) {
  FPostfix.Clear();
  FOperatorStack.Clear();
  FNodeStack.clear();
  bool Blank = true;
  // The cast matters where char is signed: bytes from 128 up would be negative and count as blank.
  // An empty text skips the loop and stays blank.
  for (char c : Text) Blank = Blank && static_cast<unsigned char>(c) <= 32;
  // "True" becomes a constant true node, so a blank filter lets every row pass.
  Tokenize(Blank ? std::string("True") : Text);
  return BuildTree();
}

}  // namespace marlow
