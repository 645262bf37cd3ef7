#include "csv/filewindow.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace marlow {

namespace {

// The views mapped at one time, in every thread; a walk past that many copies its stretches.
constexpr int SlotCount = 64;

// One mapped view as the signal handler sees it. Free slots have State 0; a slot is claimed
// (1) before its fields are written and published (2) after, so the handler never reads a view
// half set up.
struct TSlot {
  std::atomic<int> State{0};
  std::atomic<char*> Base{nullptr};
  std::atomic<size_t> Length{0};
  std::atomic<volatile sig_atomic_t*> Faulted{nullptr};
};

TSlot Slots[SlotCount];
struct sigaction Previous {};

void OnBusError(int Signal, siginfo_t* Info, void* Context) {
  const int SavedErrno = errno;
  char* const Address = static_cast<char*>(Info->si_addr);
  for (TSlot& Slot : Slots) {
    if (Slot.State.load(std::memory_order_acquire) != 2) continue;
    char* const Base = Slot.Base.load(std::memory_order_relaxed);
    const size_t Length = Slot.Length.load(std::memory_order_relaxed);
    if (Address < Base || Address >= Base + Length) continue;
    // The view's pages from the lost one on read as zeros; the caller learns of it through the
    // flag and reads the stretch again.
    char* const From =
        Base + (static_cast<size_t>(Address - Base) & ~(TFileWindow::PageBytes() - 1));
    void* const Zeros = ::mmap(From, static_cast<size_t>(Base + Length - From), PROT_READ,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (Zeros == MAP_FAILED) break;
    *Slot.Faulted.load(std::memory_order_relaxed) = 1;
    errno = SavedErrno;
    return;
  }
  // Not a view of ours: as if this handler had never been installed.
  if (Previous.sa_handler == SIG_DFL || Previous.sa_handler == SIG_IGN) {
    // The default action: once this handler returns, the signal ends the process (a faulting
    // access is not retried into a loop; a sent signal is raised again).
    ::signal(Signal, SIG_DFL);
    ::raise(Signal);
  } else if ((Previous.sa_flags & SA_SIGINFO) != 0) {
    Previous.sa_sigaction(Signal, Info, Context);
  } else {
    Previous.sa_handler(Signal);
  }
  errno = SavedErrno;
}

bool InstallHandler() {
  TFileWindow::PageBytes();  // known before the handler can need it, which must not ask the system
  struct sigaction Action {};
  Action.sa_sigaction = OnBusError;
  Action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&Action.sa_mask);
  return ::sigaction(SIGBUS, &Action, &Previous) == 0;
}

bool HandlerInstalled() {
  static const bool Installed = InstallHandler();
  return Installed;
}

}  // namespace

size_t TFileWindow::PageBytes() {
  static const size_t Bytes = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return Bytes;
}

bool TFileWindow::Map(int File, int64_t Offset, size_t Length, bool Sequential) {
  Unmap();
  if (Length == 0 || !HandlerInstalled()) return false;
  int Slot = -1;
  for (int i = 0; i < SlotCount && Slot < 0; ++i) {
    int Free = 0;
    if (Slots[i].State.compare_exchange_strong(Free, 1, std::memory_order_acquire)) Slot = i;
  }
  if (Slot < 0) return false;
  void* const Base =
      ::mmap(nullptr, Length, PROT_READ, MAP_PRIVATE, File, static_cast<off_t>(Offset));
  if (Base == MAP_FAILED) {
    Slots[Slot].State.store(0, std::memory_order_release);
    return false;
  }
  // Read once, front to back: let the kernel read ahead and drop what was passed.
  if (Sequential) ::madvise(Base, Length, MADV_SEQUENTIAL);
  FBase = static_cast<char*>(Base);
  FLength = Length;
  FFile = File;
  FOffset = Offset;
  FSlot = Slot;
  Slots[Slot].Base.store(FBase, std::memory_order_relaxed);
  Slots[Slot].Length.store(Length, std::memory_order_relaxed);
  Slots[Slot].Faulted.store(&FFaulted, std::memory_order_relaxed);
  Slots[Slot].State.store(2, std::memory_order_release);
  return true;
}

void TFileWindow::Unmap() {
  if (FBase == nullptr) return;
  // Withdrawn from the handler before the address range can be reused by any other mapping.
  Slots[FSlot].State.store(1, std::memory_order_release);
  ::munmap(FBase, FLength);
  Slots[FSlot].State.store(0, std::memory_order_release);
  FBase = nullptr;
  FLength = 0;
  FSlot = -1;
}

}  // namespace marlow
