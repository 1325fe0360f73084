// What the operations of platform.h build on the system's own, the same on
// every system.
#include <memory>
#include <stdexcept>

#include "platform/platform.h"

void Fail(const char* message) { throw RunFailure(message); }

size_t LargerThreadStack(size_t size) {
  return size <= kMostThreadStackSize / 2 ? 2 * size : 0;
}

std::vector<std::u16string> ListDirectory(const std::u16string& dir) {
  std::vector<char> plain_files;
  return ListDirectory(dir, plain_files);
}

std::vector<std::u16string> ListDirectory(const std::u16string& dir,
                                          std::vector<char>& plain_files) {
  const NameBlock block = ListNames(dir);
  std::vector<std::u16string> names;
  names.reserve(block.size());
  plain_files.clear();
  plain_files.reserve(block.size());
  for (const NameRef name : block) {
    names.push_back(name.Text());
    plain_files.push_back(name.plain_file());
  }
  return names;
}

NameBlock ListNames(const std::u16string& dir) {
  NameBlock names;
  // A shortage of descriptors here is what any failure to open is: an
  // empty listing.
  ListDirectoryInto(dir, names, [](size_t) { return true; });
  return names;
}

PathKind KindOfPath(const std::u16string& path) {
  if (path.find_first_of(u"<>") != std::u16string::npos) {
    return PathKind::kOther;
  }
  return PathStatusOf(path).kind;
}

DirIdentity IdentityOf(const std::u16string& path) {
  return PathStatusOf(path).identity;
}
