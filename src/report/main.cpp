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
    return -1;
  }
  return 0;
}
