// Feeds arbitrary bytes as a file name through the name decoding and the
// per-file report line. The name must come back as exactly its bytes, its
// shown form must keep its width, and the line must hold the whole name,
// the count and the size in their columns, nothing cut. The first 4 bytes
// of the input give the line count, the next 8 the size, the rest the name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/text_codec.h"
#include "report/file_line.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

template <typename T>
T Take(std::string_view& input) {
  T value = 0;
  const size_t n = std::min(sizeof value, input.size());
  std::memcpy(&value, input.data(), n);
  input.remove_prefix(n);
  return value;
}

std::u16string Digits(int64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// Checks that line holds, from at, a run of blanks and then field, the run
// filling field out to width when it fits, and moves at past both.
void CheckColumn(const std::u16string& line, size_t& at, size_t used,
                 const std::u16string& field, size_t width) {
  const size_t blanks = used < width ? width - used : 0;
  Check(line.compare(at, blanks, std::u16string(blanks, u' ')) == 0);
  at += blanks;
  Check(line.compare(at, field.size(), field) == 0);
  at += field.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const int32_t lines = Take<int32_t>(input);
  const int64_t file_size = Take<int64_t>(input);
  const std::string_view bytes = input;

  // Nothing is lost: the name, alone or joined into a path, goes back to
  // the system as the bytes it came from.
  const std::u16string name = TextOfNameBytes(bytes);
  Check(NameBytesOfText(name) == bytes);
  const std::string joined =
      "Source/" + std::string(bytes) + "/" + std::string(bytes);
  Check(NameBytesOfText(u"Source/" + name + u"/" + name) == joined);
  // Each unit stands for at least one byte, and every byte is kept.
  Check(name.size() <= bytes.size());

  // The shown name has the name's width, and once shown no unit stands
  // for a stray byte any more.
  const std::u16string shown = ShownText(name);
  Check(shown.size() == name.size());
  Check(ShownText(shown) == shown);

  // The line: the whole name, ": ", the count right-aligned so that name
  // and count fill 28 units when they fit, "line ", the size right-aligned
  // to 6 units, "b".
  const std::u16string line = FileLineText(name, lines, file_size);
  const std::u16string count = Digits(lines);
  const std::u16string size_text = Digits(file_size);
  Check(line.compare(0, name.size(), name) == 0);
  size_t at = name.size();
  Check(line.compare(at, 2, u": ") == 0);
  at += 2;
  CheckColumn(line, at, name.size() + count.size(), count, 28);
  Check(line.compare(at, 5, u"line ") == 0);
  at += 5;
  CheckColumn(line, at, size_text.size(), size_text, 6);
  Check(line.compare(at, std::u16string::npos, u"b") == 0);

  // Shown for output, the line keeps its width, starts with the shown
  // name, and its bytes end in CR LF.
  const std::u16string shown_line = ShownText(line);
  Check(shown_line.size() == line.size());
  Check(shown_line.compare(0, shown.size(), shown) == 0);
  const std::string out = LineBytes(shown_line);
  Check(out.size() >= shown_line.size() + 2);
  Check(out.compare(out.size() - 2, 2, "\r\n") == 0);
  return 0;
}
