#include "count/walk/io.h"

#include <chrono>

namespace {

int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void NoThreadNote(WalkRole, int) {}
void NoPointNote(const WalkProbe&, WalkPoint) {}

const WalkIo kPlatformWalkIo = {
    ListDirectoryInto, PathStatusOf,       LoadFileBytes,     ReadFileAt,
    OpenSameFile,      CloseSameFile,      SteadyNanoseconds, TallyBytes,
    NoThreadNote,      NoPointNote,        HoldFolder,        LetGoOfFolder,
    ListHeldFolder,    PathStatusInFolder, LoadFileInFolder,
};

}  // namespace

const WalkIo& PlatformWalkIo() { return kPlatformWalkIo; }
