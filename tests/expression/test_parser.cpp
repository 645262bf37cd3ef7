// The tree builder: the shape of the trees that texts give, and the failures it reports.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "expressfixture.h"

namespace marlow {
namespace {

using testing::DumpTree;
using testing::JoinTokens;

// Columns for the names the cases use; no row is needed to build trees.
class ParserTest : public ::testing::Test {
 protected:
  // The parser looks names up while it builds a tree, so the columns must exist before the first
  // Parse. The list includes a name with a dot and one outside ASCII.
  ParserTest() {
    for (const char* Name :
         {"a", "b", "c", "x", "y", "Col", "City", "Age", "Amount.EUR", "\xE5\x9F\x8E"})
      Reader.Columns().AddColumn(Name);
    Parser.SetBuilder(&Builder);
  }

  // The order of these members matters: Builder is made with the address of Reader, and
  // destruction runs in reverse, so the reader outlasts the builder that points to it.
  TCsvReader Reader;
  TCsvVarBuilder Builder{&Reader};
  TExpressParser Parser;
};

// Tree is the text DumpTree gives: the operator first, then its operands, in parentheses. Column
// names stand bare, text in quotation marks and integer lists in square brackets.
struct TTreeCase {
  std::string Text;
  std::string Tree;
};

// "and" and "or" bind equally and group from the left, so a OR b AND c has "and" at its root;
// parentheses are needed for the other reading. For like, a % at the front, the end or both picks
// ends, starts or contains, and otherwise the kind is equal. Each % is then dropped from the
// pattern, even an inner one: "%a%s" becomes ends with "as".
const TTreeCase TreeCases[] = {
    // a blank text is the constant true
    {"", "true"},
    {"   ", "true"},
    {"\r\n", "true"},
    // grouping
    {"a=\"1\" OR b=\"2\" AND c=\"3\"", "(and (or (= a \"1\") (= b \"2\")) (= c \"3\"))"},
    {"a=\"1\" AND b=\"2\" OR c=\"3\"", "(or (and (= a \"1\") (= b \"2\")) (= c \"3\"))"},
    {"a=\"1\" AND (b=\"2\" OR c=\"3\")", "(and (= a \"1\") (or (= b \"2\") (= c \"3\")))"},
    {"NOT a=\"1\" AND b=\"2\"", "(and (not (= a \"1\")) (= b \"2\"))"},
    {"a=\"1\" AND NOT b=\"2\"", "(and (= a \"1\") (not (= b \"2\")))"},
    {"a=\"1\" AND NOT (b=\"2\")", "(and (= a \"1\") (not (= b \"2\")))"},
    {"NOT NOT a=\"1\"", "(not (not (= a \"1\")))"},
    {"a <> \"1\" AND b = \"2\"", "(and (<> a \"1\") (= b \"2\"))"},
    {"a > 1 or b >= 2 or c < 3 or x <= 4", "(or (or (or (> a 1) (>= b 2)) (< c 3)) (<= x 4))"},
    {"a - b - c", "(- (- a b) c)"},
    {"-a*b", "(* (minus a) b)"},
    {"a + b * c / 2", "(+ a (/ (* b c) 2))"},
    {"(a + b) * c", "(* (+ a b) c)"},
    {"a - -5", "(- a (minus 5))"},
    // constants
    {"a = 2147483647", "(= a 2147483647)"},
    {"a = 1.5", "(= a 1.5)"},
    {"a = .5", "(= a 0.5)"},
    {"a = 5.", "(= a 5)"},
    {"a = TRUE or b = false", "(or (= a true) (= b false))"},
    {"a = Null", "(= a null)"},
    {"a <> NULL ", "(<> a null)"},
    {"\"City\"=\"Paris\"", "(= \"City\" \"Paris\")"},
    {"5", "5"},
    {"\"\"", "\"\""},
    // names, looked up without letter case
    {"city=\"x\" AND CITY=\"y\"", "(and (= City \"x\") (= City \"y\"))"},
    {"amount.eur > 1", "(> Amount.EUR 1)"},
    {"\xE5\x9F\x8E=\"x\"", "(= \xE5\x9F\x8E \"x\")"},
    // like: kind and pattern from the literal
    {"Col like \"%x%\"", "(like/contains:x Col \"%x%\")"},
    {"Col like \"v%\"", "(like/starts:v Col \"v%\")"},
    {"Col like \"%v\"", "(like/ends:v Col \"%v\")"},
    {"Col like \"v\"", "(like/equal:v Col \"v\")"},
    {"Col like \"\"", "(like/equal: Col \"\")"},
    {"Col like \"%\"", "(like/contains: Col \"%\")"},
    {"Col like \"%%\"", "(like/contains: Col \"%%\")"},
    {"Col like \"P%s\"", "(like/equal:Ps Col \"P%s\")"},
    {"Col like \"%a%s\"", "(like/ends:as Col \"%a%s\")"},
    {"Col like \"a%b%\"", "(like/starts:ab Col \"a%b%\")"},
    {"NOT Col like \"x%\" AND a = 1", "(and (not (like/starts:x Col \"x%\")) (= a 1))"},
    // In: a list of integers, a single item as an integer constant
    {"x In (1,2,3)", "(in x [1,2,3])"},
    {"x In (1,,2,)", "(in x [1,2])"},
    {"x In (7)", "(in x 7)"},
    {"x In (1,2) AND y = 1", "(and (in x [1,2]) (= y 1))"},
    {"a + x In (1,2)", "(+ a (in x [1,2]))"},  // "In" takes the operand just before it
    {"(a + x) In (1,2)", "(in (+ a x) [1,2])"},
};

TEST_F(ParserTest, BuildsTheTreeOfEachText) {
  for (const TTreeCase& Case : TreeCases) {
    TExpressNode* Root = nullptr;
    // An unexpected exception is reported with its text and the loop goes on, so one bad row does
    // not hide the others.
    try {
      Root = Parser.Parse(Case.Text);
    } catch (const std::exception& E) {
      ADD_FAILURE() << "text: " << Case.Text << " failed: " << E.what();
      // Root is still null here and must not reach DumpTree.
      continue;
    }
    EXPECT_EQ(DumpTree(Root), Case.Tree) << "text: " << Case.Text;
    EXPECT_TRUE(Parser.OperatorStack().Empty());
  }
}

TEST_F(ParserTest, DecimalConstantsIgnoreTheLocale) {
  // Their value, not just their text: 1.5 must not have become 15 or 1.
  const TExpressNode* Root = Parser.Parse("a = 1.5");
  // Fatal on purpose: Float() is read next and only makes sense for a float value. 1.5 is exact in
  // binary, so plain equality will do.
  ASSERT_EQ(Root->Child(1)->Value().Kind(), TValueKind::Float);
  EXPECT_EQ(Root->Child(1)->Value().Float(), 1.5);
}

// Message is compared whole, so its spelling and spacing have to match what the parser throws.
struct TFailureCase {
  std::string Text;
  std::string Message;
};

// The spelling of the token tells which step failed. In "Col like\"x\"" no blank follows the word,
// so it is a name and is reported as typed, "like"; "a like b" has the real operator, reported as
// "Like", which wants a text literal on its right. A lone "NOT" is likewise taken for a name. The
// text starting with byte 0 gives no tokens but is not blank, so it fails where "" would be the
// constant true; its length is passed because a plain literal would end at that byte.
const TFailureCase FailureCases[] = {
    {"(a=\"1\"", "Express KeyWord Error:("},
    {"a=\"1\")", "Express  Error :"},
    {"a=\"1\" b=\"2\"", "Express KeyWord Error:="},
    {"a = 1 2", "Express KeyWord Error:="},
    {"Foo=\"1\"", "Express KeyWord Error:Foo"},
    {"Town=\"Paris\"", "Express KeyWord Error:Town"},
    {"[City]=\"Paris\"", "Express KeyWord Error:[City]"},
    {"12\xC3\xA9 = 1", "Express KeyWord Error:12\xC3\xA9"},
    {"\"x\" like \"a%\"", "Express KeyWord Error:Like"},
    {"a like b", "Express KeyWord Error:Like"},
    {"a like 5", "Express KeyWord Error:Like"},
    {"Col like\"x\"", "Express KeyWord Error:like"},
    {"a = 2147483648", "Express KeyWord Error:2147483648"},
    {"a = 99999999999999999999", "Express KeyWord Error:99999999999999999999"},
    {"a = .", "Express KeyWord Error:."},
    {"a =", "Express KeyWord Error:="},
    {"= a", "Express KeyWord Error:="},
    {"NOT", "Express KeyWord Error:NOT"},
    {"-", "Express KeyWord Error:Minus"},
    {"a := 1", "Express KeyWord Error::="},
    {"x In ()", "Express KeyWord Error:"},
    {"x In (1,99999999999)", "Express KeyWord Error:1,99999999999"},
    {std::string("\0a", 2), "Express KeyWord Error:"},
    {"()", "Express KeyWord Error:"},
    // the scanner's own messages pass through unchanged
    {"a # b", "Invalid Express:\"# b\""},
    {"a=\"abc", "Epxress Error "},
    {"x In (1, 2)", "Express Error In grama error"},
    {"x In (1,2", "In (XXXX) is not close"},
};

TEST_F(ParserTest, ReportsEachFaultWithItsToken) {
  for (const TFailureCase& Case : FailureCases) {
    try {
      Parser.Parse(Case.Text);
      // Reached only if Parse returned, which is the fault being looked for here.
      ADD_FAILURE() << "no failure for: " << Case.Text;
    } catch (const ExpressException& E) {
      EXPECT_EQ(std::string(E.what()), Case.Message) << "text: " << Case.Text;
    }
  }
}

// Gives an empty text when Count is zero or negative.
std::string Repeated(std::string_view Part, int Count) {
  std::string Text;
  for (int i = 0; i < Count; ++i) Text += Part;
  return Text;
}

// Evaluation recurses once per level, so a text of any length must never give a tree deep enough
// to run out of stack: it is refused, whatever kind of node makes up its depth.
TEST_F(ParserTest, RefusesTreesDeeperThanTheLimit) {
  constexpr int Limit = TExpressParser::MaxTreeDepth;
  // The number is written out while Limit follows the parser's constant, so changing the limit
  // means changing this text as well.
  const std::string TooDeep = "Express too deep: more than 1000 levels";
  struct TDeepCase {
    std::string Text;
    bool Refused;
  };
  // Sums nest to the left: 1 + 1 + 1 is two plus nodes above a leaf, three levels for three terms.
  // A prefix adds one level each, so Limit - 1 minus signs and the 1 make exactly Limit.
  // Parentheses leave no node behind, which is why 60000 pairs of them are accepted.
  const TDeepCase Cases[] = {
      {"a > " + Repeated("-", 60000) + "3", true},
      {"1" + Repeated(" + 1", 32000), true},
      {Repeated("not ", 60000) + "a = 1", true},
      {Repeated("(", 60000) + "1" + Repeated(")", 60000) + " = 1", false},
      {"a = 1" + Repeated(" or a = 1", 30000), true},
      // the limit itself: "1" and Limit - 1 more terms are Limit levels
      {"1" + Repeated(" + 1", Limit - 1), false},
      {"1" + Repeated(" + 1", Limit), true},
      {Repeated("-", Limit - 1) + "1", false},
      {Repeated("-", Limit) + "1", true},
  };
  for (const TDeepCase& Case : Cases) {
    // Keeps failure output short: the first row shows as its first 40 characters and "... (60005
    // bytes)" instead of the whole text.
    const std::string Shown =
        Case.Text.substr(0, 40) + "... (" + std::to_string(Case.Text.size()) + " bytes)";
    try {
      TExpressNode* Root = Parser.Parse(Case.Text);
      EXPECT_FALSE(Case.Refused) << "not refused: " << Shown;
      // An accepted tree must also survive the recursion that the limit is there to bound.
      Root->Evaluate();
      Builder.FreeTree(Root);
    } catch (const ExpressException& E) {
      EXPECT_TRUE(Case.Refused) << Shown << " failed: " << E.what();
      // A text that should have been accepted has already been reported above; its message is not
      // compared as well.
      if (Case.Refused) {
        EXPECT_EQ(std::string(E.what()), TooDeep) << Shown;
      }
    }
  }
}

TEST_F(ParserTest, ATreeAtTheLimitEvaluates) {
  TExpressNode* Root = Parser.Parse("1" + Repeated(" + 1", TExpressParser::MaxTreeDepth - 1));
  Root->Evaluate();
  // The text adds up as many ones as the limit has levels, so the sum equals the limit only if no
  // term was lost.
  EXPECT_EQ(Root->AsInt64(), TExpressParser::MaxTreeDepth);
  Builder.FreeTree(Root);
  // Each test gets a new fixture, so zero means that FreeTree removed all the nodes of this one
  // tree.
  EXPECT_EQ(Builder.Nodes().Count(), 0);
}

TEST_F(ParserTest, AFailedParseLeavesNoTraceInTheNext) {
  // Stops with an open parenthesis and an "and" without its comparison; leftovers of either would
  // show up in the checks below.
  EXPECT_THROW(Parser.Parse("(a=\"1\" AND b"), ExpressException);
  TExpressNode* Root = Parser.Parse("a=\"1\"");
  EXPECT_EQ(DumpTree(Root), "(= a \"1\")");
  // Postfix holds the tokens of the latest parse only, not those of the failed one before it.
  EXPECT_EQ(JoinTokens(Parser.Postfix()), "a | \"1\" | =");
  EXPECT_TRUE(Parser.OperatorStack().Empty());
}

TEST_F(ParserTest, TreesStayValidAcrossLaterParses) {
  TExpressNode* First = Parser.Parse("1 < 2");
  TExpressNode* Second = Parser.Parse("1 > 2");
  First->Evaluate();
  Second->Evaluate();
  EXPECT_TRUE(First->AsBoolean());
  EXPECT_FALSE(Second->AsBoolean());
  // Two trees of three nodes each: a new parse adds to the builder and leaves earlier nodes in
  // place until they are freed.
  EXPECT_EQ(Builder.Nodes().Count(), 6);
}

TEST(PlainBuilder, BuildsConstantsButNoNames) {
  TOperatorBuilder Builder;
  TExpressParser Parser;
  Parser.SetBuilder(&Builder);
  // Plus binds tighter than =, so this is (1 + 2) = 3 and comes out true.
  TExpressNode* Root = Parser.Parse("1 + 2 = 3");
  Root->Evaluate();
  EXPECT_TRUE(Root->AsBoolean());
  // Called directly, the plain builder throws; through the parser, the same refusal arrives below
  // as an ExpressException that names the token.
  EXPECT_THROW(Builder.CreateVar("a"), Exception);
  try {
    Parser.Parse("a = 1");
    ADD_FAILURE() << "a name was built by a plain builder";
  } catch (const ExpressException& E) {
    EXPECT_STREQ(E.what(), "Express KeyWord Error:a");
  }
}

TEST(CsvVarBuilder, NamesTheMissingColumnInItsOwnMessage) {
  TCsvReader Reader;
  Reader.Columns().AddColumn("City");
  TCsvVarBuilder Builder(&Reader);
  try {
    // Bypasses the parser, which would report the same name as "Express KeyWord Error:Town".
    Builder.CreateVar("Town");
    ADD_FAILURE() << "Town was found";
  } catch (const ExpressException& E) {
    EXPECT_STREQ(E.what(), "Var name \"Town\" is not exists");
  }
  // The failed lookup must not leave a node behind in the collection.
  EXPECT_EQ(Builder.Nodes().Count(), 0);
  // With no reader there are no columns to search, so even "City" is refused.
  TCsvVarBuilder Unwired;
  EXPECT_THROW(Unwired.CreateVar("City"), ExpressException);
}

}  // namespace
}  // namespace marlow
