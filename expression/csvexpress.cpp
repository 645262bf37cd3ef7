#include "expression/csvexpress.h"

#include <charconv>
#include <memory>
#include <system_error>

#include "csv/Exception.h"
#include "csv/columns.h"
#include "csv/csvreader.h"
#include "expression/ExpressException.h"

namespace marlow {

TCsvColumnVar::TCsvColumnVar(const TColumnItem* Column) : TExpressNode(oVar), FColumn(Column) {}

void TCsvColumnVar::Evaluate() {
  // PlainView gives the empty view for a missing field (null first-byte pointer).
  FFieldView = FColumn->PlainValue();
  Value().SetTextView(FFieldView);
}

bool TCsvColumnVar::ReadDigits(int32_t& Number) const {
  if (FFieldView.empty()) return false;
  for (char c : FFieldView)
    if (c < '0' || c > '9') return false;
  const char* End = FFieldView.data() + FFieldView.size();
  const auto Result = std::from_chars(FFieldView.data(), End, Number);
  if (Result.ec != std::errc() || Result.ptr != End) throw EConvertError(FormatMessage(MsgNotANumber, {FFieldView}));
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

TExpressNode* TCsvVarBuilder::CreateVar(const std::string& Name) {
  if (FCsv == nullptr || !FCsv->Columns().ColumnExists(Name))
    throw ExpressException(FormatMessage(MsgVarNotExists, {Name}));
  TCsvColumnVar* Var = Nodes().Add(std::make_unique<TCsvColumnVar>(FCsv->Columns().FindColumn(Name)));
  return Var;
}

}  // namespace marlow
