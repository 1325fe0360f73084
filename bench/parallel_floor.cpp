// The least a pool of threads can take to walk linecount's trees: the
// directories and files linecount selects, listed by the walk's own rules
// and read to their end with the program's own functions, on one thread per
// processor this process may run on, in no particular order, with nothing
// counted and nothing printed. The pool (floor_pool.h) takes up to 32 files
// per trip to its mutex; every thread has its own table of descriptors and
// reads into a page-aligned buffer of its own; a plain file by the listing's
// word is taken as one without a status query, as linecount takes it.
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "floor_pool.h"
#include "platform/platform.h"
#include "report/report.h"

namespace {

void Work(Pool& pool) {
  const auto buffer = PageAlignedBuffer(kReadChunkSize);
  std::vector<Task> found;
  std::vector<Task> taken;
  size_t finished = 0;
  bool failed = false;
  while (TakeWork(pool, found, finished, failed, taken, /*wait=*/true)) {
    finished = taken.size();
    for (const Task& task : taken) {
      try {
        if (task.dir) {
          ListInto(task, found);
        } else {
          LoadFileBytes(task.path, buffer.get(), kReadChunkSize,
                        [](std::string_view, const OpenedFile&) {
                          return AfterChunk::kReadOn;
                        });
        }
      } catch (const std::runtime_error&) {
        failed = true;
      }
    }
  }
}

}  // namespace

int main(int, char** argv) { return RunFloor(argv[0], Work); }
