/*
 * Checks that sums past either end of the 32-bit range come back modulo 2^32, in either operand
 * order.
 */
#include "count/wrap.h"

#include <gtest/gtest.h>

namespace {

TEST(WrappedSum, WrapsAroundInThirtyTwoBits) {
  const struct {
    // Twice 2147483647 is 4294967294, less 2^32 gives -2; the minimum is spelled -2147483647 - 1
    // because 2147483648 does not fit int32_t.
    int32_t a, b, sum;
  } kCases[] = {
      {0, 0, 0},
      {33, 61, 94},
      {2147483647, 1, -2147483647 - 1},
      {2147483647, 2147483647, -2},
      {-2147483647 - 1, -1, 2147483647},
      {-2147483647 - 1, -2147483647 - 1, 0},
      {-5, 3, -2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
    EXPECT_EQ(c.sum, WrappedSum(c.a, c.b));
    EXPECT_EQ(c.sum, WrappedSum(c.b, c.a));
  }
}

}  // namespace
