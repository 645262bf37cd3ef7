#include "csv/codepage.h"

#include "csv/Exception.h"

namespace marlow {

std::unique_ptr<TEncoding> TEncoding::Create(TCodePage CodePage) {
  throw Exception("Unsupported code page " + std::to_string(static_cast<uint32_t>(CodePage)));
}

std::string ConvertedText(const TCsvDataItem& Item, const TEncoding*, const TEncoding*) {
  return RawText(Item);
}

}  // namespace marlow
