#include "engine/fileindex.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include "csv/exception.h"
#include "csv/linecount.h"
#include "csv/quotelanes.h"
#include "csv/rows.h"
#include "engine/quotestates.h"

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

void CheckFileUnchanged(const TOpenFile& File, int64_t Size) {
  const int64_t Now = File.CurrentSize();
  if (Now != Size)
    RaiseChanged(File, "it was " + std::to_string(Size) + " bytes and is now " +
                           (Now < 0 ? std::string("unreadable") : std::to_string(Now)));
}

void TFileIndex::Reset() {
  FJob.Reset();
  FRowsBefore.assign(1, 0);
  FStatesKnown.store(0, std::memory_order_relaxed);
  FStates.clear();
  FSeen = 0;
}

void TFileIndex::Prepare(const TOpenFile& File, int64_t HeaderLength, int64_t PageSize,
                         const TDialect& Dialect) {
  Reset();
  // Set before the pass begins, as other threads ask for them while it runs.
  FPageSize = PageSize;
  if (Dialect.Quoted()) {
    const int64_t Data = std::max<int64_t>(0, File.Size() - HeaderLength);
    FStates.assign(static_cast<size_t>(Data == 0 ? 0 : (Data + PageSize - 1) / PageSize),
                   TQuoteState::RecordStart);
  }
}

void TFileIndex::Start(const TOpenFile& File, int64_t HeaderLength, int64_t PageSize, int Threads,
                       const TDialect& Dialect) {
  Prepare(File, HeaderLength, PageSize, Dialect);
  FJob.Start([this, &File, HeaderLength, PageSize, Threads, Dialect] {
    Count(File, HeaderLength, PageSize, Threads, Dialect);
  });
}

void TFileIndex::Build(const TOpenFile& File, int64_t HeaderLength, int64_t PageSize, int Threads,
                       const TDialect& Dialect) {
  Prepare(File, HeaderLength, PageSize, Dialect);
  FJob.Run([&] { Count(File, HeaderLength, PageSize, Threads, Dialect); });
}

void TFileIndex::CountRecords(const TOpenFile& File, int64_t HeaderLength, int64_t PageSize,
                              int Threads, char D) {
  const int64_t Size = File.Size();
  const int64_t Data = FJob.TotalBytes;
  const int64_t Pages = Data == 0 ? 0 : (Data + PageSize - 1) / PageSize;
  TQuoteStates States;
  try {
    // Each page's state is told as soon as it is known: going to a page waits only for it.
    States = QuoteStatesEvery(
        File, HeaderLength, HeaderLength + Data, PageSize, D, Threads, &FJob.BytesDone,
        [this] { return FJob.Cancelling(); },
        [this, Pages](int64_t Page, TQuoteState State) {
          if (Page >= Pages) return;
          FStates[static_cast<size_t>(Page)] = State;
          FStatesKnown.store(Page + 1, std::memory_order_release);
        });
  } catch (const Exception&) {
    const int64_t Now = File.CurrentSize();
    if (Now != Size) RaiseChanged(File, "it is now " + std::to_string(Now) + " bytes");
    throw;
  }
  if (FJob.Cancelling()) return;
  CheckFileUnchanged(File, Size);
  // A record begins at the data's first byte and after every record end but one that is the
  // data's last byte: the rows before an offset past the start are 1 + the ends before it, less
  // one when a record end sits just before it.
  // Made in place of the ends, so that tiny pages cost no second table.
  std::vector<int64_t>& RowsBefore = States.EndsBefore;
  RowsBefore.resize(static_cast<size_t>(Pages) + 1, 0);
  for (int64_t k = 1; k <= Pages; ++k) {
    const auto i = static_cast<size_t>(k);
    RowsBefore[i] = 1 + RowsBefore[i] - (States.States[i] == TQuoteState::RecordStart ? 1 : 0);
  }
  RowsBefore[0] = 0;
  std::vector<TQuoteState>().swap(States.States);
  FRowsBefore = std::move(RowsBefore);
  FJob.BytesDone = Data;
}

int64_t TFileIndex::PageOfRow(int64_t Row) const {
  if (Row < 1 || Row > TotalRows()) return -1;
  const auto After = std::upper_bound(FRowsBefore.begin(), FRowsBefore.end(), Row - 1);
  return static_cast<int64_t>(After - FRowsBefore.begin()) - 1;
}

