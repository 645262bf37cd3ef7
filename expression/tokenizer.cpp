// The scanner of TExpressParser: one pass over the text, left to right, with no lookup of names.

#include <string_view>

#include "expression/expressexception.h"
#include "expression/parser.h"
#include "expression/syntax.h"

namespace marlow {

namespace {

// Turns an expression's text into postfix order: operands go straight to FPostfix as they are
// read, operators go through PushOperator, and whatever remains in FOperatorStack at the end is
// popped to FPostfix. At each position the fixed tokens are tried first, then quoted texts,
// numbers and names. An In list is handed to ReadInList, which advances the same cursor. One flag,
// set by the token before, tells a sign from a subtraction. Input that fits no form raises
// ExpressException, with the tokens read so far already pushed.
enum class TScanAction { Operator, Operand, InList };

// Fixed tokens, tried in this order before texts, numbers and names; longer operators come
// before their prefixes and keywords before names. A keyword (Followers not empty) matches in any
// letter case and only when one of Followers comes next; the follower is not consumed.
struct TFixedToken {
  std::string_view Word;
  std::string_view Followers;
  TScanAction Action;
  // The spelling that is passed on, whatever the letter case of the source: "LIKE " gives "Like".
  // Empty for In, because ReadInList pushes its own tokens.
  std::string_view Token;
  bool OperandExpectedAfter;
};

constexpr TFixedToken FixedTokens[] = {
    {"+", "", TScanAction::Operator, "+", true},
    {"-", "", TScanAction::Operator, "-", true},  // "Minus" where an operand is expected
    {"*", "", TScanAction::Operator, "*", true},
    {"/", "", TScanAction::Operator, "/", true},
    {"not", " (", TScanAction::Operator, "not", true},
    {"and", " (", TScanAction::Operator, "and", true},
    {"or", " (", TScanAction::Operator, "or", true},
    {"Like", " ", TScanAction::Operator, "Like", true},
    {"(", "", TScanAction::Operator, "(", true},
    {")", "", TScanAction::Operator, ")", false},
    {">=", "", TScanAction::Operator, ">=", true},
    {"<=", "", TScanAction::Operator, "<=", true},
    {"<>", "", TScanAction::Operator, "<>", true},
    {"<", "", TScanAction::Operator, "<", true},
    {">", "", TScanAction::Operator, ">", true},
    {":=", "", TScanAction::Operator, ":=", true},
    {"=", "", TScanAction::Operator, "=", true},
    {"In", " (", TScanAction::InList, "", false},
    {"Null", " ", TScanAction::Operand, "Null", false},
};

// Line feed and carriage return are left out, so that Tokenize can accept them as a pair only.
bool IsBlank(unsigned char c) {
  return c >= 1 && c <= 32 && c != '\n' && c != '\r';
}
bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}
// A digit run of a number also takes the bytes 128..255, as names do.
bool IsNumberDigit(char c) {
  // The cast matters where char is signed: bytes from 128 up would be negative and fail the
  // comparison.
  return IsAsciiDigit(c) || static_cast<unsigned char>(c) >= 128;
}

bool Matches(std::string_view Text, size_t At, const TFixedToken& Fixed) {
  const std::string_view Word = Fixed.Word;
  // At must not exceed Text.size(), or the unsigned subtraction wraps round.
  if (Text.size() - At < Word.size()) return false;
  if (Fixed.Followers.empty()) return Text.compare(At, Word.size(), Word) == 0;
  if (!EqualsIgnoreCase(Text.substr(At, Word.size()), Word)) return false;
  const size_t Next = At + Word.size();
  // A keyword that ends the text has no follower, so it does not match and is read as a name.
  return Next < Text.size() && Fixed.Followers.find(Text[Next]) != std::string_view::npos;
}

size_t SkipNumberDigits(std::string_view Text, size_t At) {
  while (At < Text.size() && IsNumberDigit(Text[At])) ++At;
  return At;
}

}  // namespace

