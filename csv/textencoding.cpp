#include "csv/textencoding.h"

#include <iconv.h>
#include <uchardet.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "csv/exception.h"
#include "csv/openfile.h"

namespace marlow {

namespace {

std::string UpperCase(std::string_view Name) {
  std::string Upper;
  for (char c : Name)
    if (c != ' ') Upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return Upper;
}

bool StartsWith(std::string_view Text, std::string_view Prefix) {
  return Text.substr(0, Prefix.size()) == Prefix;
}

// Multi-byte encodings built on ASCII whose later bytes never take the value of LF, so that a
// piece of text may begin after any LF byte.
constexpr std::string_view LineFeedSafe[] = {
    "SHIFT_JIS", "SHIFT-JIS", "SJIS",         "MS_KANJI",       "CP932",  "WINDOWS-31J",
    "GB18030",   "GBK",       "GB2312",       "CP936",          "EUC-CN", "EUCCN",
    "BIG5",      "BIG-5",     "BIG5-HKSCS",   "BIG5HKSCS",      "CP950",  "EUC-JP",
    "EUCJP",     "EUC-KR",    "EUCKR",        "CP949",          "UHC",    "JOHAB",
    "EUC-TW",    "EUCTW",     "EUC-JISX0213", "SHIFT_JISX0213", "CP1361"};

// A converter from Name to UTF-8; (iconv_t)-1 when iconv knows no such encoding.
iconv_t OpenToUtf8(const std::string& Name) {
  return ::iconv_open("UTF-8", Name.c_str());
}

// Whether Name decodes every byte on its own (or refuses it): a single-byte encoding.
bool IsSingleByte(const std::string& Name) {
  const iconv_t Cd = OpenToUtf8(Name);
  if (Cd == reinterpret_cast<iconv_t>(-1)) return false;
  bool Single = true;
  for (int b = 0; b < 256 && Single; ++b) {
    char In = static_cast<char>(b);
    char Out[16];
    char* InPtr = &In;
    size_t InLeft = 1;
    char* OutPtr = Out;
    size_t OutLeft = sizeof Out;
    ::iconv(Cd, nullptr, nullptr, nullptr, nullptr);
    if (::iconv(Cd, &InPtr, &InLeft, &OutPtr, &OutLeft) == static_cast<size_t>(-1) &&
        errno == EINVAL)
      Single = false;  // the byte begins a longer character
  }
  ::iconv_close(Cd);
  return Single;
}

// Whether Bytes are valid UTF-8; with Whole false a character cut off at the end is allowed.
bool ValidUtf8(std::string_view Bytes, bool Whole) {
  const auto* p = reinterpret_cast<const unsigned char*>(Bytes.data());
  const auto* const End = p + Bytes.size();
  while (p < End) {
    // Text is mostly ASCII: passed eight bytes at a time while none of them has its high bit.
    for (uint64_t Word; End - p >= 8; p += 8) {
      std::memcpy(&Word, p, sizeof Word);
      if ((Word & 0x8080808080808080u) != 0) break;
    }
    if (p == End) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int Length = 0;
    unsigned char Low = 0x80;
    unsigned char High = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      Length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      Length = 3;
      if (c == 0xE0) Low = 0xA0;
      if (c == 0xED) High = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      Length = 4;
      if (c == 0xF0) Low = 0x90;
      if (c == 0xF4) High = 0x8F;
    } else {
      return false;
    }
    for (int i = 1; i < Length; ++i) {
      if (p + i >= End) return !Whole;
      const unsigned char t = p[i];
      if (t < (i == 1 ? Low : 0x80) || t > (i == 1 ? High : 0xBF)) return false;
    }
    p += Length;
  }
  return true;
}

// The pieces every decoder shares: a character cut off at the end of one piece is kept and
// finished with the first bytes of the next.
class TCarryingDecoder : public TTextDecoder {
 public:
  explicit TCarryingDecoder(std::string Name) : FName(std::move(Name)) {}

