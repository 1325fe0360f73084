#include "count/walk/io.h"

#include <chrono>

int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

constexpr WalkIo kPlatformWalkIo{};

}  // namespace

const WalkIo& PlatformWalkIo() { return kPlatformWalkIo; }
