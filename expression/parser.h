#pragma once
// TExpressParser: filter text -> tokens in postfix order -> a tree of nodes made by its Builder.
//   TExpressParser Parser;
//   Parser.SetBuilder(&Builder);
//   TExpressNode* Root = Parser.Parse("City=\"Paris\" AND Age > 30");  // owned by Builder.Nodes()
//   Root->Evaluate(); bool Pass = Root->AsBoolean();

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "expression/stringstack.h"

namespace marlow {

class TExpressNode;
class TOperatorBuilder;

class TExpressParser {
 public:
  TExpressParser() = default;
  virtual ~TExpressParser() = default;
  TExpressParser(const TExpressParser&) = delete;
  TExpressParser& operator=(const TExpressParser&) = delete;

  // The root of the tree for Text; a blank text (only bytes 0..32) parses as "True". The nodes
  // belong to Builder's Nodes and stay valid across later parses. Raises ExpressException for
  // every error of the text; after a failure the nodes made so far stay in Builder's Nodes.
  TExpressNode* Parse(const std::string& Text);

  // Cuts Text (up to its first byte 0) into tokens: operands straight into Postfix, operators
  // through PushOperator; then empties OperatorStack into Postfix. Raises ExpressException.
  void Tokenize(const std::string& Text);
  // Places one operator token, using OperatorStack and OperatorPriority. Raises
  // "Express  Error :" for a ")" without "(", and the errors of OperatorPriority.
  void PushOperator(const std::string& Token);
  // 0 for ":=" up to 5 for "Minus", letter case ignored; raises "Express Operator Error :%s".
  static int32_t OperatorPriority(std::string_view Token);
  // Turns Postfix into nodes; exactly one must be left. Every failure becomes
  // "Express KeyWord Error:%s" with the token being handled, but for a tree of more than
  // MaxTreeDepth levels, which is refused with "Express too deep: more than 1000 levels".
  TExpressNode* BuildTree();

  // Evaluating a tree recurses once per level: deeper trees would run out of stack, on the
  // export's threads too.
  static constexpr int32_t MaxTreeDepth = 1000;

  const std::string& SourceText() const { return FSourceText; }
  const TStringStack& Postfix() const { return FPostfix; }
  const TStringStack& OperatorStack() const { return FOperatorStack; }
  // The factory of all nodes; not owned. Must be set before the first Parse.
  TOperatorBuilder* Builder() const { return FBuilder; }
  void SetBuilder(TOperatorBuilder* Builder) { FBuilder = Builder; }

 private:
  // The list of an "In" starting at Cursor (on the keyword); moves Cursor past its ")".
  void ReadInList(std::string_view Text, size_t& Cursor);
  // The node on top, its levels raised into Depth when they are more.
  TExpressNode* PopNode(int32_t& Depth);
  // The node for Token, its levels in Depth.
  TExpressNode* BuildNode(const std::string& Token, int32_t& Depth);

  std::string FSourceText;
  TStringStack FPostfix;
  TStringStack FOperatorStack;
  struct TBuiltNode {
    TExpressNode* Node;  // not owned: the nodes belong to the builder
    int32_t Depth;       // levels from the node down to its deepest leaf, the node's own included
  };
  std::vector<TBuiltNode> FNodeStack;
  TOperatorBuilder* FBuilder = nullptr;  // not owned
};

}  // namespace marlow
