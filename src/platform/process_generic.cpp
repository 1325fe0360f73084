// Where the executable is, and how many processors there are, on a POSIX
// system that cannot tell more: the path the program was started by
// (start_path.h), and the count the C++ library gives.
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/start_path.h"

namespace {

const char* kept_start_path = nullptr;

}  // namespace

void KeepStartPath(const char* started_as) { kept_start_path = started_as; }

std::u16string ExecutablePath() {
  // argv[0]: a bare name was found in the folders of the search path.
  return ExecutableOfStartPath(kept_start_path, /*searched=*/true);
}

int ProcessorCount() {
  // Every processor of the machine: a POSIX system has no affinity mask to
  // ask, so a run confined to fewer still starts a thread for each.
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : static_cast<int>(count);
}
