#include "count/dir_counter.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "count/line_counter.h"
#include "count/text.h"
#include "platform/path.h"
#include "platform/platform.h"

namespace {

const std::u16string kUncountedName = u"Quorvane.bmx";
const std::u16string kCountedExtensions[] = {u"cs", u"vurn", u"s", u"asm",
                                             u"c",  u"cpp",  u"h", u"bmx"};
const std::u16string kSkippedDirs[] = {u"Txt", u"Libraries", u"Samples",
                                       u"bin", u"obj",       u"Test"};

// The width shared by the name and the count, and the width of the size.
constexpr int32_t kNameAndCountWidth = 28;
constexpr int32_t kSizeWidth = 6;

int32_t Length(const std::u16string& text) {
  return static_cast<int32_t>(text.size());
}

// walk holds the directories from the one given to CountDir down to dir;
// one of them met again below is a cycle and is not entered.
uint32_t CountTree(const std::u16string& dir, int show, int recurse,
                   std::vector<DirIdentity>& walk) {
  uint32_t total = 0;
  // One path for every entry, its name part replaced each time.
  std::u16string entry_path = dir + u"/";
  const size_t dir_part = entry_path.size();
  for (const std::u16string& name : ListDirectory(dir)) {
    entry_path.resize(dir_part);
    entry_path += name;
    if (KindOfPath(entry_path) == kFileKind) {
      if (!IsSelectedFile(name)) continue;
      LineTally tally;
      const int64_t size = LoadFileBytes(
          entry_path,
          [&](std::string_view chunk) { TallyBytes(tally, chunk); });
      const int32_t lines = FinishTally(tally);
      total += static_cast<uint32_t>(lines);
      if (show) PrintFileLine(name, lines, size);
    } else if (recurse && IsEnteredDir(name)) {
      const DirIdentity identity = IdentityOf(entry_path);
      if (identity != DirIdentity{} &&
          std::find(walk.begin(), walk.end(), identity) != walk.end()) {
        continue;
      }
      walk.push_back(identity);
      total += CountTree(entry_path, show, 1, walk);
      walk.pop_back();
    }
  }
  return total;
}

}  // namespace

int32_t CountDir(const std::u16string& dir, int show, int recurse) {
  std::vector<DirIdentity> walk = {IdentityOf(dir)};
  return static_cast<int32_t>(CountTree(dir, show, recurse, walk));
}

bool IsSelectedFile(const std::u16string& name) {
  if (name == kUncountedName) return false;
  const std::u16string extension = ExtensionOf(name);
  return std::find(std::begin(kCountedExtensions), std::end(kCountedExtensions),
                   extension) != std::end(kCountedExtensions);
}

bool IsEnteredDir(const std::u16string& name) {
  if (!name.empty() && name[0] == u'.') return false;
  return std::find(std::begin(kSkippedDirs), std::end(kSkippedDirs), name) ==
         std::end(kSkippedDirs);
}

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
