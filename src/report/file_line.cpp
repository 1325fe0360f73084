#include "report/file_line.h"

#include "platform/platform.h"
#include "report/text.h"

namespace {

// The width shared by the name and the count, and the width of the size.
constexpr size_t kNameAndCountWidth = 28;
constexpr size_t kSizeWidth = 6;

// Appends the report line of a counted file to line: name, count and size,
// the count right-aligned to column 30 and the size to column 41.
void AppendFileLine(std::u16string& line, const std::u16string& name,
                    int32_t lines, int64_t size) {
  const DecimalDigits count(lines), bytes(size);
  const std::u16string_view count_text = count.text(), size_text = bytes.text();
  line += name;
  line += u": ";
  if (name.size() + count_text.size() < kNameAndCountWidth) {
    line.append(kNameAndCountWidth - name.size() - count_text.size(), u' ');
  }
  line += count_text;
  line += u"line ";
  if (size_text.size() < kSizeWidth) {
    line.append(kSizeWidth - size_text.size(), u' ');
  }
  line += size_text;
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
