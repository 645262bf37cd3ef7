/*
 * Keeps rows as fixed 16-byte entries, so the row at index 3 starts at byte 48.
 */
#include "engine/viewstore.h"

namespace marlow {

TViewStore::TViewStore(const std::string& Folder) : FFile(Folder) {}

void TViewStore::Append(const TViewEntry* Rows, size_t Count) {
  if (Count == 0) return;
  const int64_t At = FCount.load(std::memory_order_relaxed);
  FFile.WriteAt(Rows, Count * sizeof(TViewEntry), At * int64_t{sizeof(TViewEntry)});
  // Published only after the write, paired with the acquire in Count: no reader sees a row counted
  // before its bytes are there.
  FCount.store(At + static_cast<int64_t>(Count), std::memory_order_release);
}

void TViewStore::Read(int64_t First, size_t Count, TViewEntry* Out) const {
  if (Count == 0) return;
  FFile.ReadAt(Out, Count * sizeof(TViewEntry), First * int64_t{sizeof(TViewEntry)});
}

}  // namespace marlow
