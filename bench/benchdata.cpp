/*
 * Makes the CSV files that the benchmarks read and keeps them in /tmp from one run to the next.
 * GeneratedCsv derives the file's name from the shape and the size, and writes the file only when
 * none of at least that size is there. The row makers share one generator with a fixed seed, so a
 * build makes the same bytes each time; adding, dropping or moving a draw changes the rows after
 * it.
 */
#include "benchdata.h"

#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <stdexcept>

namespace marlow::bench {

namespace {

// One row of the plain shape, after the row Id - 1.
std::string PlainRow(int64_t Id, std::mt19937& Random) {
  static const char* Cities[] = {"Paris", "London", "Berlin", "Madrid",
                                 "Rome",  "Lisbon", "Vienna", "Oslo"};
  static const char* Names[] = {"Alice", "Bob",    "Chloé",  "Dmitri",
                                "Eve",   "Fatima", "Günter", "Hana"};
  static const char* Countries[] = {"FR", "GB", "DE", "ES", "IT", "PT", "AT", "NO"};
  char Text[512];
  // One draw feeds the whole row, each column taking other bits of it, some of them shared. With r
  // = 1000 the name is Alice (1000 % 8 = 0), the city Lisbon (125 % 8 = 5), the age 18 + 15 = 33
  // and the date 2024-02-01. Days stop at 28 so that every month has them.
  const unsigned r = Random();
  const char* Who = Names[r % 8];
  const int n = std::snprintf(
      Text, sizeof Text, "%lld,%s,%s,%u,%s%u@example.com,%u.%02u,2024-%02u-%02u,%s,%s,%u\n",
      static_cast<long long>(Id), Who, Cities[(r >> 3) % 8], 18 + (r >> 6) % 60, Who, r % 1000,
      (r >> 4) % 10000, r % 100, 1 + (r >> 9) % 12, 1 + (r >> 13) % 28, Countries[(r >> 17) % 8],
      (r >> 20) % 4 == 0 ? "\"quoted, with comma\"" : "plain note", (r >> 22) % 100);
  // snprintf returns the length the row needs, which is the length in Text only while the row
  // fits: keep Text larger than the longest row.
  return std::string(Text, static_cast<size_t>(n));
}

// One package record: a description of a summary and two to seven lines, now and then a word in
// quotes (written doubled) or a paragraph break, as package descriptions have them.
std::string PackageRow(int64_t Id, std::mt19937& Random) {
  static const char* Stems[] = {"lib", "python3-", "golang-", "node-", "r-cran-", "fonts-", ""};
  static const char* Roots[] = {"xml", "json", "yaml", "http", "crypt", "zstd", "png",
                                "sql", "gtk",  "qt",   "tls",  "regex", "uuid", "curl"};
  static const char* Sections[] = {"libs",  "python", "golang", "javascript",
                                   "gnu-r", "fonts",  "utils",  "net"};
  static const char* Words[] = {"fast",     "library", "parser",   "for",     "the",    "and",
                                "streams",  "with",    "support",  "files",   "simple", "data",
                                "bindings", "tools",   "portable", "written", "in",     "C",
                                "encoding", "of",      "records",  "large",   "memory", "safe"};
  static const char* Maintainers[] = {
      "Debian XML Team <xml@lists.example.org>", "\"Doe, Jane <jane@example.org>\"",
      "Kim Lee <kim@example.org>", "\"Müller, Jörg <joerg@example.org>\"",
      "Python Team <python@lists.example.org>"};
  // List must be a real array, taken by reference: its element count comes from sizeof, which a
  // pointer would get wrong.
  auto Pick = [&Random](const auto& List) {
    return List[Random() % (sizeof List / sizeof List[0])];
  };
  auto Sentence = [&](std::string& Out, unsigned Words_) {
    for (unsigned w = 0; w < Words_; ++w) {
      if (w > 0) Out += ' ';
      // A word now and then in quotes, which the CSV doubles.
      if (Random() % 40 == 0)
        Out += std::string("\"\"") + Pick(Words) + "\"\"";
      else
        Out += Pick(Words);
    }
  };
  const std::string Name = std::string(Pick(Stems)) + Pick(Roots) + std::to_string(Id % 997);
  std::string Row = Name + "," + std::to_string(1 + Random() % 9) + "." +
                    std::to_string(Random() % 30) + "-" + std::to_string(1 + Random() % 4) +
                    (Random() % 3 == 0 ? ",all," : ",amd64,") + Pick(Maintainers) + "," +
                    std::to_string(16 + Random() % 40000) + ",";
  // With no further dependency the field has no comma and goes unquoted; otherwise the commas
  // between the items call for the quotes.
  const unsigned Depends = Random() % 4;
  if (Depends == 0) {
    Row += "libc6 (>= 2.36)";
  } else {
    Row += "\"libc6 (>= 2.36)";
    for (unsigned d = 0; d < Depends; ++d) Row += std::string(", lib") + Pick(Roots) + "1";
    Row += '"';
  }
  Row += std::string(",") + Pick(Sections) + ",https://example.org/" + Name + ",\"";
  Sentence(Row, 3 + Random() % 6);
  const unsigned Lines = 2 + Random() % 6;
  for (unsigned l = 0; l < Lines; ++l) {
    Row += Random() % 5 == 0 ? "\n .\n " : "\n ";
    Sentence(Row, 6 + Random() % 8);
    Row += '.';
  }
  Row += "\"\n";
  return Row;
}

}  // namespace

std::string GeneratedCsv(int64_t Bytes, TShape Shape) {
  const std::string Name = std::string("/tmp/marlow-bench-") +
                           (Shape == TShape::Packages ? "packages-" : "") + std::to_string(Bytes) +
                           ".csv";
  struct stat Info {};
  // Only the size is checked, so after a change to the rows the old files must be deleted by hand.
  if (stat(Name.c_str(), &Info) == 0 && Info.st_size >= Bytes) return Name;

  // Written under another name first, so that a run stopped halfway leaves no unfinished file
  // under the final one.
  const std::string Partial = Name + ".part";
  FILE* Out = std::fopen(Partial.c_str(), "wb");
  if (!Out) throw std::runtime_error("cannot write " + Partial);
  std::mt19937 Random(7);
  std::string Line =
      Shape == TShape::Packages
          ? "Package,Version,Architecture,Maintainer,Installed-Size,Depends,Section,Homepage,"
            "Description\n"
          : "Id,Name,City,Age,Email,Amount,Date,Country,Note,Score\n";
  int64_t Written = 0;
  // The header is the first Line and counts towards Bytes; the row made last is dropped unwritten.
  // Lines go out whole, so the file may pass Bytes by part of a line: 54 bytes of the plain shape
  // are the header alone, 55 add row 1.
  for (int64_t Id = 1; Written < Bytes; ++Id) {
    std::fwrite(Line.data(), 1, Line.size(), Out);
    Written += static_cast<int64_t>(Line.size());
    Line = Shape == TShape::Packages ? PackageRow(Id, Random) : PlainRow(Id, Random);
  }
  std::fclose(Out);
  std::rename(Partial.c_str(), Name.c_str());
  return Name;
}

}  // namespace marlow::bench