  size_t Decode(const char* In, size_t Count, char* Out, bool Final, int64_t Offset) override {
    char* o = Out;
    if (FCarryLength > 0) {
      // The carry is short (a few bytes): finish it with a few more.
      const size_t Old = FCarryLength;
      const size_t Take = std::min(Count, FCarry.size() - Old);
      std::memcpy(FCarry.data() + Old, In, Take);
      const char* Done = DecodeSome(FCarry.data(), FCarry.data() + Old + Take, o, FCarryOffset);
      const auto Used = static_cast<size_t>(Done - FCarry.data());
      if (Used <= Old) {
        if (Take == Count && !Final) {
          FCarryLength = Old + Take;
          return static_cast<size_t>(o - Out);
        }
        RaiseInvalidText(FName, FCarryOffset + static_cast<int64_t>(Used));
      }
      FCarryLength = 0;
      In += Used - Old;
      Count -= Used - Old;
      Offset += static_cast<int64_t>(Used - Old);
    }
    const char* Done = DecodeSome(In, In + Count, o, Offset);
    const auto Left = static_cast<size_t>(In + Count - Done);
    if (Left > 0) {
      if (Final || Left >= FCarry.size()) RaiseInvalidText(FName, Offset + (Done - In));
      std::memcpy(FCarry.data(), Done, Left);
      FCarryLength = Left;
      FCarryOffset = Offset + (Done - In);
    }
    return static_cast<size_t>(o - Out);
  }
  void Reset() override { FCarryLength = 0; }
  bool Pending() const override { return FCarryLength > 0; }

 protected:
  // Decodes the whole characters of In..End into Out, advancing it; returns where the first
  // character that does not end before End begins. Raises for bytes that are no character.
  virtual const char* DecodeSome(const char* In, const char* End, char*& Out, int64_t Offset) = 0;
  const std::string& Name() const { return FName; }
  TCarryingDecoder(const TCarryingDecoder&) = default;

 private:
  std::string FName;
  std::array<char, 16> FCarry{};
  size_t FCarryLength = 0;
  int64_t FCarryOffset = 0;
};

void PutCodePoint(char*& Out, uint32_t c) {
  if (c < 0x80) {
    *Out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *Out++ = static_cast<char>(0xC0 | (c >> 6));
    *Out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *Out++ = static_cast<char>(0xE0 | (c >> 12));
    *Out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *Out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *Out++ = static_cast<char>(0xF0 | (c >> 18));
    *Out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *Out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *Out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
}

// How many UTF-16 units at p (of e - p bytes) are ASCII, taken sixteen at a time, and with Out
// their bytes written there: most of a CSV file's text is, and the rest goes a unit at a time.
template <bool BigEndian>
size_t AsciiUnits(const unsigned char* p, const unsigned char* e, char* Out) {
  size_t n = 0;
#if defined(__SSE2__)
  const __m128i High = _mm_set1_epi16(static_cast<short>(BigEndian ? 0x80FF : 0xFF80));
  const __m128i Zero = _mm_setzero_si128();
  while (e - p >= 32) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i Above = _mm_and_si128(_mm_or_si128(a, b), High);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(Above, Zero)) != 0xFFFF) break;
    if (Out != nullptr) {
      if (BigEndian) {
        a = _mm_srli_epi16(a, 8);
        b = _mm_srli_epi16(b, 8);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + n), _mm_packus_epi16(a, b));
    }
    n += 16;
    p += 32;
  }
#else
  static_cast<void>(p);
  static_cast<void>(e);
  static_cast<void>(Out);
#endif
  return n;
}

// UTF-16 by hand: iconv takes several times as long, and this is the encoding files other than
// UTF-8 most often come in.
template <bool BigEndian>
class TUtf16Decoder final : public TCarryingDecoder {
 public:
  using TCarryingDecoder::TCarryingDecoder;
  std::unique_ptr<TTextDecoder> Clone() const override {
    return std::make_unique<TUtf16Decoder>(Name());
  }
  // Counts what each unit becomes without writing it: the pass at open needs only lengths.
  size_t Measure(const char* In, size_t Count, char* Scratch, bool Final, int64_t Offset) override {
    if (Pending()) return Decode(In, Count, Scratch, Final, Offset);
    const auto* const Begin = reinterpret_cast<const unsigned char*>(In);
    const auto* p = Begin;
    const auto* const e = Begin + (Count & ~size_t{1});
    size_t n = 0;
    while (p < e) {
      if (const size_t Ascii = AsciiUnits<BigEndian>(p, e, nullptr); Ascii > 0) {
        n += Ascii;
        p += 2 * Ascii;
        continue;
      }
      if (e - p >= 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        if ((v & (BigEndian ? 0x80FF80FF80FF80FFull : 0xFF80FF80FF80FF80ull)) == 0) {
          n += 4;
          p += 8;
          continue;
        }
      }
      const uint32_t u = Unit(p);
      if (u < 0xD800 || u > 0xDFFF) {
        n += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        p += 2;
        continue;
      }
      if (u >= 0xDC00) RaiseInvalidText(Name(), Offset + (p - Begin));
      if (e - p < 4) break;
      const uint32_t Low = Unit(p + 2);
      if (Low < 0xDC00 || Low > 0xDFFF) RaiseInvalidText(Name(), Offset + (p - Begin));
      n += 4;
      p += 4;
    }
    // An odd byte or half a pair at the end is Decode's to keep for the next piece.
    const auto Used = static_cast<size_t>(p - Begin);
    if (Used < Count || Final)
      n += Decode(In + Used, Count - Used, Scratch, Final, Offset + static_cast<int64_t>(Used));
    return n;
  }

