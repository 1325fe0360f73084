// The line counter's block loop on 16-byte SSE2 vectors, which every x86-64
// processor has.
#include <emmintrin.h>

#include "count/line_blocks.h"

size_t BlockHitsSse2(const unsigned char* p, size_t n, uint32_t* hits) {
  constexpr size_t kStep = 16;
  // A step examines the indices i to i + 15 and so reads 2 bytes past them.
  if (n < kStep + 2) return 0;
  const __m128i cr = _mm_set1_epi8(13);
  const __m128i lf = _mm_set1_epi8(10);
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;  // two 64-bit sums
  size_t i = 0;
  for (size_t left = (n - 2) / kStep; left > 0;) {
    // A lane gains at most 2 per step (a CR with an LF after it and an LF
    // or zero two on), so its 8-bit sum stays below 256 for 127 steps.
    const size_t run = left < 127 ? left : 127;
    left -= run;
    __m128i lanes = zero;
    for (size_t end = i + run * kStep; i < end; i += kStep) {
      const __m128i b0 =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i b1 =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
      const __m128i b2 =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 2));
      const __m128i lf2 = _mm_cmpeq_epi8(b2, lf);
      const __m128i zero2 = _mm_cmpeq_epi8(b2, zero);
      // Each test gives -1 where it holds. A CR adds test 1 and tests 2 or
      // 3 (never both); an LF adds test 4; no byte is both, so OR joins.
      const __m128i at_cr = _mm_and_si128(
          _mm_cmpeq_epi8(b0, cr),
          _mm_add_epi8(_mm_cmpeq_epi8(b1, lf), _mm_or_si128(lf2, zero2)));
      const __m128i at_lf = _mm_and_si128(_mm_cmpeq_epi8(b0, lf), zero2);
      lanes = _mm_sub_epi8(lanes, _mm_or_si128(at_cr, at_lf));
    }
    sums = _mm_add_epi64(sums, _mm_sad_epu8(lanes, zero));
  }
  const uint64_t sum =
      static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
      static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  // Counts wrap modulo 2^32.
  *hits += static_cast<uint32_t>(sum);
  return i;
}
