#include "report/file_line.h"

#include "platform/platform.h"

namespace {

// The width shared by the name and the count, and the width of the size.
constexpr size_t kNameAndCountWidth = 28;
constexpr size_t kSizeWidth = 6;

// The decimal digits of value, as DecimalText gives them, in digits (room
// for 20 and a sign), written from its end; gives where they begin.
size_t DigitsOf(int64_t value, char16_t (&digits)[24]) {
  // The magnitude in unsigned arithmetic, so that the most negative value
  // has one too.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                 : static_cast<uint64_t>(value);
  size_t at = sizeof digits / sizeof digits[0];
  do {
    digits[--at] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[--at] = u'-';
  return at;
}

// Appends the report line of a counted file to line: name, count and size,
// the count right-aligned to column 30 and the size to column 41.
void AppendFileLine(std::u16string& line, const std::u16string& name,
                    int32_t lines, int64_t size) {
  char16_t count_digits[24], size_digits[24];
  const size_t count_at = DigitsOf(lines, count_digits);
  const size_t size_at = DigitsOf(size, size_digits);
  const size_t count_length = 24 - count_at, size_length = 24 - size_at;
  line += name;
  line += u": ";
  if (name.size() + count_length < kNameAndCountWidth) {
    line.append(kNameAndCountWidth - name.size() - count_length, u' ');
  }
  line.append(count_digits + count_at, count_length);
  line += u"line ";
  if (size_length < kSizeWidth) line.append(kSizeWidth - size_length, u' ');
  line.append(size_digits + size_at, size_length);
  line += u'b';
}

}  // namespace

std::u16string FileLineText(const std::u16string& name, int32_t lines,
                            int64_t size) {
  std::u16string line;
  AppendFileLine(line, name, lines, size);
  return line;
}

void PrintFileLine(const std::u16string& name, int32_t lines, int64_t size) {
  // Only the report's thread prints, so one buffer serves every line; it is
  // never freed, so that nothing is left to destroy when the run ends.
  static std::u16string* const line = new std::u16string;
  line->clear();
  AppendFileLine(*line, name, lines, size);
  PrintLine(*line);
}
