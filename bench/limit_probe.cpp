// The read limit of this machine for a walk over a file: map it once, cut it into one slice per
// thread, and count the line feeds of each slice with memchr. Nothing can walk the file faster
// than its bytes can be looked at once, so compare.sh sets every walk's time against this one.
// marlow-limit-probe FILE [THREADS]   prints the number of line feeds.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: marlow-limit-probe FILE [THREADS]\n");
    return 2;
  }
  const int File = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat Info {};
  if (File < 0 || ::fstat(File, &Info) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  const auto Size = static_cast<size_t>(Info.st_size);
  unsigned Threads =
      argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : std::thread::hardware_concurrency();
  if (Threads == 0) Threads = 1;
  if (Size == 0) {
    std::puts("0");
    return 0;
  }
  void* const Map = ::mmap(nullptr, Size, PROT_READ, MAP_PRIVATE, File, 0);
  if (Map == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  ::madvise(Map, Size, MADV_SEQUENTIAL);
  const char* const Data = static_cast<const char*>(Map);
  std::vector<uint64_t> Counts(Threads, 0);
  std::vector<std::thread> Pool;
  for (unsigned t = 0; t < Threads; ++t) {
    Pool.emplace_back([&, t] {
      const char* p = Data + Size / Threads * t;
      const char* const End = t + 1 == Threads ? Data + Size : Data + Size / Threads * (t + 1);
      uint64_t Count = 0;
      while (p < End) {
        const void* Lf = std::memchr(p, '\n', static_cast<size_t>(End - p));
        if (Lf == nullptr) break;
        ++Count;
        p = static_cast<const char*>(Lf) + 1;
      }
      Counts[t] = Count;
    });
  }
  uint64_t Total = 0;
  for (unsigned t = 0; t < Threads; ++t) {
    Pool[t].join();
    Total += Counts[t];
  }
  std::printf("%llu\n", static_cast<unsigned long long>(Total));
  return 0;
}
