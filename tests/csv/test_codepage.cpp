#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "csv/codepage.h"
#include "csv/columns.h"
#include "csv/exception.h"
#include "csv/rows.h"

namespace marlow {
namespace {

std::string Hex(std::string_view Bytes) {
  std::string Result;
  char Two[4];
  for (unsigned char c : Bytes) {
    std::snprintf(Two, sizeof Two, "%02X ", c);
    Result += Two;
  }
  return Result;
}

// The field of Text inside Buffer, which holds a separator byte before it as the reader's does.
TCsvDataItem ItemOf(std::string& Buffer, const std::string& Text) {
  Buffer = "," + Text;
  return {Buffer.data() + 1, Buffer.data() + Buffer.size() - 1};
}

std::string Convert(const std::string& Text, TCodePage Source, TCodePage Dest) {
  const auto From = TEncoding::Create(Source);
  const auto To = TEncoding::Create(Dest);
  std::string Buffer;
  return ConvertedText(ItemOf(Buffer, Text), From.get(), To.get());
}

TEST(CodePage, EveryMemberOpensAndOthersRaise) {
  for (TCodePage CodePage : AllCodePages) {
    if (CodePage == cp_None) continue;
    SCOPED_TRACE(std::to_string(CodePage));
    EXPECT_NE(TEncoding::IconvName(CodePage), nullptr);
    std::unique_ptr<TEncoding> Encoding;
    ASSERT_NO_THROW(Encoding = TEncoding::Create(CodePage));
    EXPECT_EQ(Encoding->CodePage(), CodePage);
    // ASCII text skips the conversion only where it would come out unchanged anyway.
    EXPECT_EQ(Encoding->AsciiTransparent(),
              CodePage != cp_UTF7 && CodePage != cp_UTF16 && CodePage != cp_UTF16_BE);
  }
  for (uint32_t Value : {0u, 1u, 1252u + 100u, 65002u}) {
    try {
      TEncoding::Create(static_cast<TCodePage>(Value));
      ADD_FAILURE() << Value << " made a converter";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), ("Unsupported code page " + std::to_string(Value)).c_str());
    }
  }
}

// One character (or a short text) per code page, with its bytes in that code page: checks that each
// member reaches the table it names, in both directions.
TEST(CodePage, EncodesAndDecodesEachCodePage) {
  const struct {
    TCodePage CodePage;
    const char* Text;
    std::string_view Bytes;
  } Cases[] = {
      {cp_UTF7, "a+b \xc3\xa9~", "a+-b +AOkAfg-"},
      {cp_UTF8, "\xc3\xa9", "\xc3\xa9"},
      {cp_Latin_US, "\xc3\xa9", "\x82"},
      {cp_Western_DOS_Lantin1, "\xc3\x89", "\x90"},
      {cp_Thai, "\xe0\xb8\x81", "\xa1"},
      {cp_Japanese, "\xe3\x81\x82", "\x82\xa0"},
      {cp_Simplified_Chinese, "\xe4\xb8\xad", "\xd6\xd0"},
      {cp_Korean, "\xed\x95\x9c", "\xc7\xd1"},
      {cp_Traditional_Chinese, "\xe4\xb8\xad", "\xa4\xa4"},
      {cp_UTF16, "A\xc3\xa9\xf0\x9f\x98\x80", std::string_view("A\0\xe9\0\x3d\xd8\x00\xde", 8)},
      {cp_UTF16_BE, "A\xc3\xa9", std::string_view("\0A\0\xe9", 4)},
      {cp_Central_European_Windows_Latin2, "\xc5\x82", "\xb3"},
      {cp_Cyrillic, "\xd0\x96", "\xc6"},
      {cp_Western_Windows_Latin1, "\xe2\x82\xac\xc3\xa9", "\x80\xe9"},
      {cp_Western_Windows_Latin1, "\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d",
       "\x81\x8d\x8f\x90\x9d"},
      {cp_Greek, "\xce\xa9", "\xd9"},
      {cp_Turkish, "\xc5\x9f", "\xfe"},
      {cp_Hebrew, "\xd7\x90", "\xe0"},
      {cp_Arabic, "\xd8\xb9", "\xda"},
      {cp_Baltic, "\xc4\x85", "\xe0"},
      {cp_Vietnamese, "\xe2\x82\xab", "\xfe"},
      {cp_ASCII, "Az~", "Az~"},
  };
  for (const auto& c : Cases) {
    SCOPED_TRACE(std::to_string(c.CodePage) + " " + c.Text);
    const auto Encoding = TEncoding::Create(c.CodePage);
    std::string Encoded = "<";
    Encoding->Encode(c.Text, Encoded);
    EXPECT_EQ(Hex(Encoded), Hex("<" + std::string(c.Bytes)));
    std::string Decoded = "<";
    Encoding->Decode(c.Bytes, Decoded);
    EXPECT_EQ(Hex(Decoded), Hex("<" + std::string(c.Text)));
  }
}

