#pragma once
// Expression trees: the node kinds, the node base class with its evaluation, the collection that
// owns every node, the "like" node, and TOperatorBuilder, the one factory of nodes.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "csv/columns.h"
#include "csv/exception.h"
#include "expression/value.h"

namespace marlow {

// The kind of a node; the numbering is fixed (0..21).
enum ToperatorType : uint8_t {
  oEqual,
  oNotEqual,
  oGreaterThan,
  oGreaterThanOrEqual,
  oLessThan,
  oLessThanOrEqual,
  oAnd,
  oOr,
  oNot,
  oPlus,
  oSub,
  oMul,
  oDiv,
  oIn,
  oMinus,
  oNull,
  oFunction,
  oCount,
  oVar,
  oSymbol,
  oStringSymbol,
  oLike,
};

class TExpressNodes;

class TExpressNode {
 public:
  explicit TExpressNode(ToperatorType OperatorType = oSymbol);
  virtual ~TExpressNode() = default;
  TExpressNode(const TExpressNode&) = delete;
  TExpressNode& operator=(const TExpressNode&) = delete;

  // Evaluates every child, first to last, then computes Value from theirs. Raises EConvertError
  // for a text that must be a number and is not (a lenient collection's comparisons and "In"
  // answer false instead), ExpressException "Division by zero"; a node that fails leaves its
  // Value as it was.
  virtual void Evaluate();
  // Boolean: itself; Integer, Float: greater than 0; Text: not empty; Empty, Null: false.
  virtual bool AsBoolean() const;
  // Text: itself; Integer: decimal; Float: shortest round-trip decimal; Boolean: "True" or
  // "False"; Empty, Null: "".
  virtual std::string AsString() const;
  // Integer: widened; Float: nearest, halves to even; Text: as a number if it reads as one;
  // otherwise -1.
  virtual int64_t AsInt64() const;

  void AddChild(TExpressNode* Child) { FChildren.push_back(Child); }
  // Raises "List index out of bounds (N)" outside 0..ChildCount-1.
  TExpressNode* Child(int32_t Index) const {
    if (Index < 0 || Index >= ChildCount()) RaiseListIndexError(Index);
    return FChildren[static_cast<size_t>(Index)];
  }
  int32_t ChildCount() const { return static_cast<int32_t>(FChildren.size()); }
  // The operands, not owned, in source order.
  const std::vector<TExpressNode*>& Children() const { return FChildren; }
  // Evaluate as its parent runs it per row: nothing for the builder's constants, whose Evaluate
  // computes nothing, and the field's text read in place for a column variable.
  void EvaluateUnlessConstant() {
    if (FConstant) return;
    if (FFieldSource != nullptr) {
      FValue.SetTextView(FFieldItem != nullptr ? FFieldSource->Dialect().Text(*FFieldItem)
                                               : FFieldSource->PlainValue());
      return;
    }
    Evaluate();
  }
  void EvaluateChildren() {
    for (TExpressNode* Node : FChildren) Node->EvaluateUnlessConstant();
  }

  ToperatorType OperatorType() const { return FOperatorType; }
  // Made by the builder as a constant: its Value is fixed and Evaluate computes nothing.
  bool IsConstant() const { return FConstant; }
  void SetOperatorType(ToperatorType Type) { FOperatorType = Type; }
  const TExpressValue& Value() const { return FValue; }
  TExpressValue& Value() { return FValue; }
  // The collection that owns the node; null until it is added to one.
  TExpressNodes* Collection() const { return FCollection; }

 protected:
  // Marks a node whose Evaluate only takes the text of Column's field (a column variable), so
  // that a parent reads the field in place rather than through a virtual call per row.
  // Field, when given, is the item read instead of the one Column is bound to: a worker's own row
  // read under the shared columns' names and rules.
  void SetFieldSource(const TColumnItem* Column, const TCsvDataItem* Field = nullptr) {
    FFieldSource = Column;
    FFieldItem = Field;
  }

