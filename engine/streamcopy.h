#pragma once
// TStreamCopy: the text of a file that can only be read once, in order (a zstd file of one frame,
// compressed text in another encoding), copied as it is decoded into a scratch file, which then
// reads at any offset: the file pages, indexes and walks on every core as a plain one does. The
// scratch file is gone with the copy, however the program ends.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "csv/bytesource.h"
#include "engine/tempfile.h"

namespace marlow {

class TStreamCopy final : public TByteSource {
 public:
  // Reads Stream to its end into a scratch file in Folder (empty: the system's). GoOn is asked
  // every few MiB; false stops the copy with ECancelled. Raises what the stream raises (the
  // compressed file cut short or corrupt) and TTempFile's messages (a full disk names the
  // folder); the scratch file is gone then too.
  TStreamCopy(const TByteSource& Stream, const std::string& Folder,
              const std::function<bool()>& GoOn);
  int64_t Size() const override { return FSize; }
  size_t ReadAt(char* Target, size_t Count, int64_t Offset) const override;

 private:
  TTempFile FCopy;
  int64_t FSize = 0;
};

}  // namespace marlow
