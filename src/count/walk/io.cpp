#include "count/walk/io.h"

#include <chrono>

int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

// The platform's own calls, the folders held among them.
constexpr WalkIo kPlatformWalkIo{
    .hold = HoldFolder,
    .let_go = LetGoOfFolder,
    .list_held = ListHeldFolder,
    .status_in = PathStatusInFolder,
    .load_in = LoadFileInFolder,
};

}  // namespace

const WalkIo& PlatformWalkIo() { return kPlatformWalkIo; }