  // The owning collection's number format, or the C form for a node outside any collection.
  const TNumberFormat& NumberFormat() const { return *FNumberFormat; }
  // The owning collection's setting; false for a node outside any collection.
  bool LenientNumbers() const;

 private:
  friend class TFlatFilter;  // reads numbers in the format the tree reads them in
  friend class TExpressNodes;
  friend class TOperatorBuilder;

  std::vector<TExpressNode*> FChildren;
  ToperatorType FOperatorType;
  TExpressValue FValue;
  TExpressNodes* FCollection = nullptr;          // not owned: the collection that owns this node
  const TNumberFormat* FNumberFormat = nullptr;  // not owned: the collection's, or the C form
  const TColumnItem* FFieldSource = nullptr;     // not owned: see SetFieldSource
  const TCsvDataItem* FFieldItem = nullptr;      // not owned: see SetFieldSource
  bool FConstant = false;  // set by the builder for the nodes it makes as constants
};

enum TLikeKind : uint8_t { lkEqual, lkStartsWith, lkEndsWith, lkContains };

// Column text matched against a literal whose only wildcard is "%", byte for byte.
class TLikeNode : public TExpressNode {
 public:
  // Works out LikeKind and Pattern from the literal p: "%x%" contains, "x" (or "") equal,
  // "x%" starts with, "%x" ends with, "%" standing only inside equal to p as written.
  explicit TLikeNode(std::string_view Literal);
  void Evaluate() override;

  TLikeKind LikeKind() const { return FLikeKind; }
  // The literal with every "%" removed.
  const std::string& Pattern() const { return FPattern; }

 private:
  TLikeKind FLikeKind = lkEqual;
  std::string FPattern;
};

// The numbers of an "In", sorted once when the filter is made, so that a row's test costs the
// logarithm of the list's length rather than the length: a list of 20,000 took minutes over a
// large file.
class TNumberSet {
 public:
  TNumberSet() = default;
  // NaN is left out, as it equals no number.
  explicit TNumberSet(std::vector<double> Numbers);
  // Whether X equals one of them, as == compares doubles (0 and -0 are one number).
  bool Contains(double X) const {
    return X == X && std::binary_search(FSorted.begin(), FSorted.end(), X);
  }

 private:
  std::vector<double> FSorted;
};

// The list of an "In": the integers of its comma-separated items, empty items skipped. Its Value
// is the list text.
class TNumberListNode : public TExpressNode {
 public:
  // Raises EConvertError for an item that is not a decimal 32-bit integer.
  explicit TNumberListNode(std::string_view ListText);
  // In the order written.
  const std::vector<int32_t>& Numbers() const { return FNumbers; }
  const TNumberSet& Set() const { return FSet; }

 private:
  std::vector<int32_t> FNumbers;
  TNumberSet FSet;
};

// Owns nodes; destroying it destroys every node it still holds.
class TExpressNodes {
 public:
  // Reads the number format of the C library's locale once, for every node it will hold.
  TExpressNodes() : FNumberFormat(TNumberFormat::FromLocale()) {}
  TExpressNodes(const TExpressNodes&) = delete;
  TExpressNodes& operator=(const TExpressNodes&) = delete;

  // Takes ownership and returns the node.
  template <typename TNode>
  TNode* Add(std::unique_ptr<TNode> Node) {
    TNode* Raw = Node.get();
    Raw->FCollection = this;
    Raw->FNumberFormat = &FNumberFormat;
    FItems.push_back(std::move(Node));
    return Raw;
  }
  // Destroys Node if this collection holds it (its children stay); false otherwise.
  bool Remove(const TExpressNode* Node);
  // Destroys every node of Doomed this collection holds, in one pass however many they are.
  void RemoveEach(const std::unordered_set<const TExpressNode*>& Doomed);
  bool Contains(const TExpressNode* Node) const;
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TExpressNode& Items(int32_t Index) const;

