/*
 * Holds the kernel in use in one atomic pointer, null until the first Kernel() call fills it. That
 * choice and UseKernel both look names up among the kernels this processor runs. The cut's scratch
 * room grows here too.
 */
#include "csv/kernel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "csv/exception.h"

namespace marlow {

extern const TKernel KernelPlain;
#if defined(__x86_64__)
extern const TKernel KernelSse2;
extern const TKernel KernelAvx2;
#endif

namespace {

bool Runs(const TKernel& K) {
#if defined(__x86_64__)
  if (&K == &KernelAvx2)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("popcnt");
#endif
  (void)K;
  return true;
}

const TKernel* Named(std::string_view Name) {
  for (const TKernel* K : AvailableKernels())
    if (Name == K->Name) return K;
  return nullptr;
}

const TKernel* Chosen() {
  if (const char* Wanted = std::getenv("MARLOW_KERNEL"))
    if (const TKernel* K = Named(Wanted)) return K;
  // The list runs from plain to AVX2, so its last entry is the best; an unknown or unsupported
  // MARLOW_KERNEL also ends here.
  return AvailableKernels().back();
}

std::atomic<const TKernel*> Current{nullptr};

}  // namespace

char* TCutScratch::Grow(size_t Bytes) {
  // Doubling keeps regrowth rare: with 4096 bytes held, a request for 5000 makes 8192.
  const size_t Size = std::max({Bytes, 2 * FBytes.size(), size_t{4096}});
  try {
    FBytes.resize(Size);
  } catch (const std::bad_alloc&) {
    throw Exception("Not enough memory for a record of " + std::to_string(Bytes) + " bytes");
  }
  return FBytes.data();
}

std::vector<const TKernel*> AvailableKernels() {
  std::vector<const TKernel*> All{&KernelPlain};
#if defined(__x86_64__)
  All.push_back(&KernelSse2);
  if (Runs(KernelAvx2)) All.push_back(&KernelAvx2);
#endif
  return All;
}

const TKernel& Kernel() {
  const TKernel* K = Current.load(std::memory_order_acquire);
  if (K == nullptr) {
    static const TKernel* const First = Chosen();
    K = First;
    const TKernel* Expected = nullptr;
    // If another thread stored a kernel first, the exchange fails and leaves that one in Expected,
    // so its choice stands.
    if (!Current.compare_exchange_strong(Expected, K)) K = Expected;
  }
  return *K;
}

const TKernel* UseKernel(std::string_view Name) {
  const TKernel* K = Named(Name);
  if (K == nullptr) return nullptr;
  // Asked before the store, since afterwards it would answer K itself.
  const TKernel* Before = &Kernel();
  Current.store(K, std::memory_order_release);
  return Before;
}

}  // namespace marlow
