#include "report/file_line.h"

#include "platform/platform.h"
#include "report/text.h"

namespace {

// The width shared by the name and the count, and the width of the size.
constexpr int32_t kNameAndCountWidth = 28;
constexpr int32_t kSizeWidth = 6;

int32_t Length(const std::u16string& text) {
  return static_cast<int32_t>(text.size());
}

}  // namespace

std::u16string FileLineText(const std::u16string& name, int32_t lines,
                            int64_t size) {
  const std::u16string count_text = DecimalText(lines);
  const std::u16string size_text = DecimalText(size);
  std::u16string line;
  line.reserve(name.size() + 42);
  line += name;
  line += u": ";
  line += Spaces(u" ", kNameAndCountWidth - Length(name) - Length(count_text));
  line += count_text;
  line += u"line ";
  line += Spaces(u" ", kSizeWidth - Length(size_text));
  line += size_text;
  line += u"b";
  return line;
}

void PrintFileLine(const std::u16string& name, int32_t lines, int64_t size) {
  PrintLine(FileLineText(name, lines, size));
}
