// The line counter's block loop on 32-byte AVX2 vectors. This file alone is
// built for AVX2, and runs only where the processor has it.
#include <immintrin.h>

#include "count/line_blocks.h"

namespace {

__m256i Load(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Where the tests hold at 32 indices: -1 or -2 in a lane whose index has one
// or two hits. b0, b1 and b2 are the bytes at the indices and one and two
// places on; cr0 marks the CRs of b0 and zero2 the zeros of b2.
__m256i StepHits(__m256i b0, __m256i b1, __m256i b2, __m256i cr0,
                 __m256i zero2) {
  const __m256i lf = _mm256_set1_epi8(10);
  // Each test gives -1 where it holds. A CR adds test 1 and tests 2 or 3
  // (never both); an LF adds test 4; no byte is both, so OR joins.
  const __m256i lf_or_zero2 = _mm256_or_si256(_mm256_cmpeq_epi8(b2, lf), zero2);
  const __m256i at_cr = _mm256_and_si256(
      cr0, _mm256_add_epi8(_mm256_cmpeq_epi8(b1, lf), lf_or_zero2));
  const __m256i at_lf = _mm256_and_si256(_mm256_cmpeq_epi8(b0, lf), zero2);
  return _mm256_or_si256(at_cr, at_lf);
}

// StepHits where b2 holds no zero, as in text without zero bytes: then
// only tests 1 and 2 can hold.
__m256i StepHitsWithoutZeros(__m256i b1, __m256i b2, __m256i cr0) {
  const __m256i lf = _mm256_set1_epi8(10);
  return _mm256_and_si256(cr0, _mm256_add_epi8(_mm256_cmpeq_epi8(b1, lf),
                                               _mm256_cmpeq_epi8(b2, lf)));
}

uint64_t SumOfLanes(__m256i sums) {
  const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(sums),
                                     _mm256_extracti128_si256(sums, 1));
  return static_cast<uint64_t>(_mm_cvtsi128_si64(pair)) +
         static_cast<uint64_t>(
             _mm_cvtsi128_si64(_mm_unpackhi_epi64(pair, pair)));
}

}  // namespace

size_t BlockHitsAvx2(const unsigned char* p, size_t n, uint32_t* hits) {
  // A step examines the 64 indices from i on and so reads 2 bytes past
  // them.
  constexpr size_t kStep = 64;
  if (n < kStep + 2) return 0;
  const __m256i cr = _mm256_set1_epi8(13);
  const __m256i zero = _mm256_setzero_si256();
  __m256i sums = zero;  // four 64-bit sums
  size_t i = 0;
  for (size_t left = (n - 2) / kStep; left > 0;) {
    // A lane gains at most 4 per step, 2 at each of its two indices (a CR
    // with an LF after it and an LF or zero two on), so its 8-bit sum stays
    // below 256 for 63 steps.
    const size_t run = left < 63 ? left : 63;
    left -= run;
    __m256i lanes = zero;
    for (size_t end = i + run * kStep; i < end; i += kStep) {
      const __m256i b0 = Load(p + i);
      const __m256i b2 = Load(p + i + 2);
      const __m256i c0 = Load(p + i + 32);
      const __m256i c2 = Load(p + i + 34);
      const __m256i cr0 = _mm256_cmpeq_epi8(b0, cr);
      const __m256i zero2 = _mm256_cmpeq_epi8(b2, zero);
      const __m256i cr0c = _mm256_cmpeq_epi8(c0, cr);
      const __m256i zero2c = _mm256_cmpeq_epi8(c2, zero);
      // Every test needs a CR at the index or a zero two on: text with LF
      // line ends alone skips the rest, text without zero bytes skips
      // tests 3 and 4.
      const __m256i zeros = _mm256_or_si256(zero2, zero2c);
      const __m256i any = _mm256_or_si256(_mm256_or_si256(cr0, cr0c), zeros);
      if (_mm256_testz_si256(any, any)) continue;
      const __m256i b1 = Load(p + i + 1);
      const __m256i c1 = Load(p + i + 33);
      if (_mm256_testz_si256(zeros, zeros)) {
        lanes = _mm256_sub_epi8(
            lanes, _mm256_add_epi8(StepHitsWithoutZeros(b1, b2, cr0),
                                   StepHitsWithoutZeros(c1, c2, cr0c)));
      } else {
        lanes = _mm256_sub_epi8(
            lanes, _mm256_add_epi8(StepHits(b0, b1, b2, cr0, zero2),
                                   StepHits(c0, c1, c2, cr0c, zero2c)));
      }
    }
    sums = _mm256_add_epi64(sums, _mm256_sad_epu8(lanes, zero));
  }
  // Counts wrap modulo 2^32.
  *hits += static_cast<uint32_t>(SumOfLanes(sums));
  return i;
}
