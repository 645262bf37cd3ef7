#include "csv/openfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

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

namespace {

// Whether a read at the start gives a byte; a failed read is left to the reads that follow.
bool HoldsData(int File) {
  char Byte;
  ssize_t n;
  do {
    n = ::pread(File, &Byte, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

}  // namespace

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
  // A pseudo-file (/proc/self/maps) says it is regular and empty, yet reads: it is read as a
  // stream, once, rather than counted as empty.
  const bool SizeLies = S_ISREG(Info.st_mode) && Info.st_size == 0 && HoldsData(File);
  const bool Stream = !S_ISREG(Info.st_mode) || SizeLies;
  if (Error == 0 && Stream && !AllowStream)
    Reason = SizeLies ? "its size reads 0 while it holds data (a file the system makes as it is "
                        "read), which can be counted, exported or searched but not paged"
                      : "it is not a regular file (a pipe, a FIFO or a device), which can be "
                        "counted, exported or searched but not paged";
  if (Error != 0) Reason = std::strerror(Error);
  if (!Reason.empty()) {
    if (File >= 0) ::close(File);
    throw Exception(FormatMessage("Unable to open file \"%s\": %s", {FileName, Reason}));
  }
  FStream = Stream;
  FHandle = File;
  FName = FileName;
  FSize = FStream ? 0 : static_cast<int64_t>(Info.st_size);
  FRawSize = FSize;
  FDevice = static_cast<uint64_t>(Info.st_dev);
  FInode = static_cast<uint64_t>(Info.st_ino);
  // Mapping costs only address space; a file that does not map is read instead.
  const auto Page = static_cast<int64_t>(TFileWindow::PageBytes());
  const int64_t Whole = FSize - FSize % Page;
  if (!FStream && Whole > 0 && FMapping.Map(FHandle, 0, static_cast<size_t>(Whole), false))
    FMappedSize = Whole;
}

void TOpenFile::Close() {
  FSource.reset();
  FMapping.Unmap();
  FMappedSize = 0;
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

namespace {

// The whole pages of the mapping inside From..To, as an address and a length; none when empty.
std::pair<char*, size_t> PagesWithin(const char* Base, int64_t Mapped, int64_t From, int64_t To,
                                     bool Outward) {
  const auto Page = static_cast<int64_t>(TFileWindow::PageBytes());
  From = std::max<int64_t>(From, 0);
  To = std::min(To, Mapped);
  const int64_t First = Outward ? From - From % Page : (From + Page - 1) / Page * Page;
  const int64_t Last = Outward ? std::min(Mapped, (To + Page - 1) / Page * Page) : To - To % Page;
  if (Base == nullptr || Last <= First) return {nullptr, 0};
  return {const_cast<char*>(Base) + First, static_cast<size_t>(Last - First)};
}

}  // namespace

void TOpenFile::WillNeed(int64_t From, int64_t To) const {
  const auto [At, Length] = PagesWithin(Mapped(), FMappedSize, From, To, true);
  if (Length > 0) ::madvise(At, Length, MADV_WILLNEED);
}

void TOpenFile::Release(int64_t From, int64_t To) const {
  // Only pages wholly inside: a page shared with a stretch still being walked stays.
  const auto [At, Length] = PagesWithin(Mapped(), FMappedSize, From, To, false);
  if (Length > 0) ::madvise(At, Length, MADV_DONTNEED);
}

void TOpenFile::ReadAsStream() {
  FMapping.Unmap();
  FMappedSize = 0;
  FStream = true;
  FSize = FRawSize = 0;
}

void TOpenFile::ReleaseRaw(int64_t From, int64_t To) const {
  const auto [At, Length] = PagesWithin(FMapping.Data(), FMappedSize, From, To, false);
  if (Length > 0) ::madvise(At, Length, MADV_DONTNEED);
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
