// The kernel in plain C++, for any processor: the block's bits found a byte at a time.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "csv/kernel.h"

namespace marlow::kernel_plain {

constexpr const char* KernelName = "plain";

inline TEventBits Classify(const char* p, char D) {
  TEventBits Bits{0, 0, 0};
  for (int k = 0; k < 64; ++k) {
    const uint64_t Bit = uint64_t{1} << k;
    const char c = p[k];
    if (c == D) Bits.Sep |= Bit;
    if (c == '"') Bits.Quote |= Bit;
    if (c == '\n') Bits.Lf |= Bit;
  }
  return Bits;
}

#include "csv/kernel_generic.h"

}  // namespace marlow::kernel_plain

namespace marlow {
extern const TKernel KernelPlain = kernel_plain::Table;
}  // namespace marlow
