#include "count/walk/io.h"

#include <chrono>

namespace {

int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void NoThreadNote(WalkRole, int) {}
void NoPointNote(const Walk&, WalkPoint) {}

const WalkIo kPlatformWalkIo = {
    ListDirectoryInto, PathStatusOf,  LoadFileBytes,     ReadFileAt,
    OpenSameFile,      CloseSameFile, SteadyNanoseconds, TallyBytes,
    NoThreadNote,      NoPointNote,
};

// Written only while no walk starts, and read by StartWalk alone, on the
// thread that starts the walk: the walk's threads use the walk's copy.
const WalkIo* current_walk_io = &kPlatformWalkIo;

}  // namespace

const WalkIo& PlatformWalkIo() { return kPlatformWalkIo; }

void SetWalkIo(const WalkIo& io) { current_walk_io = &io; }

const WalkIo& CurrentWalkIo() { return *current_walk_io; }
