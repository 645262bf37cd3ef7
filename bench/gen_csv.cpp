// Prints the name of a generated benchmark CSV of at least the given number of bytes (made once).

#include <cstdio>
#include <cstdlib>

#include "benchdata.h"

int main(int argc, char** argv) {
  const long long Bytes = argc > 1 ? std::atoll(argv[1]) : (1LL << 30);
  std::puts(marlow::bench::GeneratedCsv(Bytes).c_str());
  return 0;
}
