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
    PrintFailure(failure.what());  // the message alone, no line end
    // At once: workers that are still reading ahead are not waited for.
    std::_Exit(-1);
  }
  return 0;
}
