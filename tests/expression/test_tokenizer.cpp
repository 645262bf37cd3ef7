// The scanner: which tokens a text gives, in postfix order, and which texts it refuses.

#include <gtest/gtest.h>

#include <string>

#include "expressfixture.h"

namespace marlow {
namespace {

using testing::JoinTokens;

// Checks the parser's first stage alone: Tokenize turns a text into tokens in postfix order,
// without a builder and without making nodes. Operands go out in the order they are read, while
// operators wait on a stack until one of lower or equal priority, a closing parenthesis or the end
// of the text releases them. The tables pair texts with the joined tokens or with the message of
// the refusal. Two smaller tests cover what this rests on, the priority table and the string
// stack.
struct TTokenCase {
  std::string Text;
  std::string Postfix;  // the tokens joined with " | "
};

// Tokens need not form a valid expression: "a and" and "(a=1" pass here, the latter with its "("
// left at the end, and are left for the tree builder to judge. Keywords come out in one fixed
// spelling whatever was typed, such as "not", "Like", "In" and "Null". In "a - b - c" the second
// minus releases the first because their priorities are equal, which gives left grouping. The last
// row passes its length, 5 bytes before the zero, the zero and 10 after it, 16 in all, as a plain
// literal would stop at the zero.
const TTokenCase TokenCases[] = {
    // blanks between tokens do not matter; line breaks only as CR LF
    {"a=\"x\"", "a | \"x\" | ="},
    {"a = \"x\"", "a | \"x\" | ="},
    {"a  =\t \"x\"", "a | \"x\" | ="},
    {"a\r\n=\r\n\"x\"", "a | \"x\" | ="},
    {"", ""},
    {" \t ", ""},
    // keywords need a space or "(" after them, in any letter case; otherwise they are names
    {"NOT(a=\"1\")", "a | \"1\" | = | not"},
    {"not (a=\"1\")", "a | \"1\" | = | not"},
    {"Not (a=\"1\")", "a | \"1\" | = | not"},
    {"notes=\"1\"", "notes | \"1\" | ="},
    {"order=1", "order | 1 | ="},
    {"a=1 AND b=2 Or c=3", "a | 1 | = | b | 2 | = | and | c | 3 | = | or"},
    {"a and", "a | and"},
    {"Col like \"%x%\"", "Col | \"%x%\" | Like"},
    {"Col LIKE \"x\"", "Col | \"x\" | Like"},
    {"Col like\"x\"", "Col | like | \"x\""},
    {"a = Null ", "a | Null | ="},
    {"a = Null", "a | Null | ="},
    {"a = NULL AND b = 1", "a | Null | = | b | 1 | = | and"},
    // prefix minus wherever an operand is expected
    {"-5", "5 | Minus"},
    {"a-5", "a | 5 | -"},
    {"a - -5", "a | 5 | Minus | -"},
    {"(a)-5", "a | 5 | -"},
    {"a * -5", "a | 5 | Minus | *"},
    {"-a*b", "a | Minus | b | *"},
    // priorities and grouping
    {"a - b - c", "a | b | - | c | -"},
    {"a + b * c", "a | b | c | * | +"},
    {"(a + b) * c", "a | b | + | c | *"},
    {"a=\"1\" OR b=\"2\" AND c=\"3\"", "a | \"1\" | = | b | \"2\" | = | or | c | \"3\" | = | and"},
    {"NOT NOT a=\"1\"", "a | \"1\" | = | not | not"},
    {"a >= 1 AND b <= 2 AND c <> 3", "a | 1 | >= | b | 2 | <= | and | c | 3 | <> | and"},
    {"a<1 or b>2", "a | 1 | < | b | 2 | > | or"},
    {"a := 1", "a | 1 | :="},
    {"(a=1", "a | 1 | = | ("},
    // numbers
    {"1.5", "1.5"},
    {".5", ".5"},
    {"5.", "5."},
    {".", "."},
    {"1.2.3", "1.2 | .3"},
    {"12\xC3\xA9", "12\xC3\xA9"},
    // names
    {"\xE5\x9F\x8E\xE5\xB8\x82=\"x\"", "\xE5\x9F\x8E\xE5\xB8\x82 | \"x\" | ="},
    {"Amount.EUR > 1", "Amount.EUR | 1 | >"},
    {"[City]={x}|_y", "[City] | {x}|_y | ="},
    // text literals keep everything up to the next quotation mark
    {"a=\"b c%(-)\r\n=\"", "a | \"b c%(-)\r\n=\" | ="},
    {"\"City\"=\"Paris\"", "\"City\" | \"Paris\" | ="},
    // In lists are one operand token, and "In" follows it at once
    {"x In (1,2,3)", "x | 1,2,3 | In"},
    {"x in(1,2,3)", "x | 1,2,3 | In"},
    {"x IN ( (1,2)", "x | 1,2 | In"},
    {"x In (1,,2)", "x | 1,,2 | In"},
    {"x In (7)", "x | 7 | In"},
    {"x In ()", "x |  | In"},
    {"x In (1,2) and y=1", "x | 1,2 | In | y | 1 | = | and"},
    {"Index=1", "Index | 1 | ="},
    // a byte 0 ends the text
    {std::string("a=\"1\"\0 # garbage", 16), "a | \"1\" | ="},
};

TEST(Tokenize, GivesTokensInPostfixOrder) {
  for (const TTokenCase& Case : TokenCases) {
    // A new parser for each text, so nothing can carry over from the row before.
    TExpressParser Parser;
    Parser.Tokenize(Case.Text);
    EXPECT_EQ(JoinTokens(Parser.Postfix()), Case.Postfix) << "text: " << Case.Text;
    EXPECT_TRUE(Parser.OperatorStack().Empty()) << "text: " << Case.Text;
    // The source is kept whole, including what follows a byte 0 that ended the scan.
    EXPECT_EQ(Parser.SourceText(), Case.Text);
  }
}

struct TRefusedCase {
  std::string Text;
  std::string Message;
};

// "Invalid Express" quotes the rest of the text from the refused character on, so "a # b" reports
// "# b". CR and LF are refused when they stand alone. An In list takes digits and commas only: a
// blank, a letter or a minus sign inside it is an error, and a text that ends before the ")" gets
// a message of its own.
const TRefusedCase RefusedCases[] = {
    {"a=\"abc", "Epxress Error "},
    {"\"", "Epxress Error "},
    {"a # b", "Invalid Express:\"# b\""},
    {"a\nb", "Invalid Express:\"\nb\""},
    {"a\r= 1", "Invalid Express:\"\r= 1\""},
    {"a = 1 !", "Invalid Express:\"!\""},
    {"a & b", "Invalid Express:\"& b\""},
    {"a : b", "Invalid Express:\": b\""},
    {"a = 'x'", "Invalid Express:\"'x'\""},
    {"x In (1, 2)", "Express Error In grama error"},
    {"x In (1,a)", "Express Error In grama error"},
    {"x In (-1)", "Express Error In grama error"},
    {"x In (1,2", "In (XXXX) is not close"},
    {"x In (1,", "In (XXXX) is not close"},
    {"x In (", "In (XXXX) is not close"},
    {"a=\"1\")", "Express  Error :"},
    {")", "Express  Error :"},
};

TEST(Tokenize, RefusesWithTheMessageOfTheFault) {
  for (const TRefusedCase& Case : RefusedCases) {
    TExpressParser Parser;
    try {
      Parser.Tokenize(Case.Text);
      ADD_FAILURE() << "no failure for: " << Case.Text;
    } catch (const ExpressException& E) {
      EXPECT_EQ(std::string(E.what()), Case.Message) << "text: " << Case.Text;
    }
  }
}

TEST(OperatorPriority, FollowsTheTableWithoutLetterCase) {
  // "not" shares priority 1 with "and" and "or", below the comparisons at 2, so NOT a = 1 negates
  // the whole comparison. Prefix minus has its own name and the highest priority, which makes -a*b
  // multiply the negated a.
  const std::pair<const char*, int32_t> Cases[] = {
      {":=", 0}, {"And", 1}, {"AND", 1}, {"or", 1},    {"not", 1},  {"Like", 2}, {">", 2},
      {">=", 2}, {"<", 2},   {"<=", 2},  {"=", 2},     {"<>", 2},   {"in", 2},   {"+", 3},
      {"-", 3},  {"*", 4},   {"/", 4},   {"Minus", 5}, {"MINUS", 5}};
  for (const auto& [Operator, Priority] : Cases)
    EXPECT_EQ(TExpressParser::OperatorPriority(Operator), Priority) << Operator;
  // "(" waits on the operator stack but has no priority, so a caller has to recognise it before
  // asking for one.
  for (const char* Other : {"(", "==", "xor", ""}) {
    try {
      TExpressParser::OperatorPriority(Other);
      ADD_FAILURE() << "no failure for: " << Other;
    } catch (const ExpressException& E) {
      EXPECT_EQ(std::string(E.what()), std::string("Express Operator Error :") + Other);
    }
  }
}

TEST(StringStack, WorksAtItsEnd) {
  TStringStack Stack;
  Stack.Push("a");
  Stack.Push("b");
  Stack.Push("c");
  EXPECT_EQ(Stack.Peek(), "c");
  EXPECT_EQ(Stack.Pop(), "c");
  // Removes "b" without returning it, which leaves only "a", at index 0.
  Stack.Drop();
  EXPECT_EQ(Stack.Count(), 1);
  EXPECT_EQ(Stack.Strings(0), "a");
  EXPECT_EQ(Stack.Pop(), "a");
  // The stack is empty from here on, and all three ways of reaching its end must throw.
  EXPECT_THROW(Stack.Pop(), Exception);
  EXPECT_THROW(Stack.Peek(), Exception);
  EXPECT_THROW(Stack.Drop(), Exception);
}

}  // namespace
}  // namespace marlow
