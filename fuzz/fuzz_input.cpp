// Files as they arrive, on random bytes: text in another encoding read through the decoding
// source (spans and checkpoints of random sizes, several threads) must be the text one pass of a
// decoder gives, refused at the same offset when it is no text; gzip and zstd data must inflate
// to what was compressed, member by member and frame by frame, and random compressed-looking
// bytes must fail with a message, never crash or grow without bound.

#include <zlib.h>
#include <zstd.h>

#include <memory>
#include <string>
#include <vector>

#include "csv/bytesource.h"
#include "csv/decompress.h"
#include "csv/exception.h"
#include "csv/openfile.h"
#include "csv/textencoding.h"
#include "csv/zstdframes.h"
#include "fuzzsupport.h"

using namespace marlow;
using namespace marlow::fuzz;

namespace {

constexpr const char* Encodings[] = {"UTF-16LE",   "UTF-16BE",     "UTF-32LE",  "WINDOWS-1252",
                                     "ISO-8859-1", "WINDOWS-1251", "SHIFT_JIS", "GB18030",
                                     "EUC-KR",     "BIG5"};

// The text of Bytes by one decoder in one pass, or the message that refuses it.
std::string DecodeOnce(const TTextEncoding& Encoding, std::string_view Bytes, std::string& Error) {
  std::string Text(TTextDecoder::MaxOutput(Bytes.size()), '\0');
  try {
    Text.resize(MakeDecoder(Encoding)->Decode(Bytes.data(), Bytes.size(), Text.data(), true, 0));
  } catch (const Exception& e) {
    Error = e.Message();
    return {};
  }
  return Text;
}

void CheckDecoding(TInput& In) {
  const TTextEncoding Encoding = EncodingNamed(Encodings[In.Byte() % std::size(Encodings)]);
  const TDecodedText::TSpans Cuts{1 + In.Byte() % 64, 1 + In.Byte() % 32};
  const int Threads = 1 + In.Byte() % 4;
  const std::string_view Bytes = In.Rest();
  std::string Expected;
  const std::string Text = DecodeOnce(Encoding, Bytes, Expected);
  static TMemFile File;
  File.Write(Bytes);
  TOpenFile Open;
  Open.Open(File.Name());
  std::string Got;
  try {
    Open.SetSource(std::make_unique<TDecodedText>(Open, Encoding, Threads, Cuts));
  } catch (const Exception& e) {
    Got = e.Message();
  }
  Check(Got == Expected, "the decoding source refuses as one pass does: " + Got + " | " + Expected);
  if (!Expected.empty()) return;
  Check(Open.Size() == static_cast<int64_t>(Text.size()), "the text's length");
  // Reads of every size at every place give the one pass's text.
  std::string Back(Text.size() + 8, '\0');
  for (size_t Step : {size_t{1}, size_t{3}, size_t{64}, Text.size() + 1}) {
    size_t Done = 0;
    for (size_t At = 0; At < Text.size(); At += Step)
      Done += Open.ReadAt(Back.data() + At, Step, static_cast<int64_t>(At));
    Check(Done == Text.size() && Back.compare(0, Text.size(), Text) == 0,
          "a read through checkpoints gives the text");
  }
}

// Data compressed in Pieces members or frames, one after another.
std::string Compress(std::string_view Data, bool Zstd, int Pieces) {
  std::string Out;
  const size_t Each = Data.size() / static_cast<size_t>(Pieces) + 1;
  for (size_t At = 0; At < Data.size() || (At == 0 && Out.empty()); At += Each) {
    const std::string_view Part = Data.substr(At, Each);
    if (Zstd) {
      std::string Frame(ZSTD_compressBound(Part.size()), '\0');
      Frame.resize(ZSTD_compress(Frame.data(), Frame.size(), Part.data(), Part.size(), 1));
      Out += Frame;
    } else {
      z_stream Z{};
      deflateInit2(&Z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
      std::string Member(deflateBound(&Z, Part.size()) + 32, '\0');
      Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Part.data()));
      Z.avail_in = static_cast<uInt>(Part.size());
      Z.next_out = reinterpret_cast<Bytef*>(Member.data());
      Z.avail_out = static_cast<uInt>(Member.size());
      deflate(&Z, Z_FINISH);
      Member.resize(Member.size() - Z.avail_out);
      deflateEnd(&Z);
      Out += Member;
    }
    if (Data.empty()) break;
  }
  return Out;
}

// Everything Bytes inflates to, at most Limit bytes, or the message that refuses it.
std::string Inflate(std::string_view Bytes, size_t Limit, std::string& Error) {
  static TMemFile File;
  File.Write(Bytes);
  TOpenFile Open;
  Open.Open(File.Name());
  Open.ReadAsStream();
  std::string Out;
  try {
    const std::unique_ptr<TDecompressor> D =
        TDecompressor::Make(CompressionOf(Bytes), Open, std::string());
    if (D == nullptr) return std::string(Bytes);
    char Chunk[4096];
    while (Out.size() < Limit) {
      const size_t n = D->Read(Chunk, 1 + Out.size() % sizeof Chunk);
      if (n == 0) break;
      Out.append(Chunk, n);
    }
  } catch (const Exception& e) {
    Error = e.Message();
  }
  return Out;
}

