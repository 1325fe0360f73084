// Where the executable is, and how many processors there are, on a POSIX
// system that cannot tell more: the path the program was started by, and
// the count the C++ library gives.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "platform/platform.h"
#include "platform/text_codec.h"

namespace {

const char* kept_start_path = nullptr;

bool IsExecutableFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

// The folders that a name without "/" is looked up in when a program is
// started by it: PATH, or the system's default when PATH is not set.
std::string SearchPath() {
  if (const char* path = std::getenv("PATH")) return path;
  const size_t size = confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "";
  std::string path(size, '\0');
  confstr(_CS_PATH, path.data(), size);
  path.resize(size - 1);
  return path;
}

// path with every link on it followed, as a system that tells the
// executable's path gives it, so that a link to the program counts the
// folder of the program itself; path as it is when it cannot be resolved
// (a path longer than the system's limit, for one).
std::u16string ResolvedPath(const std::string& path) {
  char* const resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return TextOfNameBytes(path);
  const std::u16string text = TextOfNameBytes(resolved);
  std::free(resolved);
  return text;
}

}  // namespace

void KeepStartPath(const char* started_as) { kept_start_path = started_as; }

std::u16string ExecutablePath() {
  if (kept_start_path == nullptr || *kept_start_path == '\0') return u"";
  const std::string started_as = kept_start_path;
  // A path with a "/" is the executable's, relative to the start folder
  // (still the current one) unless it begins with "/". A bare name was
  // found in the folders of the search path, as the shell and execvp look
  // it up: the first that holds an executable file of that name, an empty
  // entry standing for the start folder.
  if (started_as.find('/') == std::string::npos) {
    const std::string folders = SearchPath();
    size_t begin = 0;
    for (;;) {
      const size_t end = std::min(folders.find(':', begin), folders.size());
      const std::string_view folder(folders.data() + begin, end - begin);
      const std::string candidate =
          (folder.empty() ? std::string(".") : std::string(folder)) + "/" +
          started_as;
      if (IsExecutableFile(candidate)) return ResolvedPath(candidate);
      if (end == folders.size()) break;
      begin = end + 1;
    }
  }
  return ResolvedPath(started_as);
}

int ProcessorCount() {
  // Every processor of the machine: a POSIX system has no affinity mask to
  // ask, so a run confined to fewer still starts a thread for each.
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : static_cast<int>(count);
}
