// The inflate libraries side by side on one gzip file (every member), as the index pass and the
// ranges would use them: zlib as a stream, zlib stopping at every block's end (what the index
// pass needs), ISA-L as a stream, and libdeflate, which inflates only whole buffers held in
// memory. Prints each one's seconds and MB/s of text; the best of Runs.
//
//   marlow-inflate-libs FILE.gz [RUNS]

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// The text's length, or -1 where the data did not inflate.
int64_t Zlib(const std::vector<unsigned char>& In, bool Blocks) {
  z_stream Z{};
  inflateInit2(&Z, 15 + 16);
  std::vector<unsigned char> Out(size_t{1} << 20);
  Z.next_in = const_cast<unsigned char*>(In.data());
  Z.avail_in = static_cast<uInt>(In.size());
  int64_t Text = 0;
  while (Z.avail_in > 0) {
    Z.next_out = Out.data();
    Z.avail_out = static_cast<uInt>(Out.size());
    const int r = inflate(&Z, Blocks ? Z_BLOCK : Z_NO_FLUSH);
    Text += static_cast<int64_t>(Out.size() - Z.avail_out);
    if (r == Z_STREAM_END) {
      inflateReset(&Z);
    } else if (r != Z_OK) {
      Text = -1;
      break;
    }
  }
  inflateEnd(&Z);
  return Text;
}

int64_t Isal(const std::vector<unsigned char>& In) {
  inflate_state State{};
  isal_inflate_init(&State);
  State.crc_flag = ISAL_GZIP;
  std::vector<unsigned char> Out(size_t{1} << 20);
  State.next_in = const_cast<unsigned char*>(In.data());
  State.avail_in = static_cast<uint32_t>(In.size());
  int64_t Text = 0;
  for (;;) {
    State.next_out = Out.data();
    State.avail_out = static_cast<uint32_t>(Out.size());
    if (isal_inflate(&State) != ISAL_DECOMP_OK) return -1;
    Text += static_cast<int64_t>(Out.size() - State.avail_out);
    if (State.block_state == ISAL_BLOCK_FINISH) {
      if (State.avail_in == 0) break;
      // Another member: what is left of the input starts it.
      unsigned char* Next = State.next_in;
      const uint32_t Left = State.avail_in;
      isal_inflate_reset(&State);
      State.crc_flag = ISAL_GZIP;
      State.next_in = Next;
      State.avail_in = Left;
    }
  }
  return Text;
}

int64_t Libdeflate(const std::vector<unsigned char>& In, std::vector<unsigned char>& Out) {
  libdeflate_decompressor* D = libdeflate_alloc_decompressor();
  size_t At = 0;
  int64_t Text = 0;
  while (At < In.size()) {
    size_t Used = 0;
    size_t Made = 0;
    if (libdeflate_gzip_decompress_ex(D, In.data() + At, In.size() - At, Out.data(), Out.size(),
                                      &Used, &Made) != LIBDEFLATE_SUCCESS) {
      Text = -1;
      break;
    }
    At += Used;
    Text += static_cast<int64_t>(Made);
  }
  libdeflate_free_decompressor(D);
  return Text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: marlow-inflate-libs FILE.gz [RUNS]\n");
    return 2;
  }
  const int Runs = argc > 2 ? std::atoi(argv[2]) : 3;
  std::ifstream File(argv[1], std::ios::binary);
  const std::vector<unsigned char> In((std::istreambuf_iterator<char>(File)),
                                      std::istreambuf_iterator<char>());
  // libdeflate needs the whole text in memory: its length is the last member's ISIZE for a file
  // of one member, and the zlib pass tells it for any.
  const int64_t Length = Zlib(In, false);
  if (Length < 0) {
    std::fprintf(stderr, "%s does not inflate\n", argv[1]);
    return 1;
  }
  std::vector<unsigned char> Whole(static_cast<size_t>(Length) + 1);
  const struct {
    const char* Name;
    std::function<int64_t()> Run;
  } Libraries[] = {
      {"zlib stream", [&] { return Zlib(In, false); }},
      {"zlib Z_BLOCK", [&] { return Zlib(In, true); }},
      {"isa-l stream", [&] { return Isal(In); }},
      {"libdeflate whole", [&] { return Libdeflate(In, Whole); }},
  };
  for (const auto& L : Libraries) {
    double Best = 1e9;
    int64_t Made = 0;
    for (int r = 0; r < Runs; ++r) {
      const auto Start = TClock::now();
      Made = L.Run();
      Best = std::min(Best, std::chrono::duration<double>(TClock::now() - Start).count());
    }
    std::printf("%-18s %8.3f s %8.1f MB/s%s\n", L.Name, Best,
                static_cast<double>(Made) / 1e6 / Best, Made == Length ? "" : "  (wrong length)");
  }
  return 0;
}
