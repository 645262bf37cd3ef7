#pragma once
// Compressed input read once, in order: gzip (every member, as gzip writes them one after the
// other) and zstd (every frame). A file or a stream is recognised by its first bytes, not its
// name. Memory stays one input and one output stretch however far the data inflates.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace marlow {

class TOpenFile;

enum class TCompression { None, Gzip, Zstd };

// The messages compressed data fails with, however it is read: cut short at Offset, or not
// what its format allows there.
std::string CompressedEndsEarly(int64_t Offset);
std::string CompressedCorrupt(int64_t Offset, const std::string& Why);

// What the first bytes of a file say: the gzip magic 1F 8B, the zstd magic 28 B5 2F FD or that of
// a zstd skippable frame, 5x 2A 4D 18.
TCompression CompressionOf(std::string_view Start);
const char* CompressionName(TCompression Kind);

// Inflates the bytes of File read from its current position on, ReadRawAt at one offset after
// another, after Start, the bytes already read. Raises "The compressed file ends early at byte
// offset N" for data cut short and "The compressed file is corrupt at byte offset N: WHY".
class TDecompressor {
 public:
  virtual ~TDecompressor() = default;
  // Up to Count bytes of the data, fewer only at its end (0).
  virtual size_t Read(char* Target, size_t Count) = 0;
  // The file's bytes taken so far, read ahead included: how far the data is through. May be
  // asked on another thread than the one that reads.
  virtual int64_t RawRead() const = 0;
  static std::unique_ptr<TDecompressor> Make(TCompression Kind, const TOpenFile& File,
                                             std::string Start);
  // The same, inflating on a thread of its own a few stretches ahead of the reader, so that the
  // walk and the inflating run at once, as a pipe from gzip -dc would run them.
  static std::unique_ptr<TDecompressor> MakeAhead(TCompression Kind, const TOpenFile& File,
                                                  std::string Start);
};

}  // namespace marlow
