#include "report/file_line.h"

#include <algorithm>
#include <string_view>

#include "platform/platform.h"
#include "report/text.h"

namespace {

// The width shared by the name and the count, and the width of the size.
constexpr size_t kNameAndCountWidth = 28;
constexpr size_t kSizeWidth = 6;

// Copies text to out and gives the place after it.
char16_t* Put(char16_t* out, std::u16string_view text) {
  return std::copy(text.begin(), text.end(), out);
}

// Appends the report line of a counted file to line: name, count and size,
// the count right-aligned to column 30 and the size to column 41. The line
// grows once, filled with the padding's spaces, and the pieces are copied
// into it.
void AppendFileLine(std::u16string& line, const std::u16string& name,
                    int32_t lines, int64_t size) {
  const DecimalDigits count(lines), bytes(size);
  const std::u16string_view count_text = count.text(), size_text = bytes.text();
  const size_t count_pad =
      name.size() + count_text.size() < kNameAndCountWidth
          ? kNameAndCountWidth - name.size() - count_text.size()
          : 0;
  const size_t size_pad =
      size_text.size() < kSizeWidth ? kSizeWidth - size_text.size() : 0;
  constexpr std::u16string_view kAfterName = u": ", kAfterCount = u"line ";
  const size_t start = line.size();
  line.resize(start + name.size() + kAfterName.size() + count_pad +
                  count_text.size() + kAfterCount.size() + size_pad +
                  size_text.size() + 1,
              u' ');
  char16_t* out = line.data() + start;
  out = Put(out, name);
  out = Put(out, kAfterName) + count_pad;
  out = Put(out, count_text);
  out = Put(out, kAfterCount) + size_pad;
  out = Put(out, size_text);
  *out = u'b';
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
