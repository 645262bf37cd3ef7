// The gzip checkpoint index on random bytes: made with random spacings and bounds (so that
// checkpoints are dropped and spaced again), and read through at random offsets, it must give
// exactly the bytes the stream inflating gives; data the stream refuses, the index pass refuses
// too, with a message, never a crash. The input is either the gzip file itself, or text that is
// compressed here in random members, then perhaps cut short or damaged.

#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "csv/decompress.h"
#include "csv/exception.h"
#include "csv/gzipindex.h"
#include "csv/openfile.h"
#include "fuzzsupport.h"

using namespace marlow;
using namespace marlow::fuzz;

namespace {

std::string Member(std::string_view Text, int Level, int MemLevel) {
  z_stream Z{};
  deflateInit2(&Z, Level, Z_DEFLATED, 15 + 16, MemLevel, Z_DEFAULT_STRATEGY);
  std::string Out(deflateBound(&Z, static_cast<uLong>(Text.size())), '\0');
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Text.data()));
  Z.avail_in = static_cast<uInt>(Text.size());
  Z.next_out = reinterpret_cast<Bytef*>(Out.data());
  Z.avail_out = static_cast<uInt>(Out.size());
  deflate(&Z, Z_FINISH);
  Out.resize(Z.total_out);
  deflateEnd(&Z);
  return Out;
}

// The whole text as the stream gives it, or the message it fails with.
std::string Inflated(const TOpenFile& File, std::string& Error) {
  std::string Text;
  try {
    const std::unique_ptr<TDecompressor> Stream =
        TDecompressor::Make(TCompression::Gzip, File, std::string());
    std::vector<char> Piece(65536);
    for (size_t n; (n = Stream->Read(Piece.data(), Piece.size())) > 0;) {
      Text.append(Piece.data(), n);
      if (Text.size() > (size_t{64} << 20)) break;  // a bomb: as far as is worth comparing
    }
  } catch (const Exception& e) {
    Error = e.Message();
  }
  return Text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TInput In(Data, Size);
  const uint8_t Mode = In.Byte();
  const TGzipIndex::TSettings Settings{1 + In.Word() % 8192, 2 + In.Byte() % 16u};
  std::string Bytes;
  if (Mode % 2 == 0) {
    Bytes = std::string(In.Rest());
  } else {
    const int Members = 1 + In.Byte() % 4;
    const int Level = In.Byte() % 10;
    const int MemLevel = 1 + In.Byte() % 9;
    const uint32_t Damage = In.Word();
    const std::string_view Text = In.Rest();
    for (int m = 0; m < Members; ++m) {
      const size_t From = Text.size() * static_cast<size_t>(m) / static_cast<size_t>(Members);
      const size_t To = Text.size() * static_cast<size_t>(m + 1) / static_cast<size_t>(Members);
      Bytes += Member(Text.substr(From, To - From), Level, MemLevel);
    }
    // Cut short, or a byte flipped, somewhere; or left whole.
    if (Mode % 8 == 3 && !Bytes.empty()) Bytes.resize(Damage % Bytes.size());
    if (Mode % 8 == 5 && !Bytes.empty())
      Bytes[Damage % Bytes.size()] =
          static_cast<char>(Bytes[Damage % Bytes.size()] ^ (1 + Mode / 8));
  }
  static TMemFile File;
  File.Write(Bytes);
  TOpenFile Open;
  Open.Open(File.Name());
  std::string StreamError;
  const std::string Stream = Inflated(Open, StreamError);
  std::optional<TGzipIndex> Index;
  std::string IndexError;
  try {
    Index = TGzipIndex::Build(Open, Settings);
  } catch (const Exception& e) {
    IndexError = e.Message();
  }
  if (!StreamError.empty()) {
    Check(!Index.has_value(), "the index pass takes data the stream refuses: " + StreamError);
    return 0;
  }
  if (!Index) return 0;  // stricter than the stream: a zlib member after a gzip one
  Check(Index->Checkpoints().size() <= Settings.MaxCheckpoints, "the checkpoints stay bounded");
  if (Stream.size() > (size_t{64} << 20)) return 0;
  Check(Index->TextSize() == static_cast<int64_t>(Stream.size()),
        "the index's text is as long as the stream's");
  const TGzipText Text(Open, std::move(*Index));
  // The walk's pattern: reads one after another, and jumps.
  std::string Got(Stream.size(), '\0');
  for (size_t At = 0, Step = 1; At < Stream.size(); Step = Step * 3 % 9973 + 1) {
    const size_t n =
        Text.ReadAt(Got.data() + At, std::min(Step, Stream.size() - At), static_cast<int64_t>(At));
    Check(n > 0, "a read inside the text gives bytes");
    At += n;
  }
  Check(Got == Stream, "the reads through the index give the stream's bytes");
  for (int i = 0; i < 16 && !Stream.empty(); ++i) {
    const size_t At = (In.Word() + static_cast<uint32_t>(i) * 7919u) % Stream.size();
    const size_t Want = 1 + (static_cast<size_t>(i) * 1031u) % 4096u;
    std::string Piece(Want, '\0');
    const size_t n = Text.ReadAt(Piece.data(), Want, static_cast<int64_t>(At));
    Check(Piece.substr(0, n) == Stream.substr(At, n) && n == std::min(Want, Stream.size() - At),
          "a read at any offset gives the stream's bytes there");
  }
  return 0;
}
