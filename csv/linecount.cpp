#include "csv/linecount.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace marlow {

size_t CountLineFeedsReference(const char* Data, size_t Size) {
  size_t Count = 0;
  for (size_t i = 0; i < Size; ++i) Count += Data[i] == '\n' ? 1 : 0;
  return Count;
}

size_t CountLineFeeds(const char* Data, size_t Size) {
  size_t Count = 0;
#if defined(__SSE2__)
  const __m128i Lf = _mm_set1_epi8('\n');
  const __m128i Zero = _mm_setzero_si128();
  while (Size >= 16) {
    // Each byte lane counts its matches (a compare gives -1) for at most 255 blocks before it
    // would wrap; the lanes are then summed.
    const size_t Blocks = std::min<size_t>(Size / 16, 255);
    __m128i Lanes = Zero;
    for (size_t b = 0; b < Blocks; ++b, Data += 16)
      Lanes = _mm_sub_epi8(
          Lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Data)), Lf));
    const __m128i Sums = _mm_sad_epu8(Lanes, Zero);
    Count += static_cast<size_t>(_mm_cvtsi128_si32(Sums)) +
             static_cast<size_t>(_mm_extract_epi16(Sums, 4));
    Size -= Blocks * 16;
  }
#endif
  return Count + CountLineFeedsReference(Data, Size);
}

}  // namespace marlow
