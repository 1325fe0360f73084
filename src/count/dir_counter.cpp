#include "count/dir_counter.h"

#include "count/text.h"
#include "count/wrap.h"
#include "platform/platform.h"

namespace {

// The width shared by the name and the count, and the width of the size.
constexpr int32_t kNameAndCountWidth = 28;
constexpr int32_t kSizeWidth = 6;

int32_t Length(const std::u16string& text) {
  return static_cast<int32_t>(text.size());
}

// The total of dir, depth first: its entries in the order they were
// listed, each directory walked whole at its place among them. Which
// entries are counted or entered, and the guard against entering a
// directory the walk is already in, are settled when dir is listed.
int32_t CountListed(Walk& walk, WalkDir& dir) {
  AwaitListing(walk, dir);
  int32_t total = 0;
  for (size_t i = 0; i < dir.entries.size(); ++i) {
    WalkEntry& entry = dir.entries[i];
    if (entry.dir) {
      total = WrappedSum(total, CountListed(walk, *entry.dir));
      ReleaseDir(walk, entry.dir);
      continue;
    }
    AwaitFile(walk, dir, i);
    if (entry.skipped) continue;
    if (entry.failed) Fail(kReadFailure);
    total = WrappedSum(total, entry.lines);
    if (dir.show) PrintFileLine(entry.name, entry.lines, entry.size);
  }
  return total;
}

}  // namespace

int32_t CountWalkRoot(Walk& walk, size_t index) {
  std::unique_ptr<WalkDir>& root = RootOf(walk, index);
  const int32_t total = CountListed(walk, *root);
  ReleaseDir(walk, root);
  return total;
}

int32_t CountDir(const std::u16string& dir, int show, int recurse,
                 int workers) {
  WalkHandle handle{StartWalk({{dir, show, recurse, {}}}, workers)};
  return CountWalkRoot(*handle.walk, 0);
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
