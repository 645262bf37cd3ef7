// Prints the name of a generated benchmark CSV of at least the given number of bytes (made once):
// marlow-bench-gen BYTES [plain|packages].

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

#include "benchdata.h"

namespace {

constexpr const char* Usage =
    "usage: marlow-bench-gen BYTES [plain|packages]\n"
    "  Makes /tmp/marlow-bench-[packages-]BYTES.csv of at least BYTES bytes, unless it exists\n"
    "  already, and prints its name. plain (the default) is a table of ten short columns;\n"
    "  packages holds quoted fields that run over several lines with doubled quotes inside.\n";

// A whole number of bytes above zero, with nothing after it: "1GiB" or "-1" would otherwise make
// a file of some other size, or none.
bool ReadBytes(std::string_view Text, long long& Bytes) {
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Bytes);
  return Error == std::errc() && End == Text.data() + Text.size() && Bytes > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(Usage, stdout);
    return 0;
  }
  long long Bytes = 0;
  if (argc < 2 || argc > 3 || !ReadBytes(argv[1], Bytes)) {
    if (argc >= 2 && argc <= 3)
      std::fprintf(stderr, "marlow-bench-gen: not a number of bytes: %s\n", argv[1]);
    std::fputs(Usage, stderr);
    return 2;
  }
  const char* Shape = argc > 2 ? argv[2] : "plain";
  if (std::strcmp(Shape, "plain") != 0 && std::strcmp(Shape, "packages") != 0) {
    std::fprintf(stderr, "marlow-bench-gen: no such shape: %s\n", Shape);
    std::fputs(Usage, stderr);
    return 2;
  }
  const auto Kind = std::strcmp(Shape, "packages") == 0 ? marlow::bench::TShape::Packages
                                                        : marlow::bench::TShape::Plain;
  try {
    std::puts(marlow::bench::GeneratedCsv(Bytes, Kind).c_str());
  } catch (const std::exception& E) {
    std::fprintf(stderr, "marlow-bench-gen: %s\n", E.what());
    return 1;
  }
  return 0;
}
