#pragma once
// A gzip file read at any offset of its text: one pass inflates it whole and notes, every few
// MiB of output at a deflate block's end, the bit where the next block begins and the 32 KiB of
// text before it (a checkpoint); a read then inflates from the checkpoint before it. Kept in a
// cache folder, the checkpoints make a second open of the same file instant.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "csv/bytesource.h"
#include "csv/parkedstates.h"

namespace marlow {

class TOpenFile;

struct TGzipCheckpoint {
  int64_t In = 0;   // the file offset of the first whole byte of the block
  int Bits = 0;     // 0..7: the block begins this many bits before In, in the byte before it
  int64_t Out = 0;  // its offset in the text
  // The text before Out that the block may refer back to (up to 32 KiB, of its member only),
  // deflated to keep the index small; empty where a member begins.
  std::string Window;
};

class TGzipIndex {
 public:
  struct TSettings {
    // A checkpoint after a block that ends at least this far past the one before.
    int64_t Spacing = int64_t{1} << 20;
    // Past this many, every other one is dropped and the spacing doubled: a file that inflates
    // to terabytes holds the index to a bounded size (each takes about 10 KiB).
    size_t MaxCheckpoints = 4096;
  };
  // Reports the file's bytes inflated so far; answering false stops the pass with ECancelled.
  using TProgress = std::function<bool(int64_t InDone)>;

  // One pass over the gzip file File (every member, as gzip writes them one after the other).
  // Raises "The compressed file ends early at byte offset N" and "The compressed file is
  // corrupt at byte offset N: WHY".
  static TGzipIndex Build(const TOpenFile& File, const TSettings& Settings,
                          const TProgress& Progress = {});

  int64_t TextSize() const { return FTextSize; }
  const std::vector<TGzipCheckpoint>& Checkpoints() const { return FCheckpoints; }

  // The index as bytes, with the key of the file it was made for and a checksum; Parse answers
  // nothing for bytes that are not such an index or for another key.
  std::string Serialize(const std::string& Key) const;
  static std::optional<TGzipIndex> Parse(const std::string& Bytes, const std::string& Key);

 private:
  int64_t FTextSize = 0;
  std::vector<TGzipCheckpoint> FCheckpoints;  // rising; the first at 0
};

// The index kept for a file between runs, in $XDG_CACHE_HOME/marlow-csv (else ~/.cache/...):
// one entry per path, valid while the file's size and modification time stay as they were.
class TGzipIndexCache {
 public:
  // The cache's total size is kept under Limit, the oldest entries removed first.
  static constexpr int64_t DefaultLimit = int64_t{512} << 20;
  static std::string Folder();
  // The key of the open file: its full path, size and modification time.
  static std::string KeyOf(const TOpenFile& File);
  // The entry for File when there is one for its key now; a stale, short or damaged entry is
  // removed and nothing is answered.
  static std::optional<TGzipIndex> Load(const TOpenFile& File);
  // Writes the entry for File (a temporary file renamed into place, readable by its owner only)
  // and removes stale entries and the oldest while the whole is over Limit. A cache that cannot
  // be written is no failure: the index is made again next time.
  static void Store(const TOpenFile& File, const TGzipIndex& Index, int64_t Limit = DefaultLimit);
};

// The text of a gzip file through its index, safe on many threads. Each read inflates from the
// nearest checkpoint before it, or goes on with the inflating a read before it left parked at
// the offset it stopped at: a walk's reads one after another inflate each byte once.
class TGzipText final : public TByteSource {
 public:
  // File (not owned) stays open while the source is read.
  TGzipText(const TOpenFile& File, TGzipIndex Index);
  ~TGzipText() override;
  TGzipText(const TGzipText&) = delete;
  TGzipText& operator=(const TGzipText&) = delete;
  int64_t Size() const override { return FIndex.TextSize(); }
  size_t ReadAt(char* Target, size_t Count, int64_t Offset) const override;
  int64_t Grain() const override;
  const TGzipIndex& Index() const { return FIndex; }

  struct TInflater;

 private:
  std::unique_ptr<TInflater> Take(int64_t Offset) const;

  const TOpenFile* FFile;  // not owned
  TGzipIndex FIndex;
  mutable TParkedStates<TInflater> FParked;
};

}  // namespace marlow
