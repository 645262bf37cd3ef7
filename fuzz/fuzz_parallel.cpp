// The export and the count on several threads against one thread, on random files, filters,
// split sizes, thread counts and range sizes: the same message, the same rows, and the same bytes
// in the same part files, failures included, and with a disk full after any byte, the writes cut
// into pieces of any size and their blocks asked for ahead in stretches of any size.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/csvengine.h"
#include "fuzzsupport.h"

using namespace marlow;
using namespace marlow::fuzz;

namespace {

// Filters over the four columns the header names, of every kind the flat form and the tree take,
// some failing on fields that are no numbers.
const char* const Filters[] = {
    "",
    "c0 = \"a\"",
    "c1 > 5",
    "c1 > 2.5 OR c2 like \"%\\\"%\"",
    "NOT (c0 like \"x%\") AND c3 <> \"\"",
    "c2 In (1,2,3)",
    "c1 * 2 - 1 >= 7",
    "c3 like \"%z\" OR c0 < \"b\"",
};

const std::string& Folder() {
  static const std::string Made = [] {
    char Name[] = "/tmp/marlow-fuzz-parallel-XXXXXX";
    Check(::mkdtemp(Name) != nullptr, "mkdtemp failed");
    return std::string(Name);
  }();
  return Made;
}

struct TOutcome {
  std::string Message;
  int64_t Rows = -1;
  std::vector<std::string> Files;
  std::string Count;
  bool operator==(const TOutcome&) const = default;
};

TOutcome Run(const std::string& Source, const char* Filter, int64_t Split, int Threads,
             int64_t Range, int64_t Limit, size_t Piece, int64_t Reserve) {
  TOutcome O;
  const std::string Out = Folder() + "/out.csv";
  TCSVEngine Engine;
  Engine.SetThreads(Threads);
  Engine.SetWalkRangeBytes(Range);
  Engine.SetWriteLimit(Limit);
  Engine.SetWritePieces(Piece, Reserve);
  try {
    Engine.OpenFile(Source, true, 0);
    if (*Filter != '\0') {
      Engine.SetFilterText(Filter);
      Engine.SetFilterEnabled(true);
    }
    O.Rows = Engine.ExportCsv(Out, Split > 0, Split).RowsWritten;
  } catch (const Exception& e) {
    O.Message = e.Message();
  }
  for (int32_t Part = 1;; ++Part) {
    const std::string Name = Split > 0 ? TCSVEngine::GetPartFileName(Out, Part) : Out;
    if (!std::filesystem::exists(Name)) break;
    O.Files.push_back(ReadAll(Name));
    std::filesystem::remove(Name);
    if (Split <= 0) break;
  }
  try {
    if (Engine.FileOpened()) O.Count = std::to_string(Engine.CountRows());
  } catch (const Exception& e) {
    O.Count = e.Message();
  }
  return O;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TInput In(Data, Size);
  const char* const Filter = Filters[In.Byte() % (sizeof Filters / sizeof *Filters)];
  const uint8_t SplitByte = In.Byte();
  const int64_t Split = SplitByte < 128 ? 0 : 1 + (SplitByte - 128) * 37;
  const int Threads = 2 + In.Byte() % 14;
  const int64_t Range = 1 + In.Word() % 4096;
  // Now and then the disk is full after some byte of each output file.
  const uint16_t LimitWord = In.Word();
  const int64_t Limit = LimitWord % 4 == 0 ? LimitWord / 4 : -1;
  // Writes in pieces of a few bytes or whole, their blocks asked for ahead in small stretches, in
  // large ones or not at all.
  const uint8_t PieceByte = In.Byte();
  const size_t Piece = PieceByte < 128 ? TCsvWriter::FileWritePiece : 1 + PieceByte % 64;
  const uint16_t ReserveWord = In.Word();
  const int64_t Reserve = ReserveWord % 3 == 0   ? 0
                          : ReserveWord % 3 == 1 ? 1 + ReserveWord % 2000
                                                 : TCsvWriter::PlacedReserveBytes;
  static TMemFile File;
  File.Write("c0,c1,c2,c3\n" + std::string(In.Rest()));
  const TOutcome One = Run(File.Name(), Filter, Split, 1, 0, Limit, Piece, Reserve);
  TOutcome Many = Run(File.Name(), Filter, Split, Threads, Range, Limit, Piece, Reserve);
  // With a filter that fails as well as a full disk, which of the two is told first depends on
  // when each walk hands its rows to the disk; the bytes left are the same either way.
  const std::string WriteError = "Stream write error";
  if (Limit >= 0 && !One.Message.empty() && !Many.Message.empty() &&
      (One.Message.starts_with(WriteError) || Many.Message.starts_with(WriteError)))
    Many.Message = One.Message;
  if (!(One == Many)) {
    std::fprintf(
        stderr, "filter [%s] split %lld threads %d ranges %lld limit %lld piece %zu reserve %lld\n",
        Filter, static_cast<long long>(Split), Threads, static_cast<long long>(Range),
        static_cast<long long>(Limit), Piece, static_cast<long long>(Reserve));
    std::fprintf(stderr, "one: [%s] rows %lld files %zu count %s\n", One.Message.c_str(),
                 static_cast<long long>(One.Rows), One.Files.size(), One.Count.c_str());
    std::fprintf(stderr, "many: [%s] rows %lld files %zu count %s\n", Many.Message.c_str(),
                 static_cast<long long>(Many.Rows), Many.Files.size(), Many.Count.c_str());
    Check(false, "the walk on several threads differs from the walk on one");
  }
  return 0;
}
