/*
 * Binds the names of a filter to columns while the tree is built, so that evaluating needs no
 * lookup by name. A variable keeps pointers to its column and, if given, to a worker's own item.
 * Evaluate fetches the text through them and the conversions work on that stored text, so it has
 * to run first for each row.
 */
#include "expression/csvexpress.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <system_error>

#include "csv/columns.h"
#include "csv/csvreader.h"
#include "csv/exception.h"
#include "expression/expressexception.h"

namespace marlow {

TCsvColumnVar::TCsvColumnVar(const TColumnItem* Column, const TCsvDataItem* Field)
    : TExpressNode(oVar), FColumn(Column), FField(Field) {
  SetFieldSource(Column, Field);
}

const TCsvDataItem* TCsvColumnVar::Field() const {
  return FField != nullptr ? FField : FColumn->Data();
}

void TCsvColumnVar::Evaluate() {
  // PlainView gives the empty view for a missing field (null first-byte pointer).
  Value().SetTextView(FField != nullptr ? FColumn->Dialect().Text(*FField) : FColumn->PlainValue());
}

bool TCsvColumnVar::ReadDigits(int32_t& Number) const {
  const std::string_view Text = FieldView();
  if (Text.empty()) return false;
  // A sign, point or space ends here as false, not as an error: "-5" makes AsInt64 answer -1.
  for (char c : Text)
    if (c < '0' || c > '9') return false;
  const char* End = Text.data() + Text.size();
  const auto Result = std::from_chars(Text.data(), End, Number);
  // Only the range can fail by now: 2147483647 is read, 2147483648 raises.
  if (Result.ec != std::errc() || Result.ptr != End)
    throw EConvertError(FormatMessage(MsgNotANumber, {MessageExcerpt(Text)}));
  return true;
}

bool TCsvColumnVar::AsBoolean() const {
  int32_t Number = 0;
  return ReadDigits(Number) && Number > 0;
}

int64_t TCsvColumnVar::AsInt64() const {
  int32_t Number = 0;
  return ReadDigits(Number) ? Number : -1;
}

int32_t ColumnsRead(const TExpressNode* Node) {
  int32_t Count = 0;
  // Indexes count from 0, so a variable at index 4 gives 5; a tree without variables gives 0.
  if (const auto* Var = dynamic_cast<const TCsvColumnVar*>(Node))
    Count = Var->Column()->Index() + 1;
  for (const TExpressNode* Child : Node->Children()) Count = std::max(Count, ColumnsRead(Child));
  return Count;
}

TExpressNode* TCsvVarBuilder::CreateVar(const std::string& Name) {
  // Columns given with SetColumns win over the reader's.
  const TColumns* Columns = FColumns != nullptr ? FColumns : FCsv ? &FCsv->Columns() : nullptr;
  if (Columns == nullptr || !Columns->ColumnExists(Name))
    throw ExpressException(FormatMessage(MsgVarNotExists, {Name}));
  const TColumnItem* Column = Columns->FindColumn(Name);
  const TCsvDataItem* Field = FFields != nullptr ? &FFields[Column->Index()] : nullptr;
  return Nodes().Add(std::make_unique<TCsvColumnVar>(Column, Field));
}

}  // namespace marlow
