// What linecount costs when counting is free: the program's own report,
// walk and reads, on as many workers as linecount uses, with every file
// read to its end and no chunk counted (every count is 1). It ends without
// waiting for Enter.
#include <cstdio>
#include <stdexcept>

#include "count/walk/io.h"
#include "count/walk/walk.h"
#include "platform/platform.h"
#include "report/report.h"

namespace {

void CountNothing(LineTally&, std::string_view) {}

}  // namespace

int main(int, char** argv) {
  KeepStartPath(argv[0]);  // null when there is no argument at all
  const WalkIo io{.tally = CountNothing};
  try {
    PrepareStandardStreams();
    ShareAllocatorPools();
    EnterExecutableDir();
    RunReport({WorkerCount(), /*wait=*/false, &io});
  } catch (const std::runtime_error& failure) {
    std::fputs(failure.what(), stderr);
    std::fflush(stderr);
    std::_Exit(-1);
  }
  EndProcessNow(0);  // as linecount ends, its workers parked (RunReport)
}
