/*
 * Does all its work through one descriptor, the file's name being removed once it is open. Each
 * read and write passes its own offset and moves no shared position, so ReadSome can run beside
 * WriteAt. Loops carry on after short transfers and signals; other failed reads and writes raise
 * with the folder's name.
 */
#include "engine/tempfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "csv/exception.h"

namespace marlow {

std::string SystemTempFolder() {
  const char* Dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the file would be made in the root folder.
  return Dir != nullptr && *Dir != '\0' ? std::string(Dir) : std::string("/tmp");
}

TTempFile::TTempFile(const std::string& Folder)
    : FFolder(Folder.empty() ? SystemTempFolder() : Folder) {
  std::string Pattern = FFolder + "/marlow-view-XXXXXX";
  std::vector<char> Name(Pattern.begin(), Pattern.end());
  // mkostemp writes the chosen name over the Xs, so it needs a writable buffer, ended by a null.
  Name.push_back('\0');
  FHandle = ::mkostemp(Name.data(), O_CLOEXEC);
  if (FHandle < 0)
    throw Exception(FormatMessage("Unable to create a temporary file in \"%s\": %s",
                                  {FFolder, std::strerror(errno)}));
  ::unlink(Name.data());
}

TTempFile::~TTempFile() {
  if (FHandle >= 0) ::close(FHandle);
}

void TTempFile::WriteAt(const void* Data, size_t Count, int64_t Offset) {
  const char* From = static_cast<const char*>(Data);
  while (Count > 0) {
    const ssize_t Done = ::pwrite(FHandle, From, Count, Offset);
    if (Done < 0 && errno == EINTR) continue;
    if (Done <= 0) {
      // A write of 0 bytes sets no errno, so it is taken as a full disk; looping on it might never
      // end.
      const int Error = Done < 0 ? errno : ENOSPC;
      if (Error == ENOSPC || Error == EDQUOT)
        throw Exception(FormatMessage("No room left in the temporary folder \"%s\"", {FFolder}));
      throw Exception(FormatMessage("Unable to write a temporary file in \"%s\": %s",
                                    {FFolder, std::strerror(Error)}));
    }
    From += Done;
    Count -= static_cast<size_t>(Done);
    Offset += Done;
  }
}

size_t TTempFile::ReadSome(void* Target, size_t Count, int64_t Offset) const {
  char* To = static_cast<char*>(Target);
  size_t Got = 0;
  while (Got < Count) {
    const ssize_t Done =
        ::pread(FHandle, To + Got, Count - Got, Offset + static_cast<int64_t>(Got));
    if (Done < 0 && errno == EINTR) continue;
    if (Done < 0)
      throw Exception(FormatMessage("Unable to read a temporary file in \"%s\": %s",
                                    {FFolder, std::strerror(errno)}));
    // End of the file: asked for 100 bytes with 40 left, the answer is 40.
    if (Done == 0) break;
    Got += static_cast<size_t>(Done);
  }
  return Got;
}

void TTempFile::ReadAt(void* Target, size_t Count, int64_t Offset) const {
  if (ReadSome(Target, Count, Offset) != Count)
    throw Exception(
        FormatMessage("A temporary file in \"%s\" is shorter than was written", {FFolder}));
}

void TTempFile::Truncate() {
  if (::ftruncate(FHandle, 0) != 0) {
    // Nothing to report: the space comes back when the descriptor closes.
  }
}

}  // namespace marlow
