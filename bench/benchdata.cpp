#include "benchdata.h"

#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <stdexcept>

namespace marlow::bench {

std::string GeneratedCsv(int64_t Bytes) {
  const std::string Name = "/tmp/marlow-bench-" + std::to_string(Bytes) + ".csv";
  struct stat Info {};
  if (stat(Name.c_str(), &Info) == 0 && Info.st_size >= Bytes) return Name;

  const std::string Partial = Name + ".part";
  FILE* Out = std::fopen(Partial.c_str(), "wb");
  if (!Out) throw std::runtime_error("cannot write " + Partial);
  static const char* Cities[] = {"Paris", "London", "Berlin", "Madrid",
                                 "Rome",  "Lisbon", "Vienna", "Oslo"};
  static const char* Names[] = {"Alice", "Bob",    "Chloé",  "Dmitri",
                                "Eve",   "Fatima", "Günter", "Hana"};
  static const char* Countries[] = {"FR", "GB", "DE", "ES", "IT", "PT", "AT", "NO"};
  std::mt19937 Random(7);
  std::string Line = "Id,Name,City,Age,Email,Amount,Date,Country,Note,Score\n";
  int64_t Written = 0;
  char Text[512];
  for (int64_t Id = 1; Written < Bytes; ++Id) {
    std::fwrite(Line.data(), 1, Line.size(), Out);
    Written += static_cast<int64_t>(Line.size());
    const unsigned r = Random();
    const char* Who = Names[r % 8];
    const int n = std::snprintf(
        Text, sizeof Text, "%lld,%s,%s,%u,%s%u@example.com,%u.%02u,2024-%02u-%02u,%s,%s,%u\n",
        static_cast<long long>(Id), Who, Cities[(r >> 3) % 8], 18 + (r >> 6) % 60, Who, r % 1000,
        (r >> 4) % 10000, r % 100, 1 + (r >> 9) % 12, 1 + (r >> 13) % 28, Countries[(r >> 17) % 8],
        (r >> 20) % 4 == 0 ? "\"quoted, with comma\"" : "plain note", (r >> 22) % 100);
    Line.assign(Text, static_cast<size_t>(n));
  }
  std::fclose(Out);
  std::rename(Partial.c_str(), Name.c_str());
  return Name;
}

}  // namespace marlow::bench
