// The one rule for adding line counts.
#ifndef LINECOUNT_COUNT_WRAP_H_
#define LINECOUNT_COUNT_WRAP_H_

#include <cstdint>

// a + b as the report adds counts and totals: in 32 bits, wrapping around
// modulo 2^32 into the signed range (two's complement), with no overflow
// test and no wider type, so 2147483647 + 1 gives -2147483648.
inline int32_t WrappedSum(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) +
                              static_cast<uint32_t>(b));
}

#endif  // LINECOUNT_COUNT_WRAP_H_