 protected:
  static uint32_t Unit(const unsigned char* p) {
    return BigEndian ? (uint32_t{p[0]} << 8 | p[1]) : (uint32_t{p[1]} << 8 | p[0]);
  }
  const char* DecodeSome(const char* In, const char* End, char*& Out, int64_t Offset) override {
    const auto* p = reinterpret_cast<const unsigned char*>(In);
    const auto* const e = reinterpret_cast<const unsigned char*>(End);
    char* o = Out;
    while (e - p >= 2) {
      if (const size_t Ascii = AsciiUnits<BigEndian>(p, e, o); Ascii > 0) {
        o += Ascii;
        p += 2 * Ascii;
        continue;
      }
      // Four ASCII characters at once, the common case of a CSV file's text.
      if (e - p >= 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        const uint64_t Mask = BigEndian ? 0x80FF80FF80FF80FFull : 0xFF80FF80FF80FF80ull;
        if ((v & Mask) == 0) {
          const int s = BigEndian ? 8 : 0;
          o[0] = static_cast<char>(v >> s);
          o[1] = static_cast<char>(v >> (s + 16));
          o[2] = static_cast<char>(v >> (s + 32));
          o[3] = static_cast<char>(v >> (s + 48));
          o += 4;
          p += 8;
          continue;
        }
      }
      const uint32_t u = Unit(p);
      if (u < 0xD800 || u > 0xDFFF) {
        PutCodePoint(o, u);
        p += 2;
        continue;
      }
      if (u >= 0xDC00)
        RaiseInvalidText(Name(), Offset + (p - reinterpret_cast<const unsigned char*>(In)));
      if (e - p < 4) break;  // the pair ends in the next piece
      const uint32_t Low = Unit(p + 2);
      if (Low < 0xDC00 || Low > 0xDFFF)
        RaiseInvalidText(Name(), Offset + (p - reinterpret_cast<const unsigned char*>(In)));
      PutCodePoint(o, 0x10000 + ((u - 0xD800) << 10) + (Low - 0xDC00));
      p += 4;
    }
    Out = o;
    return reinterpret_cast<const char*>(p);
  }
};

// A single-byte encoding through a table made once from iconv: a byte at a time, no call.
class TTableDecoder final : public TCarryingDecoder {
 public:
  explicit TTableDecoder(const std::string& Encoding) : TCarryingDecoder(Encoding) {
    const iconv_t Cd = OpenToUtf8(Encoding);
    for (int b = 0; b < 256; ++b) {
      char In = static_cast<char>(b);
      char* InPtr = &In;
      size_t InLeft = 1;
      char* OutPtr = FTable[static_cast<size_t>(b)].Bytes;
      size_t OutLeft = 4;
      ::iconv(Cd, nullptr, nullptr, nullptr, nullptr);
      if (::iconv(Cd, &InPtr, &InLeft, &OutPtr, &OutLeft) != static_cast<size_t>(-1))
        FTable[static_cast<size_t>(b)].Length = static_cast<uint8_t>(4 - OutLeft);
    }
    ::iconv_close(Cd);
  }
  std::unique_ptr<TTextDecoder> Clone() const override {
    auto Copy = std::make_unique<TTableDecoder>(*this);
    Copy->Reset();
    return Copy;
  }
  size_t Measure(const char* In, size_t Count, char*, bool, int64_t Offset) override {
    size_t n = 0;
    for (size_t i = 0; i < Count; ++i) {
      const uint8_t Length = FTable[static_cast<unsigned char>(In[i])].Length;
      if (Length == 0) RaiseInvalidText(Name(), Offset + static_cast<int64_t>(i));
      n += Length;
    }
    return n;
  }

 protected:
  const char* DecodeSome(const char* In, const char* End, char*& Out, int64_t Offset) override {
    char* o = Out;
    for (const char* p = In; p < End; ++p) {
      const TEntry& E = FTable[static_cast<unsigned char>(*p)];
      if (E.Length == 0) RaiseInvalidText(Name(), Offset + (p - In));
      std::memcpy(o, E.Bytes, 4);  // Out has room past the text it takes
      o += E.Length;
    }
    Out = o;
    return End;
  }

