#include "engine/finder.h"

#include <utf8proc.h>

#include <cstring>

#include "expression/syntax.h"

namespace marlow {

namespace {

char FoldAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds the character that begins at Text[0] into Out; answers the bytes it took (at least 1).
size_t FoldCharacter(std::string_view Text, std::string& Out) {
  utf8proc_int32_t Code = 0;
  const utf8proc_ssize_t Length =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(Text.data()),
                       static_cast<utf8proc_ssize_t>(Text.size()), &Code);
  if (Length <= 0) {
    Out += Text[0];
    return 1;
  }
  // Full folding maps one character to at most three.
  utf8proc_int32_t Folded[4];
  int BoundClass = 0;
  const utf8proc_ssize_t Count =
      utf8proc_decompose_char(Code, Folded, 4, UTF8PROC_CASEFOLD, &BoundClass);
  if (Count <= 0 || Count > 4) {
    Out.append(Text.data(), static_cast<size_t>(Length));
    return static_cast<size_t>(Length);
  }
  for (utf8proc_ssize_t i = 0; i < Count; ++i) {
    utf8proc_uint8_t Bytes[4];
    const utf8proc_ssize_t Written = utf8proc_encode_char(Folded[i], Bytes);
    Out.append(reinterpret_cast<const char*>(Bytes), static_cast<size_t>(Written));
  }
  return static_cast<size_t>(Length);
}

// The folds of the two-byte characters (U+0080 to U+07FF: Latin, Greek, Cyrillic, Hebrew, ...),
// asked of utf8proc once, the first time a text needs one: text in those scripts then folds
// without a call into the library per character.
class TTwoByteFolds {
 public:
  TTwoByteFolds() {
    for (utf8proc_int32_t Code = 0x80; Code < 0x800; ++Code) {
      const char Bytes[2] = {static_cast<char>(0xC0 | (Code >> 6)),
                             static_cast<char>(0x80 | (Code & 0x3F))};
      std::string Folded;
      FoldCharacter(std::string_view(Bytes, 2), Folded);
      TFold& Fold = FFolds[static_cast<size_t>(Code - 0x80)];
      // A fold too long to keep (none in Unicode 15) is asked of the library each time.
      if (Folded.size() > sizeof(Fold.Bytes)) continue;
      Fold.Length = static_cast<uint8_t>(Folded.size());
      std::memcpy(Fold.Bytes, Folded.data(), Fold.Length);
    }
  }
  // Appends the fold of the character whose two bytes are Lead, Trail (valid UTF-8).
  void Append(unsigned char Lead, unsigned char Trail, std::string& Out) const {
    const TFold& Fold = FFolds[static_cast<size_t>((((Lead & 0x1F) << 6) | (Trail & 0x3F)) - 0x80)];
    if (Fold.Length == 0) {
      const char Bytes[2] = {static_cast<char>(Lead), static_cast<char>(Trail)};
      FoldCharacter(std::string_view(Bytes, 2), Out);
      return;
    }
    Out.append(Fold.Bytes, Fold.Length);
  }

 private:
  struct TFold {
    char Bytes[7];  // full folding gives at most three characters: here at most six bytes
    uint8_t Length = 0;
  };
  TFold FFolds[0x800 - 0x80];
};

const TTwoByteFolds& TwoByteFolds() {
  static const TTwoByteFolds Folds;
  return Folds;
}

constexpr uint64_t EveryByte(uint8_t Byte) {
  return 0x0101010101010101ull * Byte;
}

// Eight ASCII bytes with A to Z lowered at once: a byte's high bit is set by the first sum when
// it is at least 'A', by the second when it is above 'Z'.
uint64_t FoldAsciiWord(uint64_t Word) {
  const uint64_t AtLeastA = Word + EveryByte(0x80 - 'A');
  const uint64_t AboveZ = Word + EveryByte(0x7f - 'Z');
  const uint64_t Upper = AtLeastA & ~AboveZ & EveryByte(0x80);
  return Word | (Upper >> 2);
}

}  // namespace

void AppendFolded(std::string_view Text, std::string& Out) {
  const size_t Base = Out.size();
  Out.resize(Base + Text.size());
  size_t At = 0;
  // Most text is ASCII: eight bytes at a time until the first that is not.
  for (; At + 8 <= Text.size(); At += 8) {
    uint64_t Word;
    std::memcpy(&Word, Text.data() + At, 8);
    if (Word & EveryByte(0x80)) break;
    Word = FoldAsciiWord(Word);
    std::memcpy(Out.data() + Base + At, &Word, 8);
  }
  for (; At < Text.size() && static_cast<unsigned char>(Text[At]) < 0x80; ++At)
    Out[Base + At] = FoldAscii(Text[At]);
  Out.resize(Base + At);
  if (At == Text.size()) return;
  const TTwoByteFolds& TwoByte = TwoByteFolds();
  while (At < Text.size()) {
    const unsigned char c = static_cast<unsigned char>(Text[At]);
    if (c < 0x80) {
      Out += FoldAscii(static_cast<char>(c));
      ++At;
    } else if (c >= 0xC2 && c <= 0xDF && At + 1 < Text.size() &&
               (static_cast<unsigned char>(Text[At + 1]) & 0xC0) == 0x80) {
      TwoByte.Append(c, static_cast<unsigned char>(Text[At + 1]), Out);
      At += 2;
    } else {
      At += FoldCharacter(Text.substr(At), Out);
    }
  }
}

void AppendFoldedReference(std::string_view Text, std::string& Out) {
  for (size_t At = 0; At < Text.size();) At += FoldCharacter(Text.substr(At), Out);
}

TCellMatcher::TCellMatcher(const TFindOptions& Options)
    : FNeedle(Options.Text), FFold(Options.IgnoreCase) {
  if (FFold) {
    FNeedle.clear();
    AppendFolded(Options.Text, FNeedle);
  }
}

bool TCellMatcher::Matches(std::string_view Text) {
  if (!FFold) return Text.size() >= FNeedle.size() && ContainsBytes(Text, FNeedle);
  // A fold may be shorter or longer than its text ("ẞ" is three bytes, "ss" two), so the
  // lengths say nothing before folding.
  FScratch.clear();
  AppendFolded(Text, FScratch);
  return ContainsBytes(FScratch, FNeedle);
}

}  // namespace marlow
