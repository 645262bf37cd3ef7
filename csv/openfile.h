#pragma once
// TOpenFile: a delimited file opened read-only, as the paged view and every walk cursor read it.
// Reads at an offset change no shared position, so cursors on several threads may read one
// TOpenFile at once.
//
// A regular file is also mapped whole, once, when it is opened: a walk on one thread reads its
// stretches in place through that one mapping, with no mapping of its own to make and undo. The
// workers of a walk on several threads and of the row index read theirs with ReadAt instead: the
// pages they would pass through the mapping would have to be given back (Release), and each
// give-back stops every core the process runs on. A read of a page that another program has cut
// off the file reads zeros and marks the mapping Faulted (TFileWindow), after which nobody may
// trust or use it again.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "csv/filewindow.h"

namespace marlow {

class TByteSource;

class TOpenFile {
 public:
  TOpenFile();
  ~TOpenFile();
  TOpenFile(const TOpenFile&) = delete;
  TOpenFile& operator=(const TOpenFile&) = delete;

  // Raises `Unable to open file "NAME": REASON` (a folder included); the file open before is
  // closed first, so after a failure none is open. "-" is standard input. Without AllowStream,
  // anything but a regular file is refused.
  void Open(const std::string& FileName, bool AllowStream = false);
  void Close();
  bool IsOpen() const { return FHandle >= 0; }

  int Handle() const { return FHandle; }
  const std::string& Name() const { return FName; }
  // The size when it was opened; 0 for a stream. With a source, the size of its bytes.
  int64_t Size() const { return FSize; }
  // A pipe, a FIFO, a device or standard input ("-"): read once, in order, from its start, with
  // ReadAt called for one offset after another; its size is not known.
  bool IsStream() const { return FStream; }
  uint64_t Device() const { return FDevice; }
  uint64_t Inode() const { return FInode; }
  // The size now, which another program may have changed; -1 when it cannot be asked. With a
  // source, its size while the file's stays as it was, else -1.
  int64_t CurrentSize() const;

  // The file's first MappedSize() bytes, mapped, or null where it did not map (a stream, an empty
  // file, a file system that does not map). Only whole pages are mapped: the part-filled last
  // page, which leaves no slack to scan past the data, is read. Valid until Close.
  // A file read through a source has no bytes of its own to show: nothing is mapped then.
  const char* Mapped() const { return FSource != nullptr ? nullptr : FMapping.Data(); }
  int64_t MappedSize() const { return FSource != nullptr ? 0 : FMappedSize; }
  // A read of the mapping met a page cut off the file and read zeros: the bytes read through it
  // since are in doubt, and the mapping is not to be used again.
  bool MapFaulted() const { return FMapping.Faulted(); }
  // Asks the system to read From..To of the mapping ahead, a range about to be walked.
  void WillNeed(int64_t From, int64_t To) const;
  // Gives back the memory of the mapped whole pages inside From..To, walked already: the file's
  // pages stay in the page cache, and a later read maps them again. Keeps a walk of a large file
  // from holding every page it has passed.
  void Release(int64_t From, int64_t To) const;

  // Reads up to Count bytes at Offset; fewer only where the file ends. Raises the read error.
  // With a source, its bytes, at its offsets.
  size_t ReadAt(char* Target, size_t Count, int64_t Offset) const;
  // The file's own bytes, whatever source reads it.
  size_t ReadRawAt(char* Target, size_t Count, int64_t Offset) const;
  // From now on Size and ReadAt are Source's (its text decoded, say); RawSize stays the file's.
  // Close drops it.
  void SetSource(std::unique_ptr<TByteSource> Source);
  const TByteSource* Source() const { return FSource.get(); }
  int64_t RawSize() const { return FRawSize; }
  // The file's own bytes, mapped (its first RawMappedSize), whatever source reads it; null
  // where it did not map.
  const char* RawMapped() const { return FMapping.Data(); }
  int64_t RawMappedSize() const { return FMappedSize; }
  // Reads the file from here on as a stream, once and in order from its current position, as a
  // compressed file is read.
  void ReadAsStream();
  // Release for the file's own mapping, which a source reads in place.
  void ReleaseRaw(int64_t From, int64_t To) const;
  // `Unable to read file "NAME": REASON`, for every way a read of the file fails.
  [[noreturn]] void RaiseReadError(std::string_view Reason) const;

 private:
  int FHandle = -1;
  std::string FName;
  int64_t FSize = 0;
  int64_t FRawSize = 0;
  std::unique_ptr<TByteSource> FSource;
  uint64_t FDevice = 0;
  uint64_t FInode = 0;
  bool FStream = false;
  TFileWindow FMapping;
  int64_t FMappedSize = 0;
};

}  // namespace marlow