TEST(CodePage, Replacements) {
  const std::string Question16le("?\0", 2);
  // A character the code page cannot hold, or a byte that is not UTF-8, becomes "?" in the code
  // page's own form; one mark per character, one per bad byte.
  const struct {
    TCodePage CodePage;
    std::string_view Text;
    std::string Bytes;
  } Encodes[] = {
      {cp_Western_Windows_Latin1, "a\u4E2Db", "a?b"},
      {cp_ASCII, "\xe6\x97\xa5\xe6\x9c\xac", "??"},
      {cp_ASCII, "\xc3\xa9t\xc3\xa9", "?t?"},
      {cp_Latin_US, "\xe2\x82\xac", "?"},
      {cp_Western_Windows_Latin1, "\xc2\x80", "?"},  // U+0080: not one of Windows' five
      {cp_Western_Windows_Latin1, "a\xff\xc3", "a??"},
      {cp_Western_Windows_Latin1, "\xed\xa0\x80", "???"},  // an encoded surrogate
      {cp_UTF16, "\xff", Question16le},
      {cp_UTF8, "x\x80y", "x?y"},
      {cp_UTF7, "\xc3\xa9\xff\xc3\xa9", "+AOk?+AOk-"},  // "?" ends the shift by itself
  };
  for (const auto& c : Encodes) {
    SCOPED_TRACE("encode " + std::to_string(c.CodePage) + " " + Hex(c.Text));
    std::string Out;
    TEncoding::Create(c.CodePage)->Encode(c.Text, Out);
    EXPECT_EQ(Hex(Out), Hex(c.Bytes));
  }
  // Bytes that are not valid in the code page become U+FFFD, one per byte (per unit in UTF-16).
  const std::string Bad = "\xef\xbf\xbd";
  const struct {
    TCodePage CodePage;
    std::string_view Bytes;
    std::string Text;
  } Decodes[] = {
      {cp_ASCII, "a\x80\x62", "a" + Bad + "b"},
      {cp_UTF8, "a\xff\xc3", "a" + Bad + Bad},
      {cp_Japanese, "\x82", Bad},                               // lead byte cut off at the end
      {cp_Japanese, "\x82 x", Bad + " x"},                      // lead byte without its trail byte
      {cp_UTF16, std::string_view("A\0\0\xd8", 4), "A" + Bad},  // lone high surrogate
      {cp_UTF16, std::string_view("A\0B", 3), "A" + Bad},       // odd byte at the end
      {cp_UTF16_BE, std::string_view("\xdc\0\0A", 4), Bad + "A"},
      {cp_Western_Windows_Latin1, "\x81\x9d", "\xc2\x81\xc2\x9d"},
  };
  for (const auto& c : Decodes) {
    SCOPED_TRACE("decode " + std::to_string(c.CodePage) + " " + Hex(c.Bytes));
    std::string Out;
    TEncoding::Create(c.CodePage)->Decode(c.Bytes, Out);
    EXPECT_EQ(Hex(Out), Hex(c.Text));
  }
}