  const TNumberFormat& NumberFormat() const { return FNumberFormat; }
  void SetNumberFormat(TNumberFormat Format) { FNumberFormat = std::move(Format); }
  // Off (the default): a text compared with a number that does not read as one fails the
  // evaluation with EConvertError. On: that comparison (and an "In") is false instead, so that
  // one empty cell does not stop a whole filter. Read at every evaluation, so it holds for trees
  // made before it was set too.
  bool LenientNumbers() const { return FLenientNumbers; }
  void SetLenientNumbers(bool On) { FLenientNumbers = On; }

 private:
  std::vector<std::unique_ptr<TExpressNode>> FItems;
  TNumberFormat FNumberFormat;
  bool FLenientNumbers = false;
};

// Creates every node of every tree and owns them all in Nodes until it is destroyed or a node is
// freed. Operator nodes are returned without children; the parser adds them.
class TOperatorBuilder {
 public:
  TOperatorBuilder() = default;
  virtual ~TOperatorBuilder() = default;
  TOperatorBuilder(const TOperatorBuilder&) = delete;
  TOperatorBuilder& operator=(const TOperatorBuilder&) = delete;

  TExpressNodes& Nodes() { return FNodes; }
  const TExpressNodes& Nodes() const { return FNodes; }
  // Whether the comparisons of every tree this builder makes are lenient; see TExpressNodes.
  bool LenientNumbers() const { return FNodes.LenientNumbers(); }
  void SetLenientNumbers(bool On) { FNodes.SetLenientNumbers(On); }

  TExpressNode* CreateEqual() { return CreateOperator(oEqual); }
  TExpressNode* CreateNotEqual() { return CreateOperator(oNotEqual); }
  TExpressNode* CreateGreaterThan() { return CreateOperator(oGreaterThan); }
  TExpressNode* CreateGreaterThanOrEqual() { return CreateOperator(oGreaterThanOrEqual); }
  TExpressNode* CreateLessThan() { return CreateOperator(oLessThan); }
  TExpressNode* CreateLessThanOrEqual() { return CreateOperator(oLessThanOrEqual); }
  TExpressNode* CreateAnd() { return CreateOperator(oAnd); }
  TExpressNode* CreateOr() { return CreateOperator(oOr); }
  TExpressNode* CreateNot() { return CreateOperator(oNot); }
  TExpressNode* CreatePlus() { return CreateOperator(oPlus); }
  TExpressNode* CreateSub() { return CreateOperator(oSub); }
  TExpressNode* CreateMul() { return CreateOperator(oMul); }
  TExpressNode* CreateDiv() { return CreateOperator(oDiv); }
  TExpressNode* CreateMinus() { return CreateOperator(oMinus); }
  TExpressNode* CreateIn() { return CreateOperator(oIn); }

  TExpressNode* CreateNull();
  TExpressNode* CreateBoolean(bool Value);
  TExpressNode* CreateInteger(int32_t Value);
  TExpressNode* CreateFloat(double Value);
  TExpressNode* CreateString(std::string Value);
  // Left (a column variable) and Right (a text constant) become its children.
  TLikeNode* CreateLike(TExpressNode* Left, TExpressNode* Right);
  // "1,2,,3": the list operand of an "In". Raises EConvertError for an item out of 32 bits.
  TExpressNode* CreateNumberList(std::string_view ListText);
  // Turns a name into a node; a plain builder knows no names and raises Exception.
  virtual TExpressNode* CreateVar(const std::string& Name);

  // Frees one node; its children stay in Nodes. Nodes of another builder are left alone.
  void FreeNode(TExpressNode* Node);
  // Frees Root and every node below it: the way to drop a parsed tree, whose nodes are not shared.
  void FreeTree(TExpressNode* Root);

 protected:
  TExpressNode* CreateOperator(ToperatorType Type);
  TExpressNode* CreateConstant(ToperatorType Type);

 private:
  TExpressNodes FNodes;
};

}  // namespace marlow
