// The kernel for AVX2 (with BMI1 and POPCNT, which every processor with AVX2 has): a
// block's bits from two 32-byte compares. Only this file's own functions are compiled for it,
// inside the target region, so that nothing shared with the rest of the program needs AVX2.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "csv/kernel.h"

#if defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,popcnt")
#endif

namespace marlow::kernel_avx2 {

constexpr const char* KernelName = "avx2";

inline uint64_t BitsOf(__m256i Low, __m256i High, __m256i Byte) {
  const auto L = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(Low, Byte)));
  const auto H = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(High, Byte)));
  return static_cast<uint64_t>(L) | static_cast<uint64_t>(H) << 32;
}

inline TEventBits Classify(const char* p, char D) {
  const __m256i Low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i High = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  return TEventBits{BitsOf(Low, High, _mm256_set1_epi8(D)),
                    BitsOf(Low, High, _mm256_set1_epi8('"')),
                    BitsOf(Low, High, _mm256_set1_epi8('\n'))};
}

#include "csv/kernel_generic.h"

}  // namespace marlow::kernel_avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace marlow {
extern const TKernel KernelAvx2 = kernel_avx2::Table;
}  // namespace marlow
#endif
