#pragma once
// Converters between UTF-8 text and the bytes of a code page, for a column's repair conversion.

#include <memory>
#include <string>

#include "csv/rows.h"

namespace marlow {

// A converter made from one code page. Owned by the column that switched its conversion on.
class TEncoding {
 public:
  // Raises Exception "Unsupported code page N" when no converter can be made for CodePage.
  static std::unique_ptr<TEncoding> Create(TCodePage CodePage);
  virtual ~TEncoding() = default;

  TCodePage CodePage() const { return FCodePage; }

 protected:
  explicit TEncoding(TCodePage CodePage) : FCodePage(CodePage) {}

 private:
  TCodePage FCodePage;
};

// The item's UTF-8 text encoded in Source's code page, then decoded as Dest's code page, back to
// UTF-8. With either converter null, the item's RawText.
std::string ConvertedText(const TCsvDataItem& Item, const TEncoding* Source, const TEncoding* Dest);

}  // namespace marlow
