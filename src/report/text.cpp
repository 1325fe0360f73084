#include "report/text.h"

DecimalDigits::DecimalDigits(int64_t value) {
  // The magnitude in unsigned arithmetic, so that the most negative value
  // has one too. Written from the end, the lowest digit first.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                 : static_cast<uint64_t>(value);
  do {
    digits_[--begin_] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits_[--begin_] = u'-';
}

std::u16string DecimalText(int64_t value) {
  return std::u16string(DecimalDigits(value).text());
}
