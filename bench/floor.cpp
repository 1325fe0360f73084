// What linecount costs when counting is free: the same walk with the same
// selection and cycle guard, every selected file read whole into the one
// reused buffer, the same size, one written line per shown file, and no
// count. It ends without waiting for Enter.
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "count/dir_counter.h"
#include "platform/platform.h"
#include "report/report.h"

namespace {

void ReadTree(const std::u16string& dir, int show, int recurse,
              std::vector<DirIdentity>& walk) {
  // One path for every entry, its name part replaced each time, as the
  // counting walk builds it.
  std::u16string entry_path = dir + u"/";
  const size_t dir_part = entry_path.size();
  for (const std::u16string& name : ListDirectory(dir)) {
    entry_path.resize(dir_part);
    entry_path += name;
    if (KindOfPath(entry_path) == kFileKind) {
      if (!IsSelectedFile(name)) continue;
      const int64_t size = LoadFileBytes(entry_path, [](std::string_view) {});
      if (show) PrintFileLine(name, 0, size);
    } else if (recurse && IsEnteredDir(name)) {
      const DirIdentity identity = IdentityOf(entry_path);
      if (identity != DirIdentity{} &&
          std::find(walk.begin(), walk.end(), identity) != walk.end()) {
        continue;
      }
      walk.push_back(identity);
      ReadTree(entry_path, show, 1, walk);
      walk.pop_back();
    }
  }
}

void ReadDir(const std::u16string& dir, int show, int recurse) {
  std::vector<DirIdentity> walk = {IdentityOf(dir)};
  ReadTree(dir, show, recurse, walk);
}

// The directories of tree, as the report walks them.
void ReadEachDirIn(const std::u16string& tree, int show) {
  for (const std::u16string& name : ListDirectory(tree)) {
    const std::u16string walk_path = tree + u"/" + name;
    if (KindOfPath(walk_path) == kDirectoryKind) ReadDir(walk_path, show, 1);
  }
}

}  // namespace

int main() {
  try {
    PrepareStandardStreams();
    EnterExecutableDir();
    ReadDir(u"Source", 1, 1);
    ReadEachDirIn(u"Libraries", 1);
    ReadEachDirIn(u"Samples", 0);
    ReadDir(u"Samples", 0, 0);
  } catch (const std::runtime_error& failure) {
    std::fputs(failure.what(), stderr);
    return -1;
  }
  return 0;
}