 private:
  struct TEntry {
    char Bytes[4] = {};
    uint8_t Length = 0;  // 0: the byte is no character
  };
  std::array<TEntry, 256> FTable{};
};

class TIconvDecoder final : public TCarryingDecoder {
 public:
  explicit TIconvDecoder(const std::string& Encoding)
      : TCarryingDecoder(Encoding), FCd(OpenToUtf8(Encoding)) {}
  ~TIconvDecoder() override { ::iconv_close(FCd); }
  TIconvDecoder(const TIconvDecoder&) = delete;
  TIconvDecoder& operator=(const TIconvDecoder&) = delete;
  std::unique_ptr<TTextDecoder> Clone() const override {
    return std::make_unique<TIconvDecoder>(Name());
  }

 protected:
  const char* DecodeSome(const char* In, const char* End, char*& Out, int64_t Offset) override {
    char* InPtr = const_cast<char*>(In);
    size_t InLeft = static_cast<size_t>(End - In);
    // Out has room for TTextDecoder::MaxOutput of the input, which no character outgrows.
    size_t OutLeft = MaxOutput(InLeft);
    while (InLeft > 0) {
      if (::iconv(FCd, &InPtr, &InLeft, &Out, &OutLeft) != static_cast<size_t>(-1)) break;
      if (errno == EINVAL) break;  // a character that ends in the next piece
      RaiseInvalidText(Name(), Offset + (InPtr - In));
    }
    return InPtr;
  }

 private:
  iconv_t FCd;
};

}  // namespace

void RaiseInvalidText(const std::string& Encoding, int64_t Offset) {
  throw Exception(FormatMessage(
      "The file is not valid %s text: the bytes at byte offset %s are not a character in it",
      {Encoding, std::to_string(Offset)}));
}

TTextEncoding EncodingNamed(std::string_view Given) {
  std::string Name = UpperCase(Given);
  if (Name == "UTF8") Name = "UTF-8";
  if (Name == "UTF16LE" || Name == "UTF-16") Name = "UTF-16LE";
  if (Name == "UTF16BE") Name = "UTF-16BE";
  if (Name == "UTF32LE" || Name == "UTF-32") Name = "UTF-32LE";
  if (Name == "UTF32BE") Name = "UTF-32BE";
  if (Name == "UTF-8") return TTextEncoding{Name, TEncodingSync::AnyByte};
  const iconv_t Cd = Name.empty() ? reinterpret_cast<iconv_t>(-1) : OpenToUtf8(Name);
  if (Cd == reinterpret_cast<iconv_t>(-1))
    throw Exception(FormatMessage("Unknown encoding: %s", {std::string(Given)}));
  ::iconv_close(Cd);
  if (StartsWith(Name, "ISO-2022") || StartsWith(Name, "ISO2022") ||
      StartsWith(Name, "CSISO2022") || StartsWith(Name, "UTF-7") || StartsWith(Name, "UTF7") ||
      StartsWith(Name, "HZ")) {
    throw Exception(FormatMessage(
        "The encoding %s keeps a shift state from one character to the next, so no page of a "
        "file can be read without all before it: convert the file with iconv -f %s -t UTF-8",
        {Name, Name}));
  }
  if (Name == "UTF-16LE" || Name == "UTF-16BE" || StartsWith(Name, "UCS-2") ||
      StartsWith(Name, "UNICODELITTLE") || StartsWith(Name, "UNICODEBIG"))
    return TTextEncoding{Name, TEncodingSync::EvenByte};
  if (StartsWith(Name, "UTF-32") || StartsWith(Name, "UCS-4") || StartsWith(Name, "UTF32"))
    return TTextEncoding{Name, TEncodingSync::FourthByte};
  if (IsSingleByte(Name)) return TTextEncoding{Name, TEncodingSync::AnyByte};
  if (std::find(std::begin(LineFeedSafe), std::end(LineFeedSafe), Name) != std::end(LineFeedSafe))
    return TTextEncoding{Name, TEncodingSync::AfterLineFeed};
  return TTextEncoding{Name, TEncodingSync::None};
}

