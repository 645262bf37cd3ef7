#include "csv/openfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "csv/bytesource.h"
#include "csv/exception.h"

namespace marlow {

TOpenFile::TOpenFile() = default;

TOpenFile::~TOpenFile() {
  Close();
}

void TOpenFile::SetSource(std::unique_ptr<TByteSource> Source) {
  FSource = std::move(Source);
  FSize = FSource != nullptr ? FSource->Size() : FRawSize;
}

void TOpenFile::Open(const std::string& FileName, bool AllowStream) {
  Close();
  const int File = FileName == "-" ? ::fcntl(0, F_DUPFD_CLOEXEC, 0)
                                   : ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat Info {};
  int Error = 0;
  std::string Reason;
  if (File < 0)
    Error = errno;
  else if (::fstat(File, &Info) != 0)
    Error = errno;
  else if (S_ISDIR(Info.st_mode))
    Error = EISDIR;
  else if (!S_ISREG(Info.st_mode) && !AllowStream)
    Reason =
        "it is not a regular file (a pipe, a FIFO or a device), which can be counted, "
        "exported or searched but not paged";
  if (Error != 0) Reason = std::strerror(Error);
  if (!Reason.empty()) {
    if (File >= 0) ::close(File);
    throw Exception(FormatMessage("Unable to open file \"%s\": %s", {FileName, Reason}));
  }
  FStream = !S_ISREG(Info.st_mode);
  FHandle = File;
  FName = FileName;
  FSize = FStream ? 0 : static_cast<int64_t>(Info.st_size);
  FRawSize = FSize;
  FDevice = static_cast<uint64_t>(Info.st_dev);
  FInode = static_cast<uint64_t>(Info.st_ino);
}

void TOpenFile::Close() {
  FSource.reset();
  if (FHandle >= 0) ::close(FHandle);
  FHandle = -1;
  FName.clear();
  FSize = FRawSize = 0;
  FDevice = FInode = 0;
  FStream = false;
}

int64_t TOpenFile::CurrentSize() const {
  struct stat Info {};
  if (FHandle < 0 || ::fstat(FHandle, &Info) != 0) return -1;
  const auto Now = static_cast<int64_t>(Info.st_size);
  // A source's bytes are as long as they were while the file's are; changed, they are lost.
  if (FSource != nullptr) return Now == FRawSize ? FSize : -1;
  return Now;
}

size_t TOpenFile::ReadAt(char* Target, size_t Count, int64_t Offset) const {
  if (FSource != nullptr) return FSource->ReadAt(Target, Count, Offset);
  return ReadRawAt(Target, Count, Offset);
}

size_t TOpenFile::ReadRawAt(char* Target, size_t Count, int64_t Offset) const {
  size_t Done = 0;
  while (Done < Count) {
    // A stream is read where it stands, which is Offset for a caller that reads it in order.
    const ssize_t n = FStream ? ::read(FHandle, Target + Done, Count - Done)
                              : ::pread(FHandle, Target + Done, Count - Done,
                                        static_cast<off_t>(Offset + static_cast<int64_t>(Done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseReadError(std::strerror(errno));
    }
    if (n == 0) break;  // the file ends earlier than it did when it was opened
    Done += static_cast<size_t>(n);
  }
  return Done;
}

void TOpenFile::RaiseReadError(std::string_view Reason) const {
  throw Exception(FormatMessage("Unable to read file \"%s\": %s", {FName, Reason}));
}

}  // namespace marlow
