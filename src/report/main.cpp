#include <new>
#include <stdexcept>

#include "platform/platform.h"
#include "report/report.h"

namespace {

// Ends the run with message, the message alone with no line end, after what
// the report has collected. Should standard output refuse that, the refusal
// is the failure told: written line by line, the report would have met it
// first. At once: workers that are still reading ahead are not waited for.
[[noreturn]] void EndRun(const char* message) {
  try {
    FlushOutput();
  } catch (const std::runtime_error&) {
    message = kWriteFailure;
  }
  PrintFailure(message);
  EndProcessNow(-1);
}

}  // namespace

int main(int argc, char** argv) {
  KeepStartPath(argc > 0 ? argv[0] : nullptr);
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
  // Everything is written; the idle workers end with the process.
  EndProcessNow(0);
}
