// The work pool of the floor programs: the directories and files that
// linecount selects, by the walk's own listing rules (TagKeptEntries), handed
// out on every processor in no particular order.
//
// Pending directories and files sit on two stacks under one mutex. A trip to
// the mutex gives back what the thread found and finished since its last
// trip and takes one directory, or else up to 32 files (fewer when there are
// too few to go round, so that no thread idles at the end while another
// holds a batch). A directory is not entered when it is one the walk is
// already in, so link cycles end here as they do in linecount.
#ifndef LINECOUNT_BENCH_FLOOR_POOL_H_
#define LINECOUNT_BENCH_FLOOR_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

// A directory on the way down, for the cycle check.
struct Chain {
  DirIdentity identity;
  std::shared_ptr<const Chain> parent;
};

struct Task {
  std::u16string path;
  std::shared_ptr<const Chain> dir;  // null for a file
};

struct Pool {
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<Task> dirs;
  std::vector<Task> files;
  int threads = 1;
  int waiting = 0;  // threads asleep in TakeWork
  size_t held = 0;  // tasks taken and not yet given back as finished
  bool failed = false;
};

inline constexpr size_t kFilesPerTrip = 32;

// Puts linecount's roots in the pool: Source, every directory of Libraries
// and of Samples, and the selected files of Samples.
void StartPool(Pool& pool);

// One trip: gives back found (new tasks) and finished (how many taken tasks
// are done), then takes work into taken, which it clears first. With wait
// set it sleeps until there is work; it returns false when there is none and
// never will be, or the pool failed. Without wait it returns at once.
bool TakeWork(Pool& pool, std::vector<Task>& found, size_t finished,
              bool failed, std::vector<Task>& taken, bool wait);

// Lists task's directory and adds the files it keeps and the directories it
// enters to found.
void ListInto(const Task& task, std::vector<Task>& found);

// A buffer of size bytes aligned on a page.
inline constexpr size_t kPage = 4096;
struct PageDeleter {
  void operator()(char* p) const;
};
std::unique_ptr<char, PageDeleter> PageAlignedBuffer(size_t size);

// Runs work on ProcessorCount() threads, this one among them, each first
// calling OwnDescriptorTable; then fails with kReadFailure if the pool
// failed.
void RunOnAllProcessors(Pool& pool, void (*work)(Pool&));

// The whole of a floor program started as started_as (its argv[0]): from
// the executable's folder, linecount's roots put in a pool that work empties
// on every processor. Returns 0, or ends the process with -1 after the
// failure's message.
int RunFloor(const char* started_as, void (*work)(Pool&));

#endif  // LINECOUNT_BENCH_FLOOR_POOL_H_
