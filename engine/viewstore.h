#pragma once
// TViewStore: the ordered list of a view's rows, each a record start and its row number in the
// file, kept in a temporary file rather than in memory, and readable while it grows: one thread
// appends, any thread reads the rows appended so far.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/tempfile.h"

namespace marlow {

// One row of a view: where its record begins in the file, and its number there (from 1).
struct TViewEntry {
  int64_t Offset = 0;
  int64_t Row = 0;
};

class TViewStore {
 public:
  // The rows go to a temporary file in Folder (empty: the system's).
  explicit TViewStore(const std::string& Folder);
  TViewStore(const TViewStore&) = delete;
  TViewStore& operator=(const TViewStore&) = delete;

  // Appends Count rows after those there; one thread at a time. Raises the temporary file's
  // errors (a full disk names the folder).
  void Append(const TViewEntry* Rows, size_t Count);
  // Rows appended so far; any thread.
  int64_t Count() const { return FCount.load(std::memory_order_acquire); }
  // Rows First..First+Count-1, all appended already, into Out.
  void Read(int64_t First, size_t Count, TViewEntry* Out) const;
  const std::string& Folder() const { return FFile.Folder(); }

 private:
  TTempFile FFile;
  std::atomic<int64_t> FCount{0};
};

}  // namespace marlow
