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
  std::vector<std::u16string> names;
  // A shortage of descriptors here is what any failure to open is: an
  // empty listing.
  ListDirectoryInto(dir, names, plain_files, [](size_t) { return true; });
  return names;
}

size_t BytesOfNames(const std::vector<std::u16string>& names) {
  size_t bytes = names.capacity() * sizeof(std::u16string);
  for (const std::u16string& name : names) {
    // Short names live inside the text itself.
    if (name.capacity() > std::u16string().capacity()) {
      bytes += (name.capacity() + 1) * sizeof(char16_t);
    }
  }
  return bytes;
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