void TFileIndex::Count(const TOpenFile& File, int64_t HeaderLength, int64_t PageSize, int Threads,
                       const TDialect& Dialect) {
  const int64_t Size = File.Size();
  const int64_t Data = std::max<int64_t>(0, Size - HeaderLength);
  const int64_t Pages = Data == 0 ? 0 : (Data + PageSize - 1) / PageSize;
  FJob.TotalBytes = Data;
  FJob.BytesDone = 0;
  if (Dialect.Quoted()) {
    CountRecords(File, HeaderLength, PageSize, Threads, Dialect.Separator());
    return;
  }
  // The rows each page begins, but for the one at the data's first byte. The line feed at q
  // begins the row at q + 1, so the page it counts for is that of q + 1, and the file's last
  // byte begins none.
  // Counted in the table the index keeps, so that tiny pages cost it alone: the rows begun in
  // page j at j, made running totals in place afterwards.
  std::vector<int64_t> RowsBefore(static_cast<size_t>(Pages) + 1, 0);
  const int64_t LfEnd = Size - 1;
  const int64_t Chunks = Data <= 1 ? 0 : (LfEnd - HeaderLength + ChunkBytes - 1) / ChunkBytes;
  // Whether the data reads otherwise under standard quoting, for the window to offer it: each
  // chunk's lanes, found while its bytes are in hand, composed in order at the end.
  const char D = Dialect.Separator();
  // What standard quoting would read, where it can hold at all.
  const bool Suggest = Dialect.WithStandardQuoting(true).Quoted();
  std::vector<TQuoteLanes> Lanes(static_cast<size_t>(Chunks), TQuoteLanes::None());
  std::atomic<int64_t> Next{0};
  std::atomic<bool> Stop{false};
  // Every chunk is read into the worker's buffer rather than counted in place in the mapping:
  // the pages passed in place had to be given back, and each give-back stopped every core the
  // process runs on to flush its mappings; read so, the index of a 10 GiB file takes 0.64x the
  // time, in 13 MB rather than 53 MB.
  auto Worker = [&] {
    const std::unique_ptr<char[]> Buffer(
        new char[std::min(ReadBytes,
                          static_cast<size_t>(std::max<int64_t>(0, LfEnd - HeaderLength))) +
                 BufferSlack]);
    for (;;) {
      const int64_t c = Next.fetch_add(1);
      if (c >= Chunks) return;
      int64_t At = HeaderLength + c * ChunkBytes;
      const int64_t End = std::min(At + ChunkBytes, LfEnd);
      while (At < End) {
        if (FJob.Cancelling() || Stop) return;
        const auto Wanted = static_cast<size_t>(std::min<int64_t>(ReadBytes, End - At));
        const char* const Bytes = Buffer.get();
        const size_t Got = File.ReadAt(Buffer.get(), Wanted, At);
        std::fill_n(Buffer.get() + Got, BufferSlack, char{0});
        if (char Byte = 0; Got < Wanted) {
          // A source that stops short says why when it is read there again.
          if (File.Source() != nullptr) File.ReadAt(&Byte, 1, At + static_cast<int64_t>(Got));
          RaiseChanged(File, "it ends before byte " + std::to_string(At + Got + 1) + " of the " +
                                 std::to_string(Size) + " it had");
        }
        for (int64_t q = At; q < At + static_cast<int64_t>(Got);) {
          const int64_t Page = (q + 1 - HeaderLength) / PageSize;
          const int64_t PageEnd =
              std::min(HeaderLength + (Page + 1) * PageSize - 1, At + static_cast<int64_t>(Got));
          std::atomic_ref<int64_t>(RowsBefore[static_cast<size_t>(Page)])
              .fetch_add(static_cast<int64_t>(
                             CountLineFeeds(Bytes + (q - At), static_cast<size_t>(PageEnd - q))),
                         std::memory_order_relaxed);
          q = PageEnd;
        }
        if (Suggest) {
          TQuoteLanes& L = Lanes[static_cast<size_t>(c)];
          L = L.Then(TQuoteLanes::Of(Bytes, Bytes + Got, Bytes + Got + BufferSlack, D));
        }
        At += static_cast<int64_t>(Got);
        FJob.BytesDone.fetch_add(static_cast<int64_t>(Got), std::memory_order_relaxed);
      }
    }
  };
  RunOnWorkers(static_cast<int>(std::clamp<int64_t>(Chunks, 1, std::max(1, Threads))), Stop,
               Worker);
  if (FJob.Cancelling()) return;
  CheckFileUnchanged(File, Size);
  int64_t Rows = 0;
  for (int64_t j = 0; j < Pages; ++j) {
    const int64_t Begun = RowsBefore[static_cast<size_t>(j)] + (j == 0 ? 1 : 0);
    RowsBefore[static_cast<size_t>(j)] = Rows;
    Rows += Begun;
  }
  RowsBefore[static_cast<size_t>(Pages)] = Rows;
  TQuoteState State = TQuoteState::RecordStart;
  for (const TQuoteLanes& L : Lanes) {
    FSeen |= L.Seen[static_cast<int>(State)];
    State = L.End[static_cast<int>(State)];
  }
  FRowsBefore = std::move(RowsBefore);
  FJob.BytesDone = Data;
}

}  // namespace marlow
