#pragma once
// TFileWindow: a read-only view of a stretch of an open file, mapped instead of copied, for a
// walk that would otherwise spend a third of its time in the kernel's copy.
//
// A mapped page that another program cuts off the file (truncate, a rewrite) would end the
// process with SIGBUS on its next read. Instead, a process-wide handler turns such a read into
// zeros, for every page from it to the end of the view, and marks the view Faulted: its owner
// must check Faulted before trusting what it read and read the stretch again by other means.
// A SIGBUS anywhere else goes on to whatever handled it before, or ends the process as usual.

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace marlow {

class TFileWindow {
 public:
  TFileWindow() = default;
  ~TFileWindow() { Unmap(); }
  TFileWindow(const TFileWindow&) = delete;
  TFileWindow& operator=(const TFileWindow&) = delete;

  // Maps Length bytes of File from Offset, a multiple of PageBytes, in place of the view before.
  // False, with nothing mapped, when the file cannot be mapped. Sequential tells the system the
  // view is read once, front to back; a view read on many threads at once in many places is not.
  bool Map(int File, int64_t Offset, size_t Length, bool Sequential = true);
  void Unmap();
  const char* Data() const { return FBase; }
  size_t Length() const { return FLength; }

  // A read of the view found its page gone since the last ClearFault; it read zeros instead.
  bool Faulted() const { return FFaulted != 0; }
  void ClearFault() { FFaulted = 0; }

  static size_t PageBytes();

 private:
  char* FBase = nullptr;
  size_t FLength = 0;
  int FFile = -1;
  int64_t FOffset = 0;
  int FSlot = -1;
  volatile sig_atomic_t FFaulted = 0;
};

}  // namespace marlow
