// Text in other encodings than UTF-8: each encoding is written by iconv in the test and read back
// through the decoding source at every offset, cut into spans and checkpoints of many sizes.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "csv/bytesource.h"
#include "csv/exception.h"
#include "csv/openfile.h"
#include "csv/textencoding.h"
#include "support/expect.h"
#include "support/iconvtext.h"
#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::Iconv;
using testing::TTempDir;

struct TEncodingCase {
  const char* Name;
  std::string Text;  // UTF-8, every character of it in the encoding
};

// Every listed encoding, with text of its own script, repeated so that spans and checkpoints
// fall inside characters, lines and surrogate pairs.
std::vector<TEncodingCase> EncodingCases() {
  const std::string Latin = "name,city\nJos\xC3\xA9,M\xC3\xBCnchen\n\xC3\x85sa,K\xC3\xB8ge\n";
  return {
      {"UTF-16LE", Latin + "Chen,\xE6\x9D\xB1\xE4\xBA\xAC\nEmoji,\xF0\x9F\x98\x80\n"},
      {"UTF-16BE", Latin + "Chen,\xE6\x9D\xB1\xE4\xBA\xAC\nEmoji,\xF0\x9F\x98\x80\n"},
      {"UTF-32LE", Latin + "Emoji,\xF0\x9F\x98\x80\n"},
      {"Windows-1252", Latin + "Euro,\xE2\x82\xAC 5\n"},
      {"ISO-8859-1", Latin},
      {"ISO-8859-15", Latin + "Euro,\xE2\x82\xAC 5\n"},
      {"Windows-1250",
       "name,city\nZd\xC4\x9Bn\xC4\x9Bk,\xC5\x81\xC3\xB3"
       "d\xC5\xBA\n"},
      {"Windows-1251",
       "name,city\n\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD,\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA"
       "\xD0\xB2\xD0\xB0\n"},
      {"Shift_JIS",
       "name,city\n\xE5\xB1\xB1\xE7\x94\xB0,\xE6\x9D\xB1\xE4\xBA\xAC\n\xEF\xBD\xB1,x\n"},
      {"GB18030", "name,city\n\xE7\x8E\x8B,\xE5\x8C\x97\xE4\xBA\xAC\nEmoji,\xF0\x9F\x98\x80\n"},
      {"EUC-KR", "name,city\n\xEA\xB9\x80,\xEC\x84\x9C\xEC\x9A\xB8\n"},
      {"Big5", "name,city\n\xE9\x99\xB3,\xE5\x8F\xB0\xE5\x8C\x97\n"},
  };
}

std::string Repeated(const std::string& Text, size_t Times) {
  std::string All;
  for (size_t i = 0; i < Times; ++i) All += Text;
  return All;
}

TEST(DecodedText, EveryEncodingReadsBackAsIconvWroteIt) {
  const TTempDir Dir;
  const TDecodedText::TSpans Cuts[] = {{7, 3}, {64, 16}, {1000, 1}, {}};
  for (const TEncodingCase& Case : EncodingCases()) {
    const std::string Text = Repeated(Case.Text, 40);
    const std::string Bytes = Iconv(Text, Case.Name);
    ASSERT_FALSE(Bytes.empty()) << Case.Name;
    const std::string Name = Dir.Write("text.csv", Bytes);
    for (const TDecodedText::TSpans& Cut : Cuts) {
      for (const int Threads : {1, 4}) {
        SCOPED_TRACE(std::string(Case.Name) + " span " + std::to_string(Cut.Span) + " checkpoint " +
                     std::to_string(Cut.Checkpoint) + " threads " + std::to_string(Threads));
        TOpenFile File;
        File.Open(Name);
        File.SetSource(
            std::make_unique<TDecodedText>(File, EncodingNamed(Case.Name), Threads, Cut));
        ASSERT_EQ(File.Size(), static_cast<int64_t>(Text.size()));
        EXPECT_EQ(File.RawSize(), static_cast<int64_t>(Bytes.size()));
        EXPECT_EQ(File.Mapped(), nullptr);
        for (const size_t Chunk : {size_t{3}, size_t{97}, Text.size() + 10}) {
          std::string Back(Text.size() + 10, '\0');
          size_t Got = 0;
          for (int64_t At = 0; At < File.Size(); At += static_cast<int64_t>(Chunk))
            Got += File.ReadAt(Back.data() + At, Chunk, At);
          Back.resize(Got);
          ASSERT_EQ(Back, Text) << "read " << Chunk << " bytes at a time";
        }
      }
    }
  }
}

