#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/platform.h"
#include "report/report.h"

int main() {
  try {
    PrepareStandardStreams();
    EnterExecutableDir();
    RunReport();
  } catch (const std::runtime_error& failure) {
    std::fputs(failure.what(), stderr);  // the message alone, no line end
    std::fflush(stderr);
    // At once: workers that are still reading ahead are not waited for.
    std::_Exit(-1);
  }
  return 0;
}
