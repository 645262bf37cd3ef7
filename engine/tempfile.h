#pragma once
// TTempFile: a scratch file of the engine's own (a view's row list, a sort's runs) in the
// system's temporary folder or one given. Its name is removed as soon as it is made, so the file
// is gone with its descriptor however the program ends: after success, cancel, failure, close or
// a crash, nothing is left behind in the folder.

#include <cstddef>
#include <cstdint>
#include <string>

namespace marlow {

// The folder scratch files go to when none is given: $TMPDIR, else /tmp.
std::string SystemTempFolder();

class TTempFile {
 public:
  // Makes the file in Folder (empty: SystemTempFolder()). Raises "Unable to create a temporary
  // file in \"FOLDER\": REASON".
  explicit TTempFile(const std::string& Folder);
  ~TTempFile();
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

  // Writes Count bytes at Offset. Raises "No room left in the temporary folder \"FOLDER\"" (a
  // full disk) or "Unable to write a temporary file in \"FOLDER\": REASON".
  void WriteAt(const void* Data, size_t Count, int64_t Offset);
  // Reads Count bytes at Offset; raises when fewer are there.
  void ReadAt(void* Target, size_t Count, int64_t Offset) const;
  // Reads up to Count bytes at Offset; answers how many.
  size_t ReadSome(void* Target, size_t Count, int64_t Offset) const;
  // Gives the disk space back: the file is empty afterwards.
  void Truncate();
  const std::string& Folder() const { return FFolder; }

 private:
  int FHandle = -1;
  std::string FFolder;
};

}  // namespace marlow