TEST(DecodedText, BytesThatAreNoCharacterAreRefusedWithTheirOffset) {
  const TTempDir Dir;
  const struct {
    const char* Encoding;
    std::string Bytes;
    int64_t Offset;
  } Cases[] = {
      {"UTF-16LE",
       std::string("a\0b\0\x00\xDC"
                   "c\0",
                   8),
       4},                                                // a lone second half
      {"UTF-16BE", std::string("\0a\xD8\x00\0b", 6), 2},  // a first half alone
      {"UTF-16LE", std::string("a\0b", 3), 2},            // half a unit at the end
      {"Windows-1252", "abc,\x81\n", 4},                  // no character there
      {"Shift_JIS", "ab,\x82", 3},                        // cut inside a character
  };
  for (const auto& c : Cases) {
    const std::string Name = Dir.Write("bad.csv", c.Bytes);
    for (const TDecodedText::TSpans Cut : {TDecodedText::TSpans{2, 1}, TDecodedText::TSpans{}}) {
      TOpenFile File;
      File.Open(Name);
      EXPECT_EQ(
          testing::MessageOf([&] { TDecodedText Text(File, EncodingNamed(c.Encoding), 3, Cut); }),
          "The file is not valid " + EncodingNamed(c.Encoding).Name +
              " text: the bytes at byte offset " + std::to_string(c.Offset) +
              " are not a character in it")
          << c.Encoding << " span " << Cut.Span;
    }
  }
}

std::string HexOf(std::string_view Bytes) {
  std::string Hex;
  for (const char c : Bytes) {
    constexpr char Digits[] = "0123456789abcdef";
    Hex += Digits[(static_cast<unsigned char>(c) >> 4) & 15];
    Hex += Digits[static_cast<unsigned char>(c) & 15];
    Hex += ' ';
  }
  return Hex;
}

// The UTF-16 decoder takes runs of ASCII sixteen units at a time: on random text of runs of
// every length between other characters and pairs, fed in pieces of every size, it gives what
// iconv gives, and it refuses a lone half of a pair after a run at that half's offset.
TEST(TextDecoder, Utf16RunsDecodeAsIconvDecodesThem) {
  std::mt19937 Random(25);
  const std::string Others[] = {"\xC3\xA9", "\xE6\x9D\xB1", "\xF0\x9F\x98\x80", "\x7F"};
  for (int Round = 0; Round < 40; ++Round) {
    std::string Text;
    while (Text.size() < 3000) {
      const size_t Run = Random() % 70;
      for (size_t i = 0; i < Run; ++i) Text += static_cast<char>(' ' + Random() % 95);
      Text += Others[Random() % std::size(Others)];
    }
    for (const char* Name : {"UTF-16LE", "UTF-16BE"}) {
      const std::string Bytes = Iconv(Text, Name);
      const size_t Piece = 1 + Random() % 200;
      const std::unique_ptr<TTextDecoder> Decoder = MakeDecoder(EncodingNamed(Name));
      const std::unique_ptr<TTextDecoder> Measurer = Decoder->Clone();
      std::string Back(TTextDecoder::MaxOutput(Bytes.size()), '\0');
      std::string Scratch(TTextDecoder::MaxOutput(Piece), '\0');
      size_t Made = 0;
      size_t Measured = 0;
      for (size_t At = 0; At < Bytes.size(); At += Piece) {
        const size_t n = std::min(Piece, Bytes.size() - At);
        const bool Final = At + n == Bytes.size();
        const auto Offset = static_cast<int64_t>(At);
        Made += Decoder->Decode(Bytes.data() + At, n, Back.data() + Made, Final, Offset);
        Measured += Measurer->Measure(Bytes.data() + At, n, Scratch.data(), Final, Offset);
      }
      Back.resize(Made);
      ASSERT_EQ(Back, Text) << Name << " in pieces of " << Piece << ": "
                            << HexOf(Bytes.substr(0, 96));
      EXPECT_EQ(Measured, Text.size()) << Name;
      // A lone second half, past the first sixteen units, in place of a unit that is no half.
      const bool Little = Name[6] == 'L';
      auto UnitAt = [&](size_t At) {
        const auto a = static_cast<unsigned char>(Bytes[At]);
        const auto b = static_cast<unsigned char>(Bytes[At + 1]);
        return Little ? (b << 8 | a) : (a << 8 | b);
      };
      size_t Bad = 2 * (20 + Random() % 1000);
      while ((UnitAt(Bad) & 0xF800) == 0xD800 || (UnitAt(Bad - 2) & 0xFC00) == 0xD800) Bad += 2;
      std::string Broken = Bytes;
      Broken[Bad] = Little ? '\x00' : '\xDC';
      Broken[Bad + 1] = Little ? '\xDC' : '\x00';
      for (const bool Measure : {false, true}) {
        const std::string Message = testing::MessageOf([&] {
          const std::unique_ptr<TTextDecoder> D = MakeDecoder(EncodingNamed(Name));
          std::string Out(TTextDecoder::MaxOutput(Broken.size()), '\0');
          if (Measure)
            D->Measure(Broken.data(), Broken.size(), Out.data(), true, 0);
          else
            D->Decode(Broken.data(), Broken.size(), Out.data(), true, 0);
        });
        EXPECT_NE(Message.find("byte offset " + std::to_string(Bad) + " "), std::string::npos)
            << Name << (Measure ? " measured: " : " decoded: ") << Message;
      }
    }
  }
}

