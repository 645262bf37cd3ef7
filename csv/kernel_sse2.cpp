// The kernel for SSE2, which every x86-64 processor has: a block's bits from four 16-byte
// compares.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "csv/kernel.h"

#if defined(__x86_64__)
#include <emmintrin.h>

namespace marlow::kernel_sse2 {

constexpr const char* KernelName = "sse2";

inline TEventBits Classify(const char* p, char D) {
  const __m128i Separators = _mm_set1_epi8(D);
  const __m128i Quotes = _mm_set1_epi8('"');
  const __m128i LineFeeds = _mm_set1_epi8('\n');
  TEventBits Bits{0, 0, 0};
  for (ptrdiff_t k = 0; k < 4; ++k) {
    const __m128i Bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    auto Of = [&](__m128i Byte) {
      return static_cast<uint64_t>(
                 static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(Bytes, Byte))))
             << (16 * k);
    };
    Bits.Sep |= Of(Separators);
    Bits.Quote |= Of(Quotes);
    Bits.Lf |= Of(LineFeeds);
  }
  return Bits;
}

#include "csv/kernel_generic.h"

}  // namespace marlow::kernel_sse2

namespace marlow {
extern const TKernel KernelSse2 = kernel_sse2::Table;
}  // namespace marlow
#endif
