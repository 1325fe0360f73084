#include "platform/start_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text_codec.h"

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

// The folders that a bare name is looked up in: PATH, or the system's
// default when PATH is not set.
std::string SearchPath() {
  if (const char* path = std::getenv("PATH")) return path;
  const size_t size = confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "";
  std::string path(size, '\0');
  confstr(_CS_PATH, path.data(), size);
  path.resize(size - 1);
  return path;
}

// path with every link on it followed; path as it is when it cannot be
// resolved.
std::u16string ResolvedPath(const std::string& path) {
  char* const resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return TextOfNameBytes(path);
  const std::u16string text = TextOfNameBytes(resolved);
  std::free(resolved);
  return text;
}

}  // namespace

std::u16string ExecutableOfStartPath(const char* started_as, bool searched) {
  if (started_as == nullptr || *started_as == '\0') return u"";
  const std::string path = started_as;
  if (searched && path.find('/') == std::string::npos) {
    const std::string folders = SearchPath();
    size_t begin = 0;
    for (;;) {
      const size_t end = std::min(folders.find(':', begin), folders.size());
      const std::string_view folder(folders.data() + begin, end - begin);
      const std::string candidate =
          (folder.empty() ? std::string(".") : std::string(folder)) + "/" +
          path;
      if (IsExecutableFile(candidate)) return ResolvedPath(candidate);
      if (end == folders.size()) break;
      begin = end + 1;
    }
  }
  return ResolvedPath(path);
}
