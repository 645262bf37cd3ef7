/*
 * Plain identifiers that link a column's settings to its converters: a column holds a source and a
 * destination value, and TEncoding::Create looks each up in the iconv name table of codepage.cpp.
 * A value added here also needs a row in that table, or Create raises for it.
 */
#pragma once
// TCodePage: the Windows code page identifiers a column's repair converts between.

#include <cstdint>

namespace marlow {

// Windows code page identifiers, in the published declaration order.
enum TCodePage : uint32_t {
  // Has no iconv name, so Create would raise; SetEnableCodeConvert makes no converters when either
  // page is this.
  cp_None = 0,
  // Keeps shift state, so its output must be flushed at the end; "+" encodes as "+-", which rules
  // out the ASCII shortcut.
  cp_UTF7 = 65000,
  cp_UTF8 = 65001,
  cp_Latin_US = 437,
  cp_Western_DOS_Lantin1 = 850,
  cp_Thai = 874,
  cp_Japanese = 932,
  cp_Simplified_Chinese = 936,
  cp_Korean = 949,
  cp_Traditional_Chinese = 950,
  // Little-endian without a byte order mark: "A" is 41 00.
  cp_UTF16 = 1200,
  cp_UTF16_BE = 1201,
  cp_Central_European_Windows_Latin2 = 1250,
  cp_Cyrillic = 1251,
  // Five bytes iconv may reject are mapped by hand: 81 decodes to C2 81 and encodes back.
  cp_Western_Windows_Latin1 = 1252,
  cp_Greek = 1253,
  cp_Turkish = 1254,
  cp_Hebrew = 1255,
  cp_Arabic = 1256,
  cp_Baltic = 1257,
  cp_Vietnamese = 1258,
  cp_ASCII = 20127,
};

// Every member, in declaration order.
inline constexpr TCodePage AllCodePages[] = {cp_None,
                                             cp_UTF7,
                                             cp_UTF8,
                                             cp_Latin_US,
                                             cp_Western_DOS_Lantin1,
                                             cp_Thai,
                                             cp_Japanese,
                                             cp_Simplified_Chinese,
                                             cp_Korean,
                                             cp_Traditional_Chinese,
                                             cp_UTF16,
                                             cp_UTF16_BE,
                                             cp_Central_European_Windows_Latin2,
                                             cp_Cyrillic,
                                             cp_Western_Windows_Latin1,
                                             cp_Greek,
                                             cp_Turkish,
                                             cp_Hebrew,
                                             cp_Arabic,
                                             cp_Baltic,
                                             cp_Vietnamese,
                                             cp_ASCII};

}  // namespace marlow
