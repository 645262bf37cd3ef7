#pragma once
// TZstdFrames: a zstd file of several frames (as pzstd writes it, or files joined with cat) read
// at any offset. A frame decompresses on its own, so a read decompresses from the start of the
// frame that holds its offset: the pages, the row index and every range of a walk read their
// own frames on their own threads. A file of one frame cannot be entered in the middle and is
// read as a stream instead.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "csv/bytesource.h"
#include "csv/parkedstates.h"

namespace marlow {

class TOpenFile;

class TZstdFrames final : public TByteSource {
 public:
  struct TFrame {
    int64_t Raw = 0;     // file offset of its magic number
    int64_t RawEnd = 0;  // just past its last byte (the file's end for one cut short)
    int64_t Text = 0;    // offset of its first byte in the decompressed data
    int64_t Size = 0;    // bytes it decompresses to
  };

  // Reads the table of File's frames (not owned; it stays open while the source is read) from
  // their headers, and decompresses those whose header does not give their size on Threads
  // threads to learn it. Data that is cut short or corrupt ends the table: the data before it
  // reads, and a read at its place raises "The compressed file ends early at byte offset N" or
  // "The compressed file is corrupt at byte offset N: WHY". Frames that inflate past
  // InflateLimit times their size are not measured (Inflates() says so): such a file is read as
  // a stream, in which a walk's progress and cancel apply.
  // Progress, when given, is told on the calling thread how many compressed bytes of the frames
  // being measured are done, of how many; answering false stops the measuring with ECancelled.
  using TProgress = std::function<bool(int64_t Done, int64_t Total)>;
  TZstdFrames(const TOpenFile& File, int Threads, int64_t InflateLimit = 1024,
              const TProgress& Progress = {});
  ~TZstdFrames() override;
  TZstdFrames(const TZstdFrames&) = delete;
  TZstdFrames& operator=(const TZstdFrames&) = delete;

  int64_t Size() const override { return FSize; }
  size_t ReadAt(char* Target, size_t Count, int64_t Offset) const override;
  // Ranges of a walk that begin where frames begin decompress no frame twice.
  int64_t Grain() const override;

  // The frames that hold data, in file order; skippable frames are not among them.
  const std::vector<TFrame>& Frames() const { return FFrames; }
  bool Inflates() const { return FInflates; }

 private:
  struct TState;
  std::unique_ptr<TState> TakeState(size_t Frame, int64_t Offset) const;
  void Scan();
  void Measure(int Threads, int64_t InflateLimit, const TProgress& Progress);
  // Where the data stops being readable, and why: the table ends there.
  void Fail(std::string Message);

  const TOpenFile* FFile;  // not owned
  std::vector<TFrame> FFrames;
  int64_t FSize = 0;
  int64_t FGrain = 0;
  int64_t FFailAt = -1;  // decompressed offset of the failure, or -1
  std::string FFailure;
  bool FInflates = false;
  std::vector<size_t> FUnsized;  // frames whose header gives no size, while they are measured
  mutable TParkedStates<TState> FParked;
};

}  // namespace marlow