TEST(ConvertedText, RepairsAndDamages) {
  const TCodePage W1252 = cp_Western_Windows_Latin1;
  const struct {
    const char* Name;
    TCodePage Source;
    TCodePage Dest;
    std::string Text;
    std::string Expected;
  } Cases[] = {
      {"e acute shown as A tilde, copyright", W1252, cp_UTF8, "\xc3\x83\xc2\xa9", "\xc3\xa9"},
      {"ALVAREZ with A acute", W1252, cp_UTF8, "\xc3\x83\xc2\x81LVAREZ", "\xc3\x81LVAREZ"},
      {"Ymir with Y acute", W1252, cp_UTF8, "\xc3\x83\xc2\x9dmir", "\xc3\x9dmir"},
      {"I acute, I diaeresis, Eth", W1252, cp_UTF8,
       "\xc3\x83\xc2\x8d\xc3\x83\xc2\x8f\xc3\x83\xc2\x90", "\xc3\x8d\xc3\x8f\xc3\x90"},
      {"plain ASCII unchanged", W1252, cp_UTF8, "Hello, \"world\" 123\r", "Hello, \"world\" 123\r"},
      {"Chinese lost to the encoding", W1252, cp_UTF8, "a\u4E2Db", "a?b"},
      {"half a character left", W1252, cp_UTF8, "\xc3\x83", "\xef\xbf\xbd"},
      {"the damage itself", cp_UTF8, W1252, "\xc3\xa9", "\xc3\x83\xc2\xa9"},
      {"little-endian read as big-endian", cp_UTF16, cp_UTF16_BE, "A", "\xe4\x84\x80"},
      {"ASCII written as UTF-7, read as UTF-8", cp_UTF7, cp_UTF8, "a+b~", "a+-b+AH4-"},
      {"UTF-7 both ways", cp_UTF7, cp_UTF7, "a+b \xc3\xa9~-", "a+b \xc3\xa9~-"},
      {"Shift JIS both ways", cp_Japanese, cp_Japanese, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
       "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
      {"437 read as 850", cp_Latin_US, cp_Western_DOS_Lantin1, "\xc2\xa2", "\xc3\xb8"},
      {"empty", W1252, cp_UTF8, "", ""},
  };
  for (const auto& c : Cases)
    EXPECT_EQ(Hex(Convert(c.Text, c.Source, c.Dest)), Hex(c.Expected)) << c.Name;
}

// Long texts pass through the intermediate buffer in chunks; an odd prefix puts a character
// across a chunk's end.
TEST(ConvertedText, LongTextsAcrossChunks) {
  const struct {
    const char* Name;
    TCodePage Source;
    TCodePage Dest;
    std::string Unit;
    std::string Expected;
  } Cases[] = {
      {"1252 repair", cp_Western_Windows_Latin1, cp_UTF8, "\xc3\x83\xc2\xa9", "\xc3\xa9"},
      {"UTF-16 surrogate pairs", cp_UTF16, cp_UTF16, "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"Shift JIS", cp_Japanese, cp_Japanese, "\xe3\x81\x82", "\xe3\x81\x82"},
      {"UTF-7", cp_UTF7, cp_UTF7, "\xc3\xa9x", "\xc3\xa9x"},
  };
  for (const auto& c : Cases) {
    for (const std::string Prefix : {"", "x", "xy", "xyz"}) {
      std::string Text = Prefix, Expected = Prefix;
      for (int i = 0; i < 5000; ++i) {
        Text += c.Unit;
        Expected += c.Expected;
      }
      const std::string Result = Convert(Text, c.Source, c.Dest);
      EXPECT_EQ(Result.size(), Expected.size()) << c.Name << " prefix " << Prefix.size();
      EXPECT_TRUE(Result == Expected) << c.Name << " prefix " << Prefix.size();
    }
  }
}

TEST(ConvertedText, WithoutAConverterIsRawText) {
  const std::string Text = "a\xc3\x83\xc2\xa9,";
  std::string Buffer;
  const TCsvDataItem Item = ItemOf(Buffer, Text);
  const auto Encoding = TEncoding::Create(cp_UTF8);
  EXPECT_EQ(ConvertedText(Item, nullptr, Encoding.get()), Text);
  EXPECT_EQ(ConvertedText(Item, Encoding.get(), nullptr), Text);
  EXPECT_EQ(ConvertedText(TCsvDataItem{}, Encoding.get(), Encoding.get()), "");
}

TEST(ConvertedText, ColumnSwitch) {
  const std::string Field = "\xc3\x83\xc2\xa9,";  // a quoted value keeps its trailing comma
  std::string Buffer;
  const TCsvDataArr Fields = {ItemOf(Buffer, Field)};
  TColumns Columns;
  Columns.AddColumn("name");
  Columns.BindFields(Fields);
  TColumnItem& Column = Columns.Items(0);

  // On with a code page missing: no converters, the raw text.
  Column.SetSouceCodePage(cp_Western_Windows_Latin1);
  Column.SetEnableCodeConvert(true);
  EXPECT_EQ(Column.SourceEncoding(), nullptr);
  EXPECT_EQ(Column.AsText(), Field);
  Column.SetEnableCodeConvert(false);
  EXPECT_EQ(Column.AsText(), "\xc3\x83\xc2\xa9");

  Column.SetDesCodePage(cp_UTF8);
  Column.SetEnableCodeConvert(true);
  EXPECT_EQ(Column.AsText(), "\xc3\xa9,");
  // A code page changed while on takes effect at the next switch from off to on.
  Column.SetSouceCodePage(cp_UTF8);
  EXPECT_EQ(Column.AsText(), "\xc3\xa9,");
  Column.SetEnableCodeConvert(false);
  Column.SetEnableCodeConvert(true);
  EXPECT_EQ(Column.AsText(), Field);

  Column.SetEnableCodeConvert(false);
  Column.SetSouceCodePage(static_cast<TCodePage>(1));
  try {
    Column.SetEnableCodeConvert(true);
    ADD_FAILURE() << "code page 1 switched on";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Unsupported code page 1");
  }
  EXPECT_FALSE(Column.EnableCodeConvert());
  EXPECT_EQ(Column.AsText(), "\xc3\x83\xc2\xa9");
}

}  // namespace
}  // namespace marlow
