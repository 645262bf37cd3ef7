#include "csv/placedwrites.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace marlow {

size_t WriteAtPlace(int File, const char* Data, size_t Size, int64_t Offset, int64_t Limit,
                    int& Error, size_t Piece) noexcept {
  size_t Done = 0;
  while (Done < Size) {
    const int64_t At = Offset + static_cast<int64_t>(Done);
    size_t Chunk = std::min(Size - Done, std::max<size_t>(Piece, 1));
    if (Limit >= 0) Chunk = static_cast<size_t>(std::clamp<int64_t>(Limit - At, 0, Chunk));
    const ssize_t Count =
        Chunk == 0 ? 0 : ::pwrite(File, Data + Done, Chunk, static_cast<off_t>(At));
    if (Count < 0 && errno == EINTR) continue;
    if (Count <= 0) {
      // A write that takes nothing without an error is the device being full.
      Error = Count < 0 ? errno : ENOSPC;
      return Done;
    }
    Done += static_cast<size_t>(Count);
  }
  return Done;
}

TPlacedWrites::TPlacedWrites(int File, int Threads, int64_t Limit, int64_t ReserveBytes,
                             size_t Piece)
    : FFile(File),
      FLimit(Limit),
      FReserveBytes(ReserveBytes),
      FPiece(Piece),
      // A few writes waiting beyond those in hand keep the writers busy while the caller is late
      // to hand on the next, as it is when the machine has more threads to run than cores.
      FMaxPending(static_cast<size_t>(std::max(1, Threads)) + 2),
      FReserving(ReserveBytes > 0) {
  for (int t = 0; t < std::max(1, Threads); ++t) FThreads.emplace_back([this] { Run(); });
}

bool TPlacedWrites::Write(TCsvRowBuffer& Rows, int64_t Offset) {
  std::unique_lock<std::mutex> Hold(FLock);
  FRoom.wait(Hold, [&] { return FPending.size() < FMaxPending || FError != 0; });
  if (FError != 0) return false;
  if (Rows.Size() == 0) return true;
  FEnd = std::max(FEnd, Offset + static_cast<int64_t>(Rows.Size()));
  FPending.push_back(TJob{std::move(Rows), Offset});
  // The caller fills a buffer again that has grown to a range's size once already.
  Rows = TCsvRowBuffer();
  if (!FSpare.empty()) {
    Rows = std::move(FSpare.back());
    FSpare.pop_back();
  }
  Hold.unlock();
  FWake.notify_one();
  return true;
}

void TPlacedWrites::Reserve(int64_t From, int64_t End) noexcept {
  std::lock_guard<std::mutex> Hold(FReserveLock);
  if (!FReserving || End <= FReserved) return;
  // The bytes before the first placed write were written in order, their blocks taken already.
  const int64_t Start = FReserved < 0 ? From : FReserved;
  int64_t Until = End + FReserveBytes;
  // A disk full at the limit has no blocks past it to give.
  if (FLimit >= 0) Until = std::min(Until, FLimit);
  if (Until <= Start) return;
  int Result;
  do {
    Result = ::fallocate(FFile, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(Start),
                         static_cast<off_t>(Until - Start));
  } while (Result != 0 && errno == EINTR);
  // A file system that allocates no blocks ahead, or has too few left, takes the writes as they
  // come: a full disk is then told by the write that meets it, at its byte.
  if (Result != 0) {
    FReserving = false;
    return;
  }
  FReserved = Until;
}

void TPlacedWrites::Run() {
  for (;;) {
    TJob Job;
    bool Needed;
    {
      std::unique_lock<std::mutex> Hold(FLock);
      FWake.wait(Hold, [&] { return FStop || !FPending.empty(); });
      if (FPending.empty()) return;
      Job = std::move(FPending.front());
      FPending.pop_front();
      // Bytes past a failure are cut off at the end; those before it are the file's and are
      // written whatever failed after them.
      Needed = Job.Offset < FFailedAt;
    }
    FRoom.notify_one();
    int Error = 0;
    size_t Written = 0;
    if (Needed) {
      const int64_t End = Job.Offset + static_cast<int64_t>(Job.Rows.Size());
      Reserve(Job.Offset, End);
      Written =
          WriteAtPlace(FFile, Job.Rows.Data(), Job.Rows.Size(), Job.Offset, FLimit, Error, FPiece);
    }
    std::lock_guard<std::mutex> Hold(FLock);
    if (Error != 0 && Job.Offset + static_cast<int64_t>(Written) < FFailedAt) {
      FFailedAt = Job.Offset + static_cast<int64_t>(Written);
      FError = Error;
    }
    Job.Rows.Clear();
    FSpare.push_back(std::move(Job.Rows));
    FRoom.notify_all();
  }
}

int TPlacedWrites::Finish() noexcept {
  if (FFinished) return FError;
  {
    std::lock_guard<std::mutex> Hold(FLock);
    FStop = true;
  }
  FWake.notify_all();
  for (TWorkerThread& T : FThreads) T.Join();
  FFinished = true;
  // Writes after the first failure may have gone through: the file ends where that one did.
  // Otherwise it ends at the furthest write, and a cut there, its size unchanged, gives back the
  // blocks allocated past it.
  const int64_t Cut = FError != 0 ? FFailedAt : FReserved > FEnd ? FEnd : -1;
  if (Cut >= 0) {
    while (::ftruncate(FFile, static_cast<off_t>(Cut)) != 0 && errno == EINTR) {
    }
  }
  return FError;
}

}  // namespace marlow
