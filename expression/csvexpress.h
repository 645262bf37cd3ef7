#pragma once
// Column variables: names in a filter bound to the fields of the row the reader split last.

#include <cstdint>
#include <string>
#include <string_view>

#include "expression/nodes.h"

namespace marlow {

class TCsvReader;
class TColumnItem;
class TColumns;

// A name of the expression standing for one column of the open file. Its value is always the
// field's text, as bytes in the reader's buffer: valid until the buffer is next refilled.
class TCsvColumnVar final : public TExpressNode {
 public:
  // Column is not owned and must outlive every Evaluate (the reader keeps it until it opens or
  // closes a file). Field, when given, is the item read in place of the one Column is bound to:
  // a worker's own row, so that workers share the columns rather than copy them.
  explicit TCsvColumnVar(const TColumnItem* Column, const TCsvDataItem* Field = nullptr);

  // Value becomes the Text of the column's field in the row split last (without one trailing
  // LF, CR or comma); the empty text when the row has no such field. Never fails.
  void Evaluate() override;
  // True when the text is made only of digits 0..9 and, read as a 32-bit integer, is greater
  // than 0. Raises EConvertError for a run of digits that does not fit 32 bits.
  bool AsBoolean() const override;
  // The digits' value widened, or -1 for an empty or not all-digit text; raises like AsBoolean.
  int64_t AsInt64() const override;

  const TColumnItem* Column() const { return FColumn; }
  // The item of the row this variable reads; null for a column bound to no field.
  const TCsvDataItem* Field() const;
  // The text read by the last Evaluate; FieldView refers to it in the buffer without a copy.
  std::string FieldText() const { return std::string(FieldView()); }
  std::string_view FieldView() const { return Value().Text(); }

 private:
  // The digits' value; false for an empty text or one with other bytes.
  bool ReadDigits(int32_t& Number) const;

  const TColumnItem* FColumn;  // not owned: a column of the reader
  const TCsvDataItem* FField;  // not owned: null for the item FColumn is bound to
};

// The columns a filter reads: one more than the highest column index of the variables in the tree
// at Node.
int32_t ColumnsRead(const TExpressNode* Node);

// The builder the engine gives its parser: names become TCsvColumnVar nodes of the reader's
// columns, looked up once when the tree is built.
class TCsvVarBuilder : public TOperatorBuilder {
 public:
  // Csv is not owned; it may be given later with SetCsv, before the first Parse.
  explicit TCsvVarBuilder(TCsvReader* Csv = nullptr) : FCsv(Csv) {}

  TCsvReader* Csv() const { return FCsv; }
  void SetCsv(TCsvReader* Csv) { FCsv = Csv; }
  // Names are looked up in Columns (not owned) instead of the reader's: for a filter of its own
  // over a walk on another thread.
  void SetColumns(const TColumns* Columns) { FColumns = Columns; }
  // Variables read Fields[i] (not owned, one item per column) for the column at position i,
  // rather than the field the column is bound to: a worker's own row under shared columns.
  void SetFields(const TCsvDataItem* Fields) { FFields = Fields; }

  // A new variable for the column called Name (letters a to z in any case). Raises
  // ExpressException "Var name \"NAME\" is not exists" when there is no such column (or no reader).
  TExpressNode* CreateVar(const std::string& Name) override;

 private:
  TCsvReader* FCsv;                    // not owned: the reader whose columns names are looked up in
  const TColumns* FColumns = nullptr;  // not owned: when set, looked up here instead
  const TCsvDataItem* FFields = nullptr;  // not owned: see SetFields
};

}  // namespace marlow
