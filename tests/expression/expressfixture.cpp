/*
 * Runs filter expressions against a single CSV row and turns parser results into text that a test
 * can compare. The constructor writes a header and a line to a temporary file, reads it back
 * through the real reader and splits its first row; each later expression is parsed and evaluated
 * against that row. Separately, syntax trees become nested prefix text and token stacks become one
 * joined line.
 */
#include "expressfixture.h"

#include <stdexcept>

#include "csv/columns.h"

namespace marlow::testing {

TRowFixture::TRowFixture(std::string_view Header, std::string_view Line) {
  Parser.SetBuilder(&Builder);
  std::string Content(Header);
  Content += "\n";
  Content += Line;
  Content += "\n";
  Reader.Open(Dir.Write("row.csv", Content), true,
              4096);  // one small page: no 16 MiB buffer per case
  Reader.GotoPage(0);
  Reader.LoadPage();
  if (Reader.PageRowCount() < 1) throw std::runtime_error("fixture has no row");
  const TRowIndex& Row = Reader.RowIndex()[0];
  // Splitting happens once, here: Passes reads nothing itself, so a second expression sees the
  // same cells.
  Reader.SplitLine(Row.LineStart, Row.LineEnd);
}

bool TRowFixture::Passes(const std::string& Expression) {
  TExpressNode* Root = Parser.Parse(Expression);
  // The result is read from the root only after evaluation.
  Root->Evaluate();
  return Root->AsBoolean();
}

namespace {

const char* OperatorText(ToperatorType Type) {
  switch (Type) {
    case oEqual:
      return "=";
    case oNotEqual:
      return "<>";
    case oGreaterThan:
      return ">";
    case oGreaterThanOrEqual:
      return ">=";
    case oLessThan:
      return "<";
    case oLessThanOrEqual:
      return "<=";
    case oAnd:
      return "and";
    case oOr:
      return "or";
    case oNot:
      return "not";
    case oPlus:
      return "+";
    case oSub:
      return "-";
    case oMul:
      return "*";
    case oDiv:
      return "/";
    case oIn:
      return "in";
    // Spelled as a word, so a dump tells it from the "-" of oSub.
    case oMinus:
      return "minus";
    default:
      return "?";
  }
}

const char* LikeKindText(TLikeKind Kind) {
  switch (Kind) {
    case lkEqual:
      return "equal";
    case lkStartsWith:
      return "starts";
    case lkEndsWith:
      return "ends";
    case lkContains:
      return "contains";
  }
  return "?";
}

// Columns and number lists are told by node type before the value is looked at. A column prints
// bare and text prints quoted, so column h and text "h" differ; quotes inside the text are not
// escaped.
std::string Leaf(const TExpressNode* Node) {
  if (const auto* Var = dynamic_cast<const TCsvColumnVar*>(Node)) return Var->Column()->Name();
  if (const auto* List = dynamic_cast<const TNumberListNode*>(Node)) {
    std::string Text = "[";
    for (size_t i = 0; i < List->Numbers().size(); ++i) {
      if (i > 0) Text += ',';
      Text += std::to_string(List->Numbers()[i]);
    }
    Text += ']';
    return Text;
  }
  const TExpressValue& V = Node->Value();
  switch (V.Kind()) {
    case TValueKind::Null:
      return "null";
    case TValueKind::Boolean:
      return V.Boolean() ? "true" : "false";
    case TValueKind::Text: {
      std::string Text = "\"";
      Text += V.Text();
      Text += '"';
      return Text;
    }
    case TValueKind::Empty:
      return "empty";
    default:
      return Node->AsString();
  }
}

}  // namespace

// Recurses in prefix order: an oEqual node over column h and text a gives (= h "a"), and a
// starts-with node with pattern ab over h gives (like/starts:ab h).
std::string DumpTree(const TExpressNode* Node) {
  if (Node->ChildCount() == 0) return Leaf(Node);
  std::string Text = "(";
  if (const auto* Like = dynamic_cast<const TLikeNode*>(Node)) {
    Text += "like/";
    Text += LikeKindText(Like->LikeKind());
    Text += ':';
    Text += Like->Pattern();
  } else {
    Text += OperatorText(Node->OperatorType());
  }
  for (const TExpressNode* Child : Node->Children()) {
    Text += ' ';
    Text += DumpTree(Child);
  }
  Text += ')';
  return Text;
}

// Tokens a, = and 1 give "a | = | 1"; an empty stack gives an empty string.
std::string JoinTokens(const TStringStack& Tokens) {
  std::string Text;
  for (int32_t i = 0; i < Tokens.Count(); ++i) {
    if (i > 0) Text += " | ";
    Text += Tokens.Strings(i);
  }
  return Text;
}

}  // namespace marlow::testing
