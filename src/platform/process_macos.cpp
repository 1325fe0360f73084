// Where the executable is, and how many processors there are, on macOS:
// the system's own answers (dyld's _NSGetExecutablePath, the sysctl value
// hw.activecpu).
#include <mach-o/dyld.h>
#include <sys/sysctl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/text_codec.h"

void KeepStartPath(const char*) {
  // The system tells the executable's path itself.
}

std::u16string ExecutablePath() {
  // A path of the executable, which may lead through links: they are
  // followed, so that a link to the program counts the folder of the
  // program itself. A buffer too small for the path is refused with the
  // size it needs.
  std::string path(1024, '\0');
  uint32_t size = static_cast<uint32_t>(path.size());
  if (_NSGetExecutablePath(path.data(), &size) != 0) {
    path.assign(size, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0) return u"";
  }
  path.resize(std::strlen(path.c_str()));
  char* const resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return TextOfNameBytes(path);
  const std::u16string text = TextOfNameBytes(resolved);
  std::free(resolved);
  return text;
}

int ProcessorCount() {
  // The processors available to run threads now.
  int count = 0;
  size_t size = sizeof count;
  if (sysctlbyname("hw.activecpu", &count, &size, nullptr, 0) == 0 &&
      size == sizeof count && count > 0) {
    return count;
  }
  const unsigned known = std::thread::hardware_concurrency();
  return known == 0 ? 1 : static_cast<int>(known);
}
