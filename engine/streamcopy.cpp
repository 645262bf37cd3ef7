/*
 * Drains the stream into the scratch file in the constructor, with FSize as both the read and the
 * write offset, so that the two stay in step; later reads go to the scratch file alone.
 */
#include "engine/streamcopy.h"

#include <memory>

#include "csv/exception.h"

namespace marlow {

TStreamCopy::TStreamCopy(const TByteSource& Stream, const std::string& Folder,
                         const std::function<bool()>& GoOn)
    : FCopy(Folder) {
  constexpr size_t Stretch = size_t{1} << 20;
  constexpr int64_t Between = int64_t{16} << 20;  // of text, between two questions to GoOn
  const auto Buffer = std::make_unique_for_overwrite<char[]>(Stretch);
  int64_t Asked = 0;
  for (;;) {
    const size_t Got = Stream.ReadAt(Buffer.get(), Stretch, FSize);
    if (Got == 0) break;
    FCopy.WriteAt(Buffer.get(), Got, FSize);
    FSize += static_cast<int64_t>(Got);
    if (FSize - Asked >= Between) {
      Asked = FSize;
      if (GoOn && !GoOn()) throw ECancelled("Opening cancelled");
    }
  }
  // Asked once more at the end, since a text under 16 MiB never reaches the question in the loop.
  if (GoOn && !GoOn()) throw ECancelled("Opening cancelled");
}

size_t TStreamCopy::ReadAt(char* Target, size_t Count, int64_t Offset) const {
  if (Offset >= FSize) return 0;
  return FCopy.ReadSome(Target, Count, Offset);
}

}  // namespace marlow