TTextEncoding DetectEncoding(std::string_view Start, bool Whole, std::string& Why) {
  auto Begins = [&](std::string_view Mark) { return StartsWith(Start, Mark); };
  Why = "byte-order mark";
  if (Begins("\xEF\xBB\xBF")) return EncodingNamed("UTF-8");
  if (Begins(std::string_view("\xFF\xFE\0\0", 4))) return EncodingNamed("UTF-32LE");
  if (Begins(std::string_view("\0\0\xFE\xFF", 4))) return EncodingNamed("UTF-32BE");
  if (Begins("\xFF\xFE")) return EncodingNamed("UTF-16LE");
  if (Begins("\xFE\xFF")) return EncodingNamed("UTF-16BE");
  // UTF-16 without a mark: the first lines' ASCII characters each pair with a NUL.
  const size_t Pairs = std::min<size_t>(Start.size(), 4096) / 2;
  size_t NulFirst = 0;
  size_t NulSecond = 0;
  for (size_t i = 0; i < Pairs; ++i) {
    const bool a = Start[2 * i] == '\0';
    const bool b = Start[2 * i + 1] == '\0';
    NulFirst += a && !b;
    NulSecond += b && !a;
  }
  Why = "NUL pattern";
  if (Pairs >= 2 && NulSecond * 2 >= Pairs && NulFirst * 8 < NulSecond)
    return EncodingNamed("UTF-16LE");
  if (Pairs >= 2 && NulFirst * 2 >= Pairs && NulSecond * 8 < NulFirst)
    return EncodingNamed("UTF-16BE");
  Why = "valid UTF-8";
  if (ValidUtf8(Start, Whole)) return EncodingNamed("UTF-8");
  std::string Guess;
  if (uchardet_t Detector = uchardet_new()) {
    if (uchardet_handle_data(Detector, Start.data(), Start.size()) == 0) {
      uchardet_data_end(Detector);
      if (const char* Charset = uchardet_get_charset(Detector)) Guess = Charset;
    }
    uchardet_delete(Detector);
  }
  if (!Guess.empty() && UpperCase(Guess) != "ASCII") {
    try {
      TTextEncoding Found = EncodingNamed(Guess);
      Why = "detected";
      return Found;
    } catch (const Exception&) {
      // A guess iconv cannot decode: the bytes are read as they stand, as without a guess.
    }
  }
  Why = "not UTF-8, no encoding detected: bytes as they are";
  return EncodingNamed("UTF-8");
}

TTextEncoding DetectEncoding(const TOpenFile& File, std::string& Why) {
  // The first pages: enough text for a detector's statistics, read in a few milliseconds, into
  // memory that is not cleared first, as a string's would be.
  const auto Wanted = static_cast<size_t>(std::min<int64_t>(File.Size(), int64_t{1} << 20));
  const std::unique_ptr<char[]> Bytes(new char[Wanted + 1]);
  const std::string_view Start(Bytes.get(), File.ReadAt(Bytes.get(), Wanted, 0));
  return DetectEncoding(Start, static_cast<int64_t>(Start.size()) >= File.Size(), Why);
}

std::unique_ptr<TTextDecoder> MakeDecoder(const TTextEncoding& Encoding) {
  if (Encoding.Name == "UTF-16LE") return std::make_unique<TUtf16Decoder<false>>(Encoding.Name);
  if (Encoding.Name == "UTF-16BE") return std::make_unique<TUtf16Decoder<true>>(Encoding.Name);
  if (Encoding.Sync == TEncodingSync::AnyByte)
    return std::make_unique<TTableDecoder>(Encoding.Name);
  return std::make_unique<TIconvDecoder>(Encoding.Name);
}

size_t NextSyncPoint(const TTextEncoding& Encoding, const char* Bytes, size_t Count, size_t Offset,
                     int64_t Base) {
  switch (Encoding.Sync) {
    case TEncodingSync::AnyByte:
      return std::min(Offset, Count);
    case TEncodingSync::EvenByte:
      for (size_t p = Offset + static_cast<size_t>((Base + static_cast<int64_t>(Offset)) & 1);
           p + 1 < Count; p += 2) {
        const auto Hi =
            static_cast<unsigned char>(Encoding.Name == "UTF-16BE" ? Bytes[p] : Bytes[p + 1]);
        if (Hi < 0xDC || Hi > 0xDF) return p;  // not the second half of a pair
      }
      return Count;
    case TEncodingSync::FourthByte: {
      const auto Into = static_cast<size_t>((Base + static_cast<int64_t>(Offset)) & 3);
      const size_t p = Offset + (Into == 0 ? 0 : 4 - Into);
      return std::min(p, Count);
    }
    case TEncodingSync::AfterLineFeed: {
      if (Offset == 0 && Base == 0) return 0;
      const size_t From = Offset == 0 ? 0 : Offset - 1;
      const void* Lf = From < Count ? std::memchr(Bytes + From, '\n', Count - From) : nullptr;
      return Lf == nullptr ? Count : static_cast<size_t>(static_cast<const char*>(Lf) - Bytes) + 1;
    }
    case TEncodingSync::None:
      return Offset == 0 && Base == 0 ? 0 : Count;
  }
  return Count;
}

}  // namespace marlow