TEST(TextEncoding, NamesAreCheckedAndStatefulEncodingsRefused) {
  EXPECT_EQ(EncodingNamed("utf-16le").Name, "UTF-16LE");
  EXPECT_EQ(EncodingNamed("utf8").Name, "UTF-8");
  EXPECT_EQ(EncodingNamed("cp1252").Sync, TEncodingSync::AnyByte);
  EXPECT_EQ(EncodingNamed("Shift_JIS").Sync, TEncodingSync::AfterLineFeed);
  EXPECT_EQ(EncodingNamed("UTF-16BE").Sync, TEncodingSync::EvenByte);
  EXPECT_EQ(testing::MessageOf([] { EncodingNamed("Klingon-8"); }), "Unknown encoding: Klingon-8");
  EXPECT_EQ(testing::MessageOf([] { EncodingNamed(""); }), "Unknown encoding: ");
  EXPECT_NE(testing::MessageOf([] { EncodingNamed("ISO-2022-JP"); }).find("shift state"),
            std::string::npos);
}

TEST(TextEncoding, AutoChoosesByMarkNulsValidityThenTheDetector) {
  const std::string Ascii = "name,city\nAnn,Paris\nBob,Lyon\n";
  const std::string French = Repeated(
      "nom,ville\nJos\xC3\xA9,Orl\xC3\xA9"
      "ans\n\xC3\x89lise,Besan\xC3\xA7on\nR\xC3\xA9mi,"
      "Li\xC3\xA8ge\n",
      20);
  const std::string Japanese = Repeated(
      "\xE5\x90\x8D\xE5\x89\x8D,\xE9\x83\xBD\xE5\xB8\x82\n\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA"
      "\xE9\x83\x8E,\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD\xE6\xB8\x8B\xE8\xB0\xB7\xE5\x8C\xBA\n"
      "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE4\xB8\x96\xE7\x95\x8C,"
      "\xE5\xA4\xA7\xE9\x98\xAA\n",
      20);
  const struct {
    const char* Case;
    std::string Bytes;
    const char* Encoding;  // null: any guess that decodes the text back
    const char* Why;
  } Cases[] = {
      {"UTF-8 mark", "\xEF\xBB\xBF" + Ascii, "UTF-8", "byte-order mark"},
      {"UTF-16LE mark", "\xFF\xFE" + Iconv(Ascii, "UTF-16LE"), "UTF-16LE", "byte-order mark"},
      {"UTF-16BE mark", "\xFE\xFF" + Iconv(Ascii, "UTF-16BE"), "UTF-16BE", "byte-order mark"},
      {"UTF-16LE NULs", Iconv(Ascii, "UTF-16LE"), "UTF-16LE", "NUL pattern"},
      {"UTF-16BE NULs", Iconv(Ascii, "UTF-16BE"), "UTF-16BE", "NUL pattern"},
      {"ASCII", Ascii, "UTF-8", "valid UTF-8"},
      {"UTF-8", French, "UTF-8", "valid UTF-8"},
      {"Latin", Iconv(French, "ISO-8859-1"), nullptr, "detected"},
      {"Shift_JIS", Iconv(Japanese, "SHIFT_JIS"), "SHIFT_JIS", "detected"},
  };
  for (const auto& c : Cases) {
    std::string Why;
    const TTextEncoding Found = DetectEncoding(c.Bytes, true, Why);
    EXPECT_EQ(Why, c.Why) << c.Case;
    if (c.Encoding != nullptr) {
      EXPECT_EQ(Found.Name, c.Encoding) << c.Case;
    } else {
      // Latin-1, Windows-1252 and ISO-8859-15 agree on these letters: any of them will do.
      ASSERT_FALSE(Found.IsUtf8()) << c.Case;
      EXPECT_EQ(Iconv(French, Found.Name), c.Bytes) << c.Case << " as " << Found.Name;
    }
  }
}

// ASCII is passed by the word: a character of two bytes, a byte that begins none, and one cut off
// at the end are each seen wherever they stand among the words.
TEST(TextEncoding, EveryByteOfTheStartIsLookedAt) {
  const struct {
    const char* Inserted;
    bool AtEnd;      // the inserted bytes end the text
    bool Whole;      // the text is the whole file
    bool ValidUtf8;  // it reads as UTF-8
  } Cases[] = {
      {"\xC3\xA9", false, true, true}, {"\xFF", false, true, false}, {"\xC3(", false, true, false},
      {"\xC3", true, false, true},     {"\xC3", true, true, false},
  };
  for (const auto& c : Cases) {
    for (size_t At = 0; At <= 24; ++At) {
      std::string Bytes(24, 'a');
      Bytes.insert(c.AtEnd ? Bytes.size() : At, c.Inserted);
      if (c.AtEnd) Bytes.erase(0, At);
      std::string Why;
      DetectEncoding(Bytes, c.Whole, Why);
      EXPECT_EQ(Why == "valid UTF-8", c.ValidUtf8) << c.Inserted << " at " << At << ": " << Why;
    }
  }
}

}  // namespace
}  // namespace marlow
