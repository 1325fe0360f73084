#include "report/text.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(DecimalDigits, Extremes) {
  const struct {
    int64_t value;
    std::u16string text;
  } kCases[] = {
      {0, u"0"},
      {7, u"7"},
      {-1, u"-1"},
      {100, u"100"},
      {2147483647, u"2147483647"},
      {-2147483648LL, u"-2147483648"},
      {3221225472LL, u"3221225472"},
      {std::numeric_limits<int64_t>::max(), u"9223372036854775807"},
      {std::numeric_limits<int64_t>::min(), u"-9223372036854775808"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.text, DecimalDigits(c.value).text());
    EXPECT_EQ(c.text, DecimalText(c.value));
  }
}

}  // namespace
