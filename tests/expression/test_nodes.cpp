// Node values read back, the operator builder's factories, and the freeing of nodes and trees.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "expressfixture.h"

namespace marlow {
namespace {

// Checks node values at the level of TOperatorBuilder, mostly without parsing any text. A factory
// makes a node and puts it into the builder's Nodes() collection, which owns it; the caller gets a
// bare pointer that lasts until the node is freed or the builder ends. Operators get their
// operands through AddChild and their value through Evaluate, while constants can be read at once.
// Each row of the table names a factory call and the three readings its node must give. The last
// test takes trees from the parser to show what FreeTree and FreeNode remove from the collection.
struct TReadBackCase {
  const char* Name;
  TExpressNode* (*Make)(TOperatorBuilder&);
  bool Boolean;
  std::string Text;
  int64_t Int64;
};

// A number is true only above zero, so -7 and -2.5 read as false while 0.1 is true even though its
// integer is 0. Floats round to the nearest integer with halves going to the even one: 2.5 gives 2
// and 3.5 gives 4. 1e300 is held at the int64 maximum. Booleans, null, non-numeric text and an
// unevaluated operator all give -1, so -1 alone does not tell them from a real -1.
const TReadBackCase ReadBackCases[] = {
    {"Integer 5", [](TOperatorBuilder& B) { return B.CreateInteger(5); }, true, "5", 5},
    {"Integer 0", [](TOperatorBuilder& B) { return B.CreateInteger(0); }, false, "0", 0},
    {"Integer -7", [](TOperatorBuilder& B) { return B.CreateInteger(-7); }, false, "-7", -7},
    {"Float 0.1", [](TOperatorBuilder& B) { return B.CreateFloat(0.1); }, true, "0.1", 0},
    {"Float 2.5", [](TOperatorBuilder& B) { return B.CreateFloat(2.5); }, true, "2.5", 2},
    {"Float 3.5", [](TOperatorBuilder& B) { return B.CreateFloat(3.5); }, true, "3.5", 4},
    {"Float -2.5", [](TOperatorBuilder& B) { return B.CreateFloat(-2.5); }, false, "-2.5", -2},
    {"Float 1e18", [](TOperatorBuilder& B) { return B.CreateFloat(1e18); }, true, "1e+18",
     1000000000000000000},
    {"Float 1/3", [](TOperatorBuilder& B) { return B.CreateFloat(1.0 / 3); }, true,
     "0.3333333333333333", 0},
    {"Float 1e300", [](TOperatorBuilder& B) { return B.CreateFloat(1e300); }, true, "1e+300",
     std::numeric_limits<int64_t>::max()},
    {"Boolean true", [](TOperatorBuilder& B) { return B.CreateBoolean(true); }, true, "True", -1},
    {"Boolean false", [](TOperatorBuilder& B) { return B.CreateBoolean(false); }, false, "False",
     -1},
    {"Null", [](TOperatorBuilder& B) { return B.CreateNull(); }, false, "", -1},
    {"Text x", [](TOperatorBuilder& B) { return B.CreateString("x"); }, true, "x", -1},
    {"Text empty", [](TOperatorBuilder& B) { return B.CreateString(""); }, false, "", -1},
    {"Text 41.6", [](TOperatorBuilder& B) { return B.CreateString("41.6"); }, true, "41.6", 42},
    {"unevaluated And", [](TOperatorBuilder& B) { return B.CreateAnd(); }, false, "", -1},
};

TEST(Node, ReadsItsValueBackAsBooleanTextAndInteger) {
  for (const TReadBackCase& Case : ReadBackCases) {
    // The builder lives for one pass, so Node must not be kept beyond it.
    TOperatorBuilder Builder;
    const TExpressNode* Node = Case.Make(Builder);
    EXPECT_EQ(Node->AsBoolean(), Case.Boolean) << Case.Name;
    EXPECT_EQ(Node->AsString(), Case.Text) << Case.Name;
    EXPECT_EQ(Node->AsInt64(), Case.Int64) << Case.Name;
  }
}

TEST(Node, FactoriesSetTheKindOfNode) {
  TOperatorBuilder Builder;
  // Booleans, integers and floats share oSymbol and differ only in the kind of their value; text
  // has a kind of its own.
  const std::pair<TExpressNode*, ToperatorType> Cases[] = {
      {Builder.CreateEqual(), oEqual},
      {Builder.CreateNotEqual(), oNotEqual},
      {Builder.CreateGreaterThan(), oGreaterThan},
      {Builder.CreateGreaterThanOrEqual(), oGreaterThanOrEqual},
      {Builder.CreateLessThan(), oLessThan},
      {Builder.CreateLessThanOrEqual(), oLessThanOrEqual},
      {Builder.CreateAnd(), oAnd},
      {Builder.CreateOr(), oOr},
      {Builder.CreateNot(), oNot},
      {Builder.CreatePlus(), oPlus},
      {Builder.CreateSub(), oSub},
      {Builder.CreateMul(), oMul},
      {Builder.CreateDiv(), oDiv},
      {Builder.CreateIn(), oIn},
      {Builder.CreateMinus(), oMinus},
      {Builder.CreateNull(), oNull},
      {Builder.CreateBoolean(true), oSymbol},
      {Builder.CreateInteger(1), oSymbol},
      {Builder.CreateFloat(1), oSymbol},
      {Builder.CreateString("s"), oStringSymbol},
  };
  for (const auto& [Node, Type] : Cases) {
    EXPECT_EQ(Node->OperatorType(), Type);
    EXPECT_EQ(Node->ChildCount(), 0);
    EXPECT_EQ(Node->Collection(), &Builder.Nodes());
  }
  // One node for each of the 20 rows above, so a new row needs this count raised too.
  EXPECT_EQ(Builder.Nodes().Count(), 20);
  // These two kinds have no row above; here their numbers are pinned, and renumbering either one
  // fails.
  EXPECT_EQ(static_cast<int>(oLike), 21);
  EXPECT_EQ(static_cast<int>(oVar), 18);
}

TEST(Node, EmptyOperandsGiveNullAndCompareBelowEverything) {
  TOperatorBuilder Builder;
  // Built by hand because the factories for constants set a value; this one stays Empty, which is
  // not the same as Null.
  auto* Empty = Builder.Nodes().Add(std::make_unique<TExpressNode>(oSymbol));
  TExpressNode* Sum = Builder.CreatePlus();
  Sum->AddChild(Empty);
  Sum->AddChild(Builder.CreateInteger(1));
  Sum->Evaluate();
  // Empty + 1 is Null, not 1: the empty operand does not count as zero.
  EXPECT_EQ(Sum->Value().Kind(), TValueKind::Null);

  const TNumberFormat Format;
  // E is left as constructed. The order checked below is Empty, then Null, then text, and even the
  // text "" ranks above Null.
  TExpressValue E, N, T;
  N.SetNull();
  T.SetText("");
  EXPECT_EQ(CompareValues(E, E, Format), 0);
  EXPECT_LT(CompareValues(E, N, Format), 0);
  EXPECT_LT(CompareValues(E, T, Format), 0);
  EXPECT_LT(CompareValues(N, T, Format), 0);
  EXPECT_GT(CompareValues(T, N, Format), 0);
}

TEST(Node, MissingChildrenFailInsteadOfReadingPastTheList) {
  TOperatorBuilder Builder;
  TExpressNode* Equal = Builder.CreateEqual();
  // Only the left operand is given, so evaluation has to notice that the right one is absent.
  Equal->AddChild(Builder.CreateInteger(1));
  EXPECT_THROW(Equal->Evaluate(), Exception);
}

TEST(Node, CopiedTextValuesOwnTheirBytes) {
  TExpressValue Original;
  Original.SetText("short");
  TExpressValue Copy(Original);
  // Overwriting the source with a longer text would show through in Copy if both shared one
  // buffer.
  Original.SetText("something else entirely, long enough to leave the small buffer");
  EXPECT_EQ(Copy.Text(), "short");
  TExpressValue Moved(std::move(Copy));
  EXPECT_EQ(Moved.Text(), "short");
  TExpressValue Assigned;
  Assigned = Moved;
  EXPECT_EQ(Assigned.Text(), "short");
}

TEST(Builder, NumberListsKeepTheIntegersOfTheList) {
  const std::pair<const char*, std::vector<int32_t>> Cases[] = {
      {"1,2,3", {1, 2, 3}}, {"1,,2", {1, 2}}, {",7,", {7}}, {"", {}}, {"2147483647", {2147483647}}};
  for (const auto& [Text, Numbers] : Cases) {
    TOperatorBuilder Builder;
    // The cast gives null for any other node type, and the assertion then ends the test before
    // List is used.
    const auto* List = dynamic_cast<const TNumberListNode*>(Builder.CreateNumberList(Text));
    ASSERT_NE(List, nullptr);
    EXPECT_EQ(List->Numbers(), Numbers) << Text;
    EXPECT_EQ(List->AsString(), Text);
  }
  TOperatorBuilder Builder;
  // One above the int32 maximum of 2147483647; the good first item does not rescue the list.
  EXPECT_THROW(Builder.CreateNumberList("1,2147483648"), EConvertError);
}

TEST(Builder, FreesOneNodeOrAWholeTree) {
  TCsvReader Reader;
  Reader.Columns().AddColumn("a");
  TCsvVarBuilder Builder(&Reader);
  TExpressParser Parser;
  Parser.SetBuilder(&Builder);

  TExpressNode* Kept = Parser.Parse("a = \"1\"");
  TExpressNode* Dropped = Parser.Parse("a = \"x\" AND NOT (a < 5)");
  // Kept has 3 nodes: =, a and "1". Dropped has 8: and, =, a, "x", not, <, a and 5, since each
  // mention of a column gets its own node.
  EXPECT_EQ(Builder.Nodes().Count(), 3 + 8);
  Builder.FreeTree(Dropped);
  EXPECT_EQ(Builder.Nodes().Count(), 3);
  EXPECT_TRUE(Builder.Nodes().Contains(Kept));
  Kept->Evaluate();  // the other tree is untouched

  // Fetched first, because Kept may not be read once it has been freed.
  TExpressNode* Left = Kept->Child(0);
  Builder.FreeNode(Kept);  // its children stay
  EXPECT_EQ(Builder.Nodes().Count(), 2);
  EXPECT_TRUE(Builder.Nodes().Contains(Left));

  TOperatorBuilder Other;
  Builder.FreeNode(Other.CreateInteger(1));  // not one of Builder's: left alone
  EXPECT_EQ(Other.Nodes().Count(), 1);
  Builder.FreeTree(nullptr);
}

}  // namespace
}  // namespace marlow
