#pragma once
// TPlacedWrites: stretches of one output file written at their places by a few threads of its
// own, each handed over whole and written while the caller goes on. The export on many threads
// writes its ranges' rows so, each range's place known from the sizes of the ranges before it: one
// thread writing every byte in order was a quarter of the export's time.
//
// A write that fails is kept, the first in the file's order; Finish waits for every write and
// cuts the file back to the bytes before that failure, so that the file holds exactly the
// output's first bytes, as writing in order would have left them.
//
// Two things make the file system take the bytes at about twice the speed. The blocks are
// allocated ahead of the writes, a stretch at a time past the file's end (its size unchanged),
// rather than reserved block by block as each page is written; Finish gives back what was
// allocated past the last byte. And each write hands over at most PieceBytes: the page cache
// takes a write into pages as large as the write, and those of one or two megabytes cost two to
// seven times as much a byte to fill as those of 128 KiB.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "csv/csvwriter.h"
#include "csv/workers.h"

namespace marlow {

// Writes Size bytes at Offset of File (pwrite), Piece bytes at most a call, through partial
// writes and interrupts, as a disk that takes no byte at or past Limit (-1: no limit) would.
// Answers the bytes written and leaves the reason in Error (ENOSPC for a write that took nothing)
// when that is fewer than Size.
size_t WriteAtPlace(int File, const char* Data, size_t Size, int64_t Offset, int64_t Limit,
                    int& Error, size_t Piece = TCsvWriter::FileWritePiece) noexcept;

class TPlacedWrites {
 public:
  // File is not owned and stays open until Finish has returned. The file system is asked for the
  // blocks ReserveBytes at a time (0: not at all), never past Limit, and written Piece bytes at
  // most a call: tests make both small.
  TPlacedWrites(int File, int Threads, int64_t Limit,
                int64_t ReserveBytes = TCsvWriter::PlacedReserveBytes,
                size_t Piece = TCsvWriter::FileWritePiece);
  ~TPlacedWrites() { Finish(); }
  TPlacedWrites(const TPlacedWrites&) = delete;
  TPlacedWrites& operator=(const TPlacedWrites&) = delete;

  // Takes Rows' bytes to be written at Offset, leaving Rows an empty buffer of its own to fill
  // again; waits while every thread has writes in hand and a few more wait. False when a write
  // has failed already: the caller is to stop and Finish.
  bool Write(TCsvRowBuffer& Rows, int64_t Offset);
  // Waits for every write and ends the threads. After a failure the file is cut back to the
  // bytes before it, and otherwise to the end of the furthest write when blocks were allocated
  // past it; answers the failure's errno, 0 when every byte was written.
  int Finish() noexcept;

 private:
  struct TJob {
    TCsvRowBuffer Rows;
    int64_t Offset = 0;
  };
  void Run();
  // Asks for the blocks up to a stretch past End when End is past those allocated already.
  void Reserve(int64_t From, int64_t End) noexcept;

  int FFile;
  int64_t FLimit;
  int64_t FReserveBytes;
  size_t FPiece;
  std::mutex FLock;
  std::condition_variable FWake, FRoom;
  std::deque<TJob> FPending;
  std::vector<TCsvRowBuffer> FSpare;  // buffers written out, to hand back to Write's callers
  size_t FMaxPending;
  bool FStop = false;
  bool FFinished = false;
  // The first failure in the file's order: the file's bytes end there.
  int64_t FFailedAt = INT64_MAX;
  int FError = 0;
  int64_t FEnd = 0;  // the end of the furthest write handed over
  // Blocks are allocated up to FReserved (-1: none yet); FReserving stops at the first refusal.
  std::mutex FReserveLock;
  int64_t FReserved = -1;
  bool FReserving = true;
  std::vector<TWorkerThread> FThreads;
};

}  // namespace marlow
