// The write limit of this machine for an export: BYTES of CSV lines, made once in memory, written
// to a new file by THREADS threads, each its own stretch of the file (pwrite at its offset, 128 KiB
// a call, as the export writes), the file's blocks asked for first. Nothing made of rows can reach
// the file faster than bytes that are made already, so compare.sh sets the export against this
// one and against cat. With SOURCE_MB, the bytes are taken from a block of that size, so that they
// are as far from the cores' caches as the export's buffers are when they are written (default 4:
// in the cache).
// marlow-write-probe OUT BYTES [THREADS] [SOURCE_MB]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: marlow-write-probe OUT BYTES [THREADS] [SOURCE_MB]\n");
    return 2;
  }
  const int64_t Bytes = std::atoll(argv[2]);
  const int Threads = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  const auto Source = static_cast<size_t>(argc > 4 ? std::max(1, std::atoi(argv[4])) : 4) << 20;
  constexpr size_t Piece = size_t{128} << 10;
  const int File = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (File < 0) {
    std::perror(argv[1]);
    return 1;
  }
  // The lines the export writes, over and over; a piece may begin anywhere in the block.
  const char Line[] = "\"1\",\"Alice\",\"Paris\",\"42\",\"alice@example.com\",\"12.50\"\r\n";
  std::vector<char> Block(Source + Piece);
  for (size_t i = 0; i < Block.size(); ++i) Block[i] = Line[i % (sizeof Line - 1)];
  // Allocated ahead, the size kept, as the export asks for its blocks.
  ::fallocate(File, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(Bytes));
  int Failed = 0;
  std::vector<std::thread> Pool;
  for (int t = 0; t < Threads; ++t) {
    Pool.emplace_back([&, t] {
      const int64_t From = Bytes / Threads * t;
      const int64_t To = t + 1 == Threads ? Bytes : Bytes / Threads * (t + 1);
      for (int64_t At = From; At < To;) {
        const auto Size =
            static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(Piece), To - At));
        const ssize_t Count =
            ::pwrite(File, Block.data() + static_cast<size_t>(At) % Source, Size, At);
        if (Count <= 0) {
          __atomic_store_n(&Failed, 1, __ATOMIC_RELAXED);
          return;
        }
        At += Count;
      }
    });
  }
  for (std::thread& T : Pool) T.join();
  if (Failed != 0 || ::close(File) != 0) {
    std::perror("write");
    return 1;
  }
  return 0;
}