void CheckDecompression(TInput& In) {
  const bool Zstd = (In.Byte() & 1) != 0;
  const int Pieces = 1 + In.Byte() % 4;
  const bool Raw = (In.Byte() & 3) == 0;
  const std::string_view Data = In.Rest();
  std::string Error;
  if (Raw) {
    // Bytes that begin like compressed data: they inflate to a bounded amount or are refused.
    const std::string Bytes =
        std::string(Zstd ? "\x28\xB5\x2F\xFD" : "\x1F\x8B\x08") + std::string(Data);
    Inflate(Bytes, size_t{64} << 20, Error);
    Check(Error.empty() || Error.rfind("The compressed file ", 0) == 0, "the message: " + Error);
    return;
  }
  const std::string Packed = Compress(Data, Zstd, Pieces);
  const std::string Back = Inflate(Packed, Data.size() + 1, Error);
  Check(Error.empty() && Back == Data, "the members or frames inflate to the data: " + Error);
  // Cut short anywhere after its magic bytes, it fails after the bytes before the cut.
  if (Packed.size() > 4) {
    const size_t Cut = 4 + In.Word() % (Packed.size() - 4);
    Error.clear();
    const std::string Part =
        Inflate(std::string_view(Packed).substr(0, Cut), Data.size() + 1, Error);
    Check(Data.compare(0, Part.size(), Part) == 0, "what is read before a cut is the data");
    Check(!Error.empty() || Part.size() <= Data.size(), "a cut file is not longer than the data");
  }
}

// Data cut into zstd frames of random lengths, each with or without its size and after a
// skippable frame or not, read through the frame table at random offsets and lengths on the
// thread that reads: the data itself. Cut short anywhere, or with a byte changed, the reads give
// a bounded amount and stop on a message, and a cut gives only data.
void CheckFrames(TInput& In) {
  const int Frames = 1 + In.Byte() % 6;
  const uint8_t Flags = In.Byte();
  const uint8_t Damage = In.Byte();
  const size_t Cut = In.Word();
  const std::string_view Data = In.Rest();
  std::string Packed;
  size_t At = 0;
  for (int f = 0; f < Frames; ++f) {
    const size_t Length = f + 1 == Frames ? Data.size() - At : (Data.size() - At) * (Flags % 7) / 8;
    const std::string_view Part = Data.substr(At, Length);
    At += Length;
    if ((Flags >> (f % 8) & 1) != 0) Packed += std::string("\x50\x2A\x4D\x18\x01\0\0\0s", 9);
    ZSTD_CCtx* C = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(C, ZSTD_c_contentSizeFlag, (Flags >> 6 & 1) != 0 ? 0 : 1);
    ZSTD_CCtx_setParameter(C, ZSTD_c_checksumFlag, (Flags >> 7) & 1);
    std::string Frame(ZSTD_compressBound(Part.size()), '\0');
    Frame.resize(ZSTD_compress2(C, Frame.data(), Frame.size(), Part.data(), Part.size()));
    ZSTD_freeCCtx(C);
    Packed += Frame;
  }
  const int Kind = Damage % 3;  // whole, cut short, a byte changed
  if (Kind == 1) Packed.resize(Cut % (Packed.size() + 1));
  if (Kind == 2 && !Packed.empty()) Packed[Cut % Packed.size()] ^= static_cast<char>(1 + Damage);
  static TMemFile File;
  File.Write(Packed);
  TOpenFile Open;
  Open.Open(File.Name());
  std::string Back;
  std::string Error;
  try {
    Open.SetSource(std::make_unique<TZstdFrames>(Open, 1 + Damage % 3));
    char Chunk[5000];
    const size_t Step = 1 + Cut % sizeof Chunk;
    while (Back.size() <= Data.size() + (size_t{1} << 20)) {
      const size_t n = Open.ReadAt(Chunk, Step, static_cast<int64_t>(Back.size()));
      if (n == 0) break;
      Back.append(Chunk, n);
    }
    // A read anywhere gives what one from the start gave there.
    if (!Back.empty()) {
      const size_t Place = Cut % Back.size();
      const size_t n = Open.ReadAt(Chunk, sizeof Chunk, static_cast<int64_t>(Place));
      Check(Back.compare(Place, n, Chunk, n) == 0 || Back.size() - Place < n,
            "a read at any offset gives the bytes of a read in order");
    }
  } catch (const Exception& e) {
    Error = e.Message();
  }
  Check(Error.empty() || Error.rfind("The compressed file ", 0) == 0, "the message: " + Error);
  if (Kind == 0) Check(Error.empty() && Back == Data, "the frames read as the data: " + Error);
  if (Kind == 1) Check(Data.compare(0, Back.size(), Back) == 0, "a cut file reads only data");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TInput In(Data, Size);
  const uint8_t Which = In.Byte() % 3;
  if (Which == 0)
    CheckDecoding(In);
  else if (Which == 1)
    CheckDecompression(In);
  else
    CheckFrames(In);
  return 0;
}
