// The report's numbers as text.
#ifndef LINECOUNT_REPORT_TEXT_H_
#define LINECOUNT_REPORT_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

// The decimal digits of a value, a minus sign first when it is negative; no
// padding, no grouping, no plus sign. Held in place, so that rendering a
// number allocates nothing.
class DecimalDigits {
 public:
  explicit DecimalDigits(int64_t value);

  // The digits; valid while this lives.
  std::u16string_view text() const {
    return {digits_ + begin_, kRoom - begin_};
  }

 private:
  // The 19 digits of the widest value and its sign.
  static constexpr size_t kRoom = 20;
  char16_t digits_[kRoom];
  size_t begin_ = kRoom;
};

// The text of DecimalDigits(value), as a string of its own.
std::u16string DecimalText(int64_t value);

#endif  // LINECOUNT_REPORT_TEXT_H_
