#include <atomic>
#include <chrono>
#include <exception>
#include <new>
#include <stdexcept>
#include <thread>

#include "platform/platform.h"
#include "report/report.h"

namespace {

// The thread that runs the report, the only one that writes its lines.
std::thread::id report_thread;

// Ends the run with message, the message alone with no line end, after what
// the report has collected. Should standard output refuse that, the refusal
// is the failure told: written line by line, the report would have met it
// first. The walk's workers are parked by then: the walk's handle stops
// them as the failure leaves RunReport, waiting for none of them.
[[noreturn]] void EndRun(const char* message) {
  try {
    FlushOutput();
  } catch (const std::runtime_error&) {
    message = kWriteFailure;
  }
  PrintFailure(message);
  EndProcessNow(-1);
}

// Where the run goes when an exception cannot be made, or cannot be thrown
// on: at the tightest limits, even the few bytes of a std::bad_alloc may not
// be had. It ends as a run short of memory does, allocating nothing: on the
// report's thread after what the report has collected; on another thread
// at once, since the collected lines are the report's own. A second entry
// on the thread that is ending is its flush's refusal that could not be
// thrown; one on another thread waits for the end.
[[noreturn]] void EndWithoutException() {
  static std::atomic<bool> ending{false};
  thread_local bool ending_here = false;
  const bool report = std::this_thread::get_id() == report_thread;
  if (ending.exchange(true)) {
    if (ending_here) {
      PrintFailure(report ? kWriteFailure : kOutOfMemory);
      EndProcessNow(-1);
    }
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  ending_here = true;
  const char* message = kOutOfMemory;
  if (std::current_exception()) {
    try {
      throw;
    } catch (const std::runtime_error& failure) {
      message = failure.what();
    } catch (...) {
    }
  }
  if (!report) {
    PrintFailure(message);
    EndProcessNow(-1);
  }
  EndRun(message);
}

}  // namespace

int main(int argc, char** argv) {
  report_thread = std::this_thread::get_id();
  std::set_terminate(EndWithoutException);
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
  // Everything is written, and the workers are parked (RunReport).
  EndProcessNow(0);
}
