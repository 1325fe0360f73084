#include "report/text.h"

#include <algorithm>

std::u16string DecimalText(int64_t value) {
  // The magnitude in unsigned arithmetic, so that the most negative value
  // has one too.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                 : static_cast<uint64_t>(value);
  std::u16string digits;
  do {
    digits += static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits += u'-';
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::u16string Spaces(const std::u16string& text, int32_t n) {
  std::u16string run;
  if (n > 0) run.reserve(text.size() * static_cast<size_t>(n));
  for (int32_t k = 1; k <= n; ++k) run += text;
  return run;
}
