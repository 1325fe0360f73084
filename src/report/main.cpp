#include <cstdlib>
#include <new>
#include <stdexcept>

#include "platform/platform.h"
#include "report/report.h"

namespace {

// Ends the run with message on standard error, alone, with no line end; at
// once: workers that are still reading ahead are not waited for.
[[noreturn]] void EndRun(const char* message) {
  PrintFailure(message);
  std::_Exit(-1);
}

}  // namespace

int main() {
  try {
    PrepareStandardStreams();
    ShareAllocatorPools();
    EnterExecutableDir();
    RunReport();
  } catch (const std::runtime_error& failure) {
    EndRun(failure.what());
  } catch (const std::bad_alloc&) {
    EndRun(kOutOfMemory);
  }
  return 0;
}
