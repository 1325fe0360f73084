// Small text builders of the report.
#ifndef LINECOUNT_REPORT_TEXT_H_
#define LINECOUNT_REPORT_TEXT_H_

#include <cstdint>
#include <string>

// Decimal digits of value, a minus sign first when it is negative; no
// padding, no grouping, no plus sign.
std::u16string DecimalText(int64_t value);

// text repeated n times; empty for n of 0 or less.
std::u16string Spaces(const std::u16string& text, int32_t n);

#endif  // LINECOUNT_REPORT_TEXT_H_
