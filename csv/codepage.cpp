#include "csv/codepage.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "csv/exception.h"

namespace marlow {

namespace {

bool Opened(iconv_t Cd) {
  return Cd != reinterpret_cast<iconv_t>(-1);
}
constexpr size_t IconvFailed = static_cast<size_t>(-1);

struct TIconvNames {
  TCodePage CodePage;
  const char* Names[2];  // tried in order; older glibc builds lack CP950 but have BIG5
};

constexpr TIconvNames IconvNames[] = {
    {cp_UTF7, {"UTF-7"}},
    {cp_UTF8, {"UTF-8"}},
    {cp_Latin_US, {"CP437"}},
    {cp_Western_DOS_Lantin1, {"CP850"}},
    {cp_Thai, {"CP874"}},
    {cp_Japanese, {"CP932"}},
    {cp_Simplified_Chinese, {"CP936"}},
    {cp_Korean, {"CP949"}},
    {cp_Traditional_Chinese, {"CP950", "BIG5"}},
    {cp_UTF16, {"UTF-16LE"}},  // the explicit-endian names write and expect no byte order mark
    {cp_UTF16_BE, {"UTF-16BE"}},
    {cp_Central_European_Windows_Latin2, {"CP1250"}},
    {cp_Cyrillic, {"CP1251"}},
    {cp_Western_Windows_Latin1, {"CP1252"}},
    {cp_Greek, {"CP1253"}},
    {cp_Turkish, {"CP1254"}},
    {cp_Hebrew, {"CP1255"}},
    {cp_Arabic, {"CP1256"}},
    {cp_Baltic, {"CP1257"}},
    {cp_Vietnamese, {"CP1258"}},
    {cp_ASCII, {"ASCII"}},
};

const TIconvNames* FindNames(TCodePage CodePage) {
  for (const auto& Entry : IconvNames)
    if (Entry.CodePage == CodePage) return &Entry;
  return nullptr;
}

// Windows' table gives these five bytes of 1252 the C1 controls of the same value; glibc's leaves
// them unassigned. Without them every Á, Í, Ï, Ð and Ý (UTF-8 C3 81, C3 8D, ...) read as 1252 could
// not be repaired.
bool IsWindowsOnly1252(unsigned char Byte) {
  return Byte == 0x81 || Byte == 0x8D || Byte == 0x8F || Byte == 0x90 || Byte == 0x9D;
}

// Length of the well-formed UTF-8 sequence at P, or 0 when the bytes there are not one.
size_t Utf8SequenceLength(const unsigned char* P, size_t Left) {
  const unsigned char Lead = P[0];
  if (Lead < 0x80) return 1;
  size_t Length = 0;
  unsigned char Low = 0x80, High = 0xBF;  // range of the second byte
  if (Lead >= 0xC2 && Lead <= 0xDF) {
    Length = 2;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    Length = 3;
    if (Lead == 0xE0) Low = 0xA0;
    if (Lead == 0xED) High = 0x9F;  // no surrogates
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    Length = 4;
    if (Lead == 0xF0) Low = 0x90;
    if (Lead == 0xF4) High = 0x8F;
  } else {
    return 0;
  }
  if (Left < Length || P[1] < Low || P[1] > High) return 0;
  for (size_t i = 2; i < Length; ++i)
    if (P[i] < 0x80 || P[i] > 0xBF) return 0;
  return Length;
}

// Runs Cd over In into Out; -1 with errno as iconv leaves it. In stays const for the caller.
size_t Iconv(iconv_t Cd, const char*& In, size_t& InLeft, char*& Out, size_t& OutLeft) {
  char* Input = const_cast<char*>(In);
  const size_t Result = iconv(Cd, &Input, &InLeft, &Out, &OutLeft);
  In = Input;
  return Result;
}

// Writes out what a stateful converter (UTF-7) still holds and returns it to its initial state.
bool FlushState(iconv_t Cd, char*& Out, size_t& OutLeft) {
  return iconv(Cd, nullptr, nullptr, &Out, &OutLeft) != IconvFailed || errno != E2BIG;
}

bool IsAscii(std::string_view Text) {
  const char* p = Text.data();
  const char* End = p + Text.size();
  uint64_t High = 0;
  for (; End - p >= 8; p += 8) {
    uint64_t Word;
    std::memcpy(&Word, p, 8);
    High |= Word;
  }
  for (; p < End; ++p) High |= static_cast<unsigned char>(*p);
  return (High & 0x8080808080808080u) == 0;
}

void FlushAppend(iconv_t Cd, std::string& Out) {
  size_t Used = Out.size();
  for (size_t Room = 16;; Room *= 2) {
    Out.resize(Used + Room);
    char* Target = Out.data() + Used;
    size_t TargetLeft = Room;
    const bool Done = FlushState(Cd, Target, TargetLeft);
    Used = static_cast<size_t>(Target - Out.data());
    if (Done) break;
  }
  Out.resize(Used);
}

}  // namespace

TEncoding::TEncoding(TCodePage CodePage, iconv_t Encoder, iconv_t Decoder)
    : FCodePage(CodePage), FEncoder(Encoder), FDecoder(Decoder) {
  // Asked of the tables themselves rather than listed, so that the ASCII shortcut of
  // ConvertedText can never disagree with a full conversion.
  char Ascii[128];
  for (int i = 0; i < 128; ++i) Ascii[i] = static_cast<char>(i);
  const std::string_view All(Ascii, sizeof Ascii);
  std::string Encoded, Decoded;
  Encode(All, Encoded);
  Decode(All, Decoded);
  FAsciiTransparent = Encoded == All && Decoded == All;
}

TEncoding::~TEncoding() {
  iconv_close(FEncoder);
  iconv_close(FDecoder);
}

const char* TEncoding::IconvName(TCodePage CodePage) {
  const TIconvNames* Entry = FindNames(CodePage);
  if (Entry == nullptr) return nullptr;
  for (const char* Name : Entry->Names) {
    if (Name == nullptr) break;
    const iconv_t Probe = iconv_open(Name, "UTF-8");
    if (Opened(Probe)) {
      iconv_close(Probe);
      return Name;
    }
  }
  return nullptr;
}

std::unique_ptr<TEncoding> TEncoding::Create(TCodePage CodePage) {
  const char* Name = IconvName(CodePage);
  if (Name != nullptr) {
    const iconv_t Encoder = iconv_open(Name, "UTF-8");
    const iconv_t Decoder = iconv_open("UTF-8", Name);
    if (Opened(Encoder) && Opened(Decoder))
      return std::unique_ptr<TEncoding>(new TEncoding(CodePage, Encoder, Decoder));
    if (Opened(Encoder)) iconv_close(Encoder);
    if (Opened(Decoder)) iconv_close(Decoder);
  }
  throw Exception("Unsupported code page " + std::to_string(static_cast<uint32_t>(CodePage)));
}

void TEncoding::Reset() const {
  iconv(FEncoder, nullptr, nullptr, nullptr, nullptr);
  iconv(FDecoder, nullptr, nullptr, nullptr, nullptr);
}

TEncoding::TStep TEncoding::EncodeStep(const char*& In, size_t& InLeft, char*& Out,
                                       size_t& OutLeft) const {
  while (InLeft > 0) {
    if (Iconv(FEncoder, In, InLeft, Out, OutLeft) != IconvFailed) return TStep::Done;
    if (errno == E2BIG) return TStep::Full;
    // EILSEQ, or EINVAL for a sequence cut off by the end of the text: the whole input is here.
    const auto* Bytes = reinterpret_cast<const unsigned char*>(In);
    const size_t Length = Utf8SequenceLength(Bytes, InLeft);
    if (FCodePage == cp_Western_Windows_Latin1 && Length == 2 && Bytes[0] == 0xC2 &&
        IsWindowsOnly1252(Bytes[1])) {
      if (OutLeft < 1) return TStep::Full;
      *Out++ = static_cast<char>(Bytes[1]);
      --OutLeft;
    } else {
      // The mark goes through the converter itself, so it comes out in the code page's own form
      // (two bytes in UTF-16) and a shift state (UTF-7) stays consistent.
      const char* Mark = "?";
      size_t MarkLeft = 1;
      if (Iconv(FEncoder, Mark, MarkLeft, Out, OutLeft) == IconvFailed && errno == E2BIG)
        return TStep::Full;
    }
    const size_t Skip = Length > 0 ? Length : 1;
    In += Skip;
    InLeft -= Skip;
  }
  return TStep::Done;
}

TEncoding::TStep TEncoding::DecodeStep(const char*& In, size_t& InLeft, char*& Out, size_t& OutLeft,
                                       bool Final) const {
  while (InLeft > 0) {
    if (Iconv(FDecoder, In, InLeft, Out, OutLeft) != IconvFailed) return TStep::Done;
    if (errno == E2BIG) return TStep::Full;
    if (errno == EINVAL && !Final) return TStep::Incomplete;
    const auto Byte = static_cast<unsigned char>(In[0]);
    size_t Skip = 1;
    if (FCodePage == cp_Western_Windows_Latin1 && IsWindowsOnly1252(Byte)) {
      if (OutLeft < 2) return TStep::Full;
      *Out++ = static_cast<char>(0xC2);
      *Out++ = static_cast<char>(Byte);
      OutLeft -= 2;
    } else {
      if (OutLeft < 3) return TStep::Full;
      std::memcpy(Out, "\xEF\xBF\xBD", 3);
      Out += 3;
      OutLeft -= 3;
      // A bad UTF-16 unit is two bytes; skipping one would misread all that follows.
      if ((FCodePage == cp_UTF16 || FCodePage == cp_UTF16_BE) && InLeft >= 2) Skip = 2;
    }
    In += Skip;
    InLeft -= Skip;
  }
  return TStep::Done;
}

void TEncoding::DecodeAppend(const char*& In, size_t& InLeft, std::string& Out, bool Final) const {
  size_t Used = Out.size();
  // No code page here turns one byte into more than three bytes of UTF-8.
  size_t Room = InLeft * 3 + 8;
  for (;;) {
    Out.resize(Used + Room);
    char* Target = Out.data() + Used;
    size_t TargetLeft = Room;
    const TStep Step = DecodeStep(In, InLeft, Target, TargetLeft, Final);
    Used = static_cast<size_t>(Target - Out.data());
    if (Step != TStep::Full) break;
    Room = InLeft * 3 + Room;
  }
  Out.resize(Used);
}

void TEncoding::Encode(std::string_view Utf8, std::string& Out) const {
  Reset();
  const char* In = Utf8.data();
  size_t InLeft = Utf8.size();
  size_t Used = Out.size();
  size_t Room = InLeft * 2 + 16;
  for (;;) {
    Out.resize(Used + Room);
    char* Target = Out.data() + Used;
    size_t TargetLeft = Room;
    TStep Step = EncodeStep(In, InLeft, Target, TargetLeft);
    if (Step == TStep::Done && !FlushState(FEncoder, Target, TargetLeft)) Step = TStep::Full;
    Used = static_cast<size_t>(Target - Out.data());
    if (Step == TStep::Done) break;
    Room = InLeft * 4 + Room;
  }
  Out.resize(Used);
}

void TEncoding::Decode(std::string_view Bytes, std::string& Out) const {
  Reset();
  const char* In = Bytes.data();
  size_t InLeft = Bytes.size();
  DecodeAppend(In, InLeft, Out, true);
  FlushAppend(FDecoder, Out);
}

std::string ConvertedText(const TCsvDataItem& Item, const TEncoding* Source,
                          const TEncoding* Dest) {
  std::string Result;
  AppendConvertedText(Result, Item, Source, Dest);
  return Result;
}

void AppendConvertedText(std::string& Result, const TCsvDataItem& Item, const TEncoding* Source,
                         const TEncoding* Dest) {
  const std::string_view Raw = RawView(Item);
  // Most repaired fields are mostly plain ASCII, which such code pages leave as it is.
  if (Source == nullptr || Dest == nullptr ||
      (Source->FAsciiTransparent && Dest->FAsciiTransparent && IsAscii(Raw))) {
    Result.append(Raw);
    return;
  }
  Source->Reset();
  Dest->Reset();
  // The text passes through this buffer in the source code page, a chunk at a time; a character
  // cut at a chunk's end waits at its start for the rest.
  char Middle[4096];
  size_t MiddleBytes = 0;
  const char* In = Raw.data();
  size_t InLeft = Raw.size();
  bool Encoded = false;
  while (!Encoded) {
    char* Target = Middle + MiddleBytes;
    size_t TargetLeft = sizeof(Middle) - MiddleBytes;
    const TEncoding::TStep Step = Source->EncodeStep(In, InLeft, Target, TargetLeft);
    Encoded = Step == TEncoding::TStep::Done && FlushState(Source->FEncoder, Target, TargetLeft);
    const char* Pending = Middle;
    size_t PendingBytes = static_cast<size_t>(Target - Middle);
    Dest->DecodeAppend(Pending, PendingBytes, Result, Encoded);
    std::memmove(Middle, Pending, PendingBytes);
    MiddleBytes = PendingBytes;
  }
  FlushAppend(Dest->FDecoder, Result);
}

}  // namespace marlow
