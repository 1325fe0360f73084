#include "report/report.h"

#include "count/dir_counter.h"
#include "count/text.h"
#include "platform/platform.h"

namespace {

const std::u16string kSeparatorLine(56, u'-');

// The top-level trees. A directory below Libraries or Samples is shown with
// a backslash after the tree's name but walked with "/", so that nothing
// but this join is ever read as a separator.
const std::u16string kSource = u"Source";
const std::u16string kLibraries = u"Libraries";
const std::u16string kSamples = u"Samples";

int32_t Wrapped(uint32_t sum) { return static_cast<int32_t>(sum); }

}  // namespace

void EnterExecutableDir() {
  const std::u16string dir = DirectoryOfExecutable(ExecutablePath());
  if (!dir.empty()) ChangeDirectory(dir);
}

std::u16string DirectoryOfExecutable(std::u16string_view path) {
  const size_t slash = path.rfind(u'/');
  if (slash == std::u16string_view::npos) return u"";
  // Keep the "/" of a root: "C:/" rather than "C:", "/" rather than "".
  if (slash == 0 || path[slash - 1] == u':') {
    return std::u16string(path.substr(0, slash + 1));
  }
  return std::u16string(path.substr(0, slash));
}

int32_t RunReport() {
  const uint32_t source_total = static_cast<uint32_t>(CountDir(kSource, 1, 1));
  PrintLine(DecimalText(Wrapped(source_total)));
  PrintLine(u"");

  uint32_t modules_total = 0;
  for (const std::u16string& name : ListDirectory(kLibraries)) {
    const std::u16string walk_path = kLibraries + u"/" + name;
    if (KindOfPath(walk_path) != kDirectoryKind) continue;
    PrintLine(kLibraries + u"\\" + name);
    PrintLine(kSeparatorLine);
    const int32_t count = CountDir(walk_path, 1, 1);
    PrintLine(DecimalText(count));
    modules_total += static_cast<uint32_t>(count);
    PrintLine(u"");
  }

  PrintLine(kSamples);
  PrintLine(kSeparatorLine);
  uint32_t samples_total = 0;
  for (const std::u16string& name : ListDirectory(kSamples)) {
    const std::u16string walk_path = kSamples + u"/" + name;
    if (KindOfPath(walk_path) != kDirectoryKind) continue;
    const int32_t count = CountDir(walk_path, 0, 1);
    PrintLine(kSamples + u"\\" + name + u": " + DecimalText(count));
    samples_total += static_cast<uint32_t>(count);
  }
  const int32_t common = CountDir(kSamples, 0, 0);
  PrintLine(u"Sample common: " + DecimalText(common));
  samples_total += static_cast<uint32_t>(common);

  PrintLine(u"");
  PrintLine(kSeparatorLine);
  PrintLine(u"Source: " + DecimalText(Wrapped(source_total)));
  PrintLine(u"Modules: " + DecimalText(Wrapped(modules_total)));
  PrintLine(u"Samples: " + DecimalText(Wrapped(samples_total)));
  PrintLine(u"All: " +
            DecimalText(Wrapped(source_total + modules_total + samples_total)));
  WaitForEnter(u"");
  return 0;
}

std::u16string WaitForEnter(std::u16string_view prompt) {
  PrintPrompt(prompt);
  return ReadInputLine(ReadInputByte);
}

std::u16string ReadInputLine(const std::function<int()>& next_byte) {
  std::u16string line;
  for (;;) {
    // UTF-8 of one to three bytes, taken on trust: the lead byte alone says
    // how many bytes follow, whatever they hold.
    const int b0 = next_byte();
    int character = b0;
    if (b0 >= 0x80) {
      const int b1 = next_byte();
      if (b0 < 0xE0) {
        character = (b0 - 0xC0) * 64 + (b1 - 0x80);
      } else {
        const int b2 = next_byte();
        character =
            b0 < 0xF0 ? (b0 - 0xE0) * 4096 + (b1 - 0x80) * 64 + (b2 - 0x80) : 0;
      }
    }
    if (character == 10 || character == 0) return line;
    if (character == 13) continue;
    line += static_cast<char16_t>(character);
  }
}
