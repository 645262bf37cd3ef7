#pragma once
// Converters between UTF-8 text and the bytes of a code page, for a column's repair conversion.

#include <iconv.h>

#include <memory>
#include <string>
#include <string_view>

#include "csv/codepages.h"
#include "csv/rows.h"

namespace marlow {

// A converter made from one code page, holding one iconv descriptor per direction. Owned by the
// column that switched its conversion on. Not for use by two threads at once: a conversion moves
// the descriptors' state (reset at the start of every call).
class TEncoding {
 public:
  // Raises Exception "Unsupported code page N" when no converter can be made for CodePage
  // (cp_None and values outside TCodePage included).
  static std::unique_ptr<TEncoding> Create(TCodePage CodePage);
  // The iconv name used for CodePage, the first one this system opens; null for none.
  static const char* IconvName(TCodePage CodePage);
  virtual ~TEncoding();
  TEncoding(const TEncoding&) = delete;
  TEncoding& operator=(const TEncoding&) = delete;

  TCodePage CodePage() const { return FCodePage; }
  // True when bytes 0 to 127 stand for themselves in both directions (all but UTF-7 and UTF-16),
  // so that ASCII text passes through unchanged.
  bool AsciiTransparent() const { return FAsciiTransparent; }

  // Appends Utf8 encoded in this code page to Out. A character the code page cannot hold, and each
  // byte that is not valid UTF-8, becomes "?" (in this code page). Encode("é") in 1252 gives E9.
  void Encode(std::string_view Utf8, std::string& Out) const;
  // Appends Bytes decoded from this code page to Out as UTF-8. Each invalid byte (each invalid
  // 16-bit unit for UTF-16) becomes U+FFFD. Decode("\xE9") in 1252 gives "é".
  void Decode(std::string_view Bytes, std::string& Out) const;

 private:
  friend void AppendConvertedText(std::string&, const TCsvDataItem&, const TEncoding*,
                                  const TEncoding*);

  enum class TStep { Done, Full, Incomplete };

  TEncoding(TCodePage CodePage, iconv_t Encoder, iconv_t Decoder);
  void Reset() const;
  // Convert from In into Out while both have room, replacing what does not convert; leave In and
  // Out after what was done. Full: Out lacks room. Incomplete: In ends inside a character and
  // Final is false.
  TStep EncodeStep(const char*& In, size_t& InLeft, char*& Out, size_t& OutLeft) const;
  TStep DecodeStep(const char*& In, size_t& InLeft, char*& Out, size_t& OutLeft, bool Final) const;
  // DecodeStep into the end of Out, growing it as needed.
  void DecodeAppend(const char*& In, size_t& InLeft, std::string& Out, bool Final) const;

  TCodePage FCodePage;
  iconv_t FEncoder;  // UTF-8 to the code page
  iconv_t FDecoder;  // the code page to UTF-8
  bool FAsciiTransparent = false;
};

// The item's UTF-8 text encoded in Source's code page, then decoded as Dest's code page, back to
// UTF-8. With either converter null, the item's RawText. Allocates nothing but the result.
std::string ConvertedText(const TCsvDataItem& Item, const TEncoding* Source, const TEncoding* Dest);
// Appends ConvertedText to Out, without a string of its own.
void AppendConvertedText(std::string& Out, const TCsvDataItem& Item, const TEncoding* Source,
                         const TEncoding* Dest);

}  // namespace marlow
