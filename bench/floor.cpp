// What linecount costs when counting is free: the program's own report,
// walk and reads, on as many workers as linecount uses, with every file
// read to its end and nothing counted (every count is 0). It ends without
// waiting for Enter.
#include <cstdio>
#include <stdexcept>

#include "count/walk.h"
#include "platform/platform.h"
#include "report/report.h"

int main(int, char** argv) {
  KeepStartPath(argv[0]);  // null when there is no argument at all
  try {
    PrepareStandardStreams();
    ShareAllocatorPools();
    EnterExecutableDir();
    RunReport({WorkerCount(), /*count_lines=*/false, /*wait=*/false});
  } catch (const std::runtime_error& failure) {
    std::fputs(failure.what(), stderr);
    std::fflush(stderr);
    std::_Exit(-1);
  }
  EndProcessNow(0);  // as linecount ends, its idle workers not waited for
}
