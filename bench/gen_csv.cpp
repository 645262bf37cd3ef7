// Prints the name of a generated benchmark CSV of at least the given number of bytes (made once):
// marlow-bench-gen [BYTES] [plain|packages].

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "benchdata.h"

int main(int argc, char** argv) {
  const long long Bytes = argc > 1 ? std::atoll(argv[1]) : (1LL << 30);
  const char* Shape = argc > 2 ? argv[2] : "plain";
  if (std::strcmp(Shape, "plain") != 0 && std::strcmp(Shape, "packages") != 0) {
    std::fprintf(stderr, "usage: marlow-bench-gen [BYTES] [plain|packages]\n");
    return 2;
  }
  const auto Kind = std::strcmp(Shape, "packages") == 0 ? marlow::bench::TShape::Packages
                                                        : marlow::bench::TShape::Plain;
  std::puts(marlow::bench::GeneratedCsv(Bytes, Kind).c_str());
  return 0;
}
