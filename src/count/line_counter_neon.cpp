// The line counter's block loop on 16-byte NEON vectors, which every 64-bit
// ARM processor has.
#include <arm_neon.h>

#include "count/line_blocks.h"

namespace {

// Where the tests hold at 16 indices: 0xFF or 0xFE (-1 or -2) in a lane
// whose index has one or two hits. b0, b1 and b2 are the bytes at the
// indices and one and two places on; cr0 marks the CRs of b0 and zero2 the
// zeros of b2.
uint8x16_t StepHits(uint8x16_t b0, uint8x16_t b1, uint8x16_t b2, uint8x16_t cr0,
                    uint8x16_t zero2) {
  const uint8x16_t lf = vdupq_n_u8(10);
  // Each test gives 0xFF where it holds. A CR adds test 1 and tests 2 or 3
  // (never both); an LF adds test 4; no byte is both, so OR joins.
  const uint8x16_t lf_or_zero2 = vorrq_u8(vceqq_u8(b2, lf), zero2);
  const uint8x16_t at_cr =
      vandq_u8(cr0, vaddq_u8(vceqq_u8(b1, lf), lf_or_zero2));
  const uint8x16_t at_lf = vandq_u8(vceqq_u8(b0, lf), zero2);
  return vorrq_u8(at_cr, at_lf);
}

}  // namespace

size_t BlockHitsNeon(const unsigned char* p, size_t n, uint32_t* hits) {
  // A step examines the 32 indices from i on, as two vectors, and so reads
  // 2 bytes past them.
  constexpr size_t kStep = 32;
  if (n < kStep + 2) return 0;
  const uint8x16_t cr = vdupq_n_u8(13);
  uint64_t sum = 0;
  size_t i = 0;
  for (size_t left = (n - 2) / kStep; left > 0;) {
    // A lane gains at most 4 per step, 2 at each of its two indices (a CR
    // with an LF after it and an LF or zero two on), so its 8-bit sum stays
    // below 256 for 63 steps.
    const size_t run = left < 63 ? left : 63;
    left -= run;
    uint8x16_t lanes = vdupq_n_u8(0);
    for (size_t end = i + run * kStep; i < end; i += kStep) {
      const uint8x16_t b0 = vld1q_u8(p + i);
      const uint8x16_t b2 = vld1q_u8(p + i + 2);
      const uint8x16_t c0 = vld1q_u8(p + i + 16);
      const uint8x16_t c2 = vld1q_u8(p + i + 18);
      const uint8x16_t cr0 = vceqq_u8(b0, cr);
      const uint8x16_t zero2 = vceqzq_u8(b2);
      const uint8x16_t cr0c = vceqq_u8(c0, cr);
      const uint8x16_t zero2c = vceqzq_u8(c2);
      // Every test needs a CR at the index or a zero two on: text with LF
      // line ends alone skips the rest.
      const uint8x16_t any =
          vorrq_u8(vorrq_u8(cr0, cr0c), vorrq_u8(zero2, zero2c));
      if (vmaxvq_u8(any) == 0) continue;
      const uint8x16_t b1 = vld1q_u8(p + i + 1);
      const uint8x16_t c1 = vld1q_u8(p + i + 17);
      lanes = vsubq_u8(lanes, vaddq_u8(StepHits(b0, b1, b2, cr0, zero2),
                                       StepHits(c0, c1, c2, cr0c, zero2c)));
    }
    // At most 16 lanes of 252 each: the widening sum fits its 16 bits.
    sum += vaddlvq_u8(lanes);
  }
  // Counts wrap modulo 2^32.
  *hits += static_cast<uint32_t>(sum);
  return i;
}
