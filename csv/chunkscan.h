#pragma once
// The one loop that reads a stretch of an open file a chunk at a time and scans each chunk: the
// searches for a line or record start, for a line's end, for a page's quote state, and the
// looks at a file's first page.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "csv/openfile.h"
#include "csv/rows.h"

namespace marlow {

// What a chunk scan ended on.
struct TChunkScanEnd {
  int64_t Found = -1;   // the offset Scan answered, or -1
  int64_t Reached = 0;  // the offset the reads stopped at: To, or less when the file ended first
};

// Reads File's From..To in chunks of at most ChunkBytes, each followed by BufferSlack zeroed
// bytes, and hands each to Scan(Data, Got, At), where At is the offset of Data[0]. Scan answers
// an offset to stop there, or -1 to read on. Stop, when given, is polled before each chunk: a
// scan it stops ends as if the file had ended there.
template <typename TScan>
TChunkScanEnd ScanChunks(const TOpenFile& File, int64_t From, int64_t To, size_t ChunkBytes,
                         TScan&& Scan, const std::atomic<bool>* Stop = nullptr) {
  TChunkScanEnd End{-1, From};
  if (From >= To) return End;
  const size_t Size =
      static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(ChunkBytes), To - From));
  const std::unique_ptr<char[]> Chunk(new char[Size + BufferSlack]);
  for (int64_t At = From; At < To;) {
    if (Stop != nullptr && Stop->load(std::memory_order_relaxed)) break;
    const size_t Got = File.ReadAt(
        Chunk.get(), static_cast<size_t>(std::min<int64_t>(int64_t(Size), To - At)), At);
    if (Got == 0) break;
    std::memset(Chunk.get() + Got, 0, BufferSlack);
    End.Found = Scan(static_cast<const char*>(Chunk.get()), Got, At);
    At += static_cast<int64_t>(Got);
    End.Reached = At;
    if (End.Found >= 0) return End;
  }
  return End;
}

}  // namespace marlow
