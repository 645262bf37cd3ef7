#include "engine/fileindex.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "csv/exception.h"
#include "csv/linecount.h"

namespace marlow {

namespace {

// A worker takes this much of the file at a time, and reads it in stretches that stay in its
// core's cache.
constexpr int64_t ChunkBytes = int64_t{4} << 20;
constexpr size_t ReadBytes = size_t{512} << 10;

[[noreturn]] void RaiseChanged(const TOpenFile& File, const std::string& How) {
  throw Exception(
      FormatMessage("The file \"%s\" changed while its rows were counted: %s", {File.Name(), How}));
}

}  // namespace

void TFileIndex::Reset() {
  FJob.Reset();
  FRowsBefore.assign(1, 0);
}

void TFileIndex::Start(const TOpenFile& File, int64_t HeaderLength, int64_t PageSize, int Threads) {
  Reset();
  FJob.Start([this, &File, HeaderLength, PageSize, Threads] {
    Count(File, HeaderLength, PageSize, Threads);
  });
}

void TFileIndex::Build(const TOpenFile& File, int64_t HeaderLength, int64_t PageSize, int Threads) {
  Reset();
  FJob.Run([&] { Count(File, HeaderLength, PageSize, Threads); });
}

int64_t TFileIndex::PageOfRow(int64_t Row) const {
  if (Row < 1 || Row > TotalRows()) return -1;
  const auto After = std::upper_bound(FRowsBefore.begin(), FRowsBefore.end(), Row - 1);
  return static_cast<int64_t>(After - FRowsBefore.begin()) - 1;
}

void TFileIndex::Count(const TOpenFile& File, int64_t HeaderLength, int64_t PageSize, int Threads) {
  const int64_t Size = File.Size();
  const int64_t Data = std::max<int64_t>(0, Size - HeaderLength);
  const int64_t Pages = Data == 0 ? 0 : (Data + PageSize - 1) / PageSize;
  FPageSize = PageSize;
  FJob.TotalBytes = Data;
  FJob.BytesDone = 0;
  // The rows each page begins, but for the one at the data's first byte. The line feed at q
  // begins the row at q + 1, so the page it counts for is that of q + 1, and the file's last
  // byte begins none.
  std::vector<std::atomic<int64_t>> Begun(static_cast<size_t>(Pages));
  const int64_t LfEnd = Size - 1;
  const int64_t Chunks = Data <= 1 ? 0 : (LfEnd - HeaderLength + ChunkBytes - 1) / ChunkBytes;
  std::atomic<int64_t> Next{0};
  std::atomic<bool> Stop{false};
  std::mutex Lock;
  std::exception_ptr FirstError;
  auto Worker = [&] {
    try {
      const std::unique_ptr<char[]> Buffer(new char[ReadBytes]);
      for (;;) {
        const int64_t c = Next.fetch_add(1);
        if (c >= Chunks) return;
        int64_t At = HeaderLength + c * ChunkBytes;
        const int64_t End = std::min(At + ChunkBytes, LfEnd);
        while (At < End) {
          if (FJob.Cancelling() || Stop) return;
          const auto Wanted = static_cast<size_t>(std::min<int64_t>(ReadBytes, End - At));
          const size_t Got = File.ReadAt(Buffer.get(), Wanted, At);
          if (Got < Wanted)
            RaiseChanged(File, "it ends before byte " + std::to_string(At + Got + 1) + " of the " +
                                   std::to_string(Size) + " it had");
          for (int64_t q = At; q < At + static_cast<int64_t>(Got);) {
            const int64_t Page = (q + 1 - HeaderLength) / PageSize;
            const int64_t PageEnd =
                std::min(HeaderLength + (Page + 1) * PageSize - 1, At + static_cast<int64_t>(Got));
            Begun[static_cast<size_t>(Page)].fetch_add(
                static_cast<int64_t>(
                    CountLineFeeds(Buffer.get() + (q - At), static_cast<size_t>(PageEnd - q))),
                std::memory_order_relaxed);
            q = PageEnd;
          }
          At += static_cast<int64_t>(Got);
          FJob.BytesDone.fetch_add(static_cast<int64_t>(Got), std::memory_order_relaxed);
        }
      }
    } catch (...) {
      std::lock_guard<std::mutex> Hold(Lock);
      if (!FirstError) FirstError = std::current_exception();
      Stop = true;
    }
  };
  const int Workers = static_cast<int>(std::clamp<int64_t>(Chunks, 1, std::max(1, Threads)));
  std::vector<std::thread> Pool;
  for (int w = 1; w < Workers; ++w) Pool.emplace_back(Worker);
  Worker();
  for (std::thread& T : Pool) T.join();
  if (FirstError) std::rethrow_exception(FirstError);
  if (FJob.Cancelling()) return;
  const int64_t Now = File.CurrentSize();
  if (Now != Size)
    RaiseChanged(File, "it was " + std::to_string(Size) + " bytes and is now " +
                           (Now < 0 ? std::string("unreadable") : std::to_string(Now)));
  std::vector<int64_t> RowsBefore(static_cast<size_t>(Pages) + 1, 0);
  int64_t Rows = 0;
  for (int64_t j = 0; j < Pages; ++j) {
    RowsBefore[static_cast<size_t>(j)] = Rows;
    Rows += Begun[static_cast<size_t>(j)].load() + (j == 0 ? 1 : 0);
  }
  RowsBefore[static_cast<size_t>(Pages)] = Rows;
  FRowsBefore = std::move(RowsBefore);
  FJob.BytesDone = Data;
}

}  // namespace marlow