void TExpressParser::Tokenize(const std::string& Text) {
  FSourceText = Text;
  std::string_view Source(FSourceText);
  // The text ends at its first zero byte; without one, find gives npos and substr keeps
  // everything.
  Source = Source.substr(0, Source.find('\0'));
  size_t Cursor = 0;
  bool OperandExpected = true;

  while (Cursor < Source.size()) {
    while (Cursor < Source.size() && IsBlank(static_cast<unsigned char>(Source[Cursor]))) ++Cursor;
    if (Cursor >= Source.size()) break;

    const TFixedToken* Fixed = nullptr;
    for (const TFixedToken& Candidate : FixedTokens) {
      if (Matches(Source, Cursor, Candidate)) {
        Fixed = &Candidate;
        break;
      }
    }
    if (Fixed != nullptr) {
      switch (Fixed->Action) {
        case TScanAction::Operator: {
          std::string Token(Fixed->Token);
          // In "a - -b" the first "-" follows a name and stays "-"; the second follows an operator
          // and becomes "Minus".
          if (Token == "-" && OperandExpected) Token = "Minus";
          Cursor += Fixed->Word.size();
          PushOperator(Token);
          break;
        }
        case TScanAction::Operand:
          Cursor += Fixed->Word.size();
          FPostfix.Push(std::string(Fixed->Token));
          break;
        case TScanAction::InList:
          ReadInList(Source, Cursor);
          break;
      }
      OperandExpected = Fixed->OperandExpectedAfter;
      continue;
    }

    const char c = Source[Cursor];
    const size_t Start = Cursor;
    if (c == '"') {
      const size_t Close = Source.find('"', Cursor + 1);
      if (Close == std::string_view::npos) throw ExpressException(FormatMessage(MsgTextNotClosed));
      Cursor = Close + 1;
      // The quotes stay in the token, so "12" in quotes remains distinct from the number 12.
      FPostfix.Push(std::string(Source.substr(Start, Cursor - Start)));
      OperandExpected = false;
    } else if (IsAsciiDigit(c) || c == '.') {
      // digits [ "." digits ] or "." digits, where either digit run may be empty after a "."
      if (c != '.') Cursor = SkipNumberDigits(Source, Cursor);
      // Serves both forms: for "12.5" the cursor has passed "12", for ".5" it still stands at the
      // start.
      if (Cursor < Source.size() && Source[Cursor] == '.')
        Cursor = SkipNumberDigits(Source, Cursor + 1);
      FPostfix.Push(std::string(Source.substr(Start, Cursor - Start)));
      OperandExpected = false;
    } else if (IsNameByte(c)) {
      while (Cursor < Source.size() && IsNameByte(Source[Cursor])) ++Cursor;
      FPostfix.Push(std::string(Source.substr(Start, Cursor - Start)));
      OperandExpected = false;
    } else if (c == '\r' && Cursor + 1 < Source.size() && Source[Cursor + 1] == '\n') {
      // OperandExpected keeps its value, so a "-" on the next line is read as it would be on the
      // same line.
      Cursor += 2;  // a line break between tokens reads as a blank
    } else {
      throw ExpressException(FormatMessage(MsgInvalidExpress, {Source.substr(Cursor)}));
    }
  }

  while (!FOperatorStack.Empty()) FPostfix.Push(FOperatorStack.Pop());
}

void TExpressParser::ReadInList(std::string_view Text, size_t& Cursor) {
  Cursor += 2;  // the keyword "In"
  while (Cursor < Text.size() && (Text[Cursor] == ' ' || Text[Cursor] == '(')) ++Cursor;
  const size_t ListStart = Cursor;
  for (;;) {
    const size_t ItemStart = Cursor;
    while (Cursor < Text.size() && Text[Cursor] != ',' && Text[Cursor] != ')') ++Cursor;
    // Blanks are refused too: "(1,2)" passes, "(1, 2)" raises MsgInGrammar. Empty items pass, so
    // "()" gives an empty list.
    for (size_t i = ItemStart; i < Cursor; ++i)
      if (!IsAsciiDigit(Text[i])) throw ExpressException(std::string(MsgInGrammar));
    // Must come before the next line, which reads the byte at Cursor.
    if (Cursor >= Text.size()) throw ExpressException(std::string(MsgInNotClosed));
    if (Text[Cursor] == ')') break;
    while (Cursor < Text.size() && Text[Cursor] == ',') ++Cursor;
  }
  std::string_view List = Text.substr(ListStart, Cursor - ListStart);
  while (!List.empty() && static_cast<unsigned char>(List.front()) <= 32) List.remove_prefix(1);
  while (!List.empty() && static_cast<unsigned char>(List.back()) <= 32) List.remove_suffix(1);
  // The whole list is one operand, commas included: "x In (1,22)" gives x, then "1,22", then "In".
  FPostfix.Push(std::string(List));
  // Pushed without PushOperator, so In applies at once to the operand before it, and operators
  // still waiting in FOperatorStack come out later.
  FPostfix.Push("In");
  ++Cursor;  // the ")"
}

}  // namespace marlow
