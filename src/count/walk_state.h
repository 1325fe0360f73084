// The state that the walk's threads share, for the files of the walk
// (walk.cpp: the queues, the workers and the report's waits; walk_file.cpp:
// reading and counting one file, and splitting a big one).
#ifndef LINECOUNT_COUNT_WALK_STATE_H_
#define LINECOUNT_COUNT_WALK_STATE_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <thread>
#include <vector>

#include "count/walk.h"
#include "platform/platform.h"

// A piece of pending work: the listing of dir (index -1) or the count of
// its entry index.
struct Task {
  WalkDir* dir;
  int64_t index;
};

// Orders tasks latest first, for a queue that gives the earliest.
struct Later {
  bool operator()(const Task& a, const Task& b) const;
};

// Pending work, earliest first.
using TaskQueue = std::priority_queue<Task, std::vector<Task>, Later>;

// Thrown through a file's read when the walk is stopped, to end it early.
struct Stopped : std::runtime_error {
  Stopped() : std::runtime_error("stopped") {}
};

// The rest of a big file, read and counted in chunks by its reader and by
// free workers at once. Each takes the next chunk, reads it at its offset
// together with the two bytes after it, and counts the indices that begin
// in it: every index is counted once, by whichever thread read its chunk,
// and the hits add up in any order to those of the bytes in order.
struct Split {
  OpenedFile file;
  int64_t base = 0;                 // where chunk 0 begins
  std::atomic<uint64_t> next{0};    // the next chunk to take
  std::atomic<bool> ended{false};   // a chunk held the end of the file
  std::atomic<uint32_t> hits{0};    // of the chunks counted
  std::atomic<bool> failed{false};  // a read failed
  const Walk* walk = nullptr;       // of the file: its count and stop flags
  int helpers = 0;  // workers counting it; guarded by the walk's mutex
};

// At most this many workers join the reader of a big file.
constexpr int kMostSplitHelpers = 3;

struct Walk {
  std::vector<std::unique_ptr<WalkDir>> roots;  // the report's thread only
  int workers = 0;
  bool count = true;
  std::vector<std::thread> threads;  // the report's thread only

  // Guards everything below, every change of a state to taken while there
  // are workers, and the publishing of a listing (its entries' work goes
  // into the queues). A result itself is written before its state becomes
  // done and read only after that is seen.
  std::mutex mutex;
  std::condition_variable work_ready;    // workers wait here for work
  std::condition_variable result_ready;  // the report waits here
  TaskQueue lists;
  TaskQueue files;
  size_t held = 0;                         // entries listed, not released
  int idle = 0;                            // workers waiting for work
  std::vector<std::vector<Task>> batches;  // each worker's own, reused
  std::vector<Split*> splits;          // big files that a worker may help count
  std::condition_variable split_done;  // readers wait here for helpers
  // What the report waits for. A file's count is published without the
  // mutex: its state becomes done and then this is read, while the report
  // sets this and then reads the state, with a full fence between each
  // store and load, so one of the two sees the other.
  std::atomic<const std::atomic<int>*> awaited{nullptr};
  std::atomic<bool> stop{false};  // also read unguarded between reads
};

// Reads and counts the file of entry of dir, keeping its count and size,
// or that it could not be read.
void CountFile(Walk& walk, const WalkDir& dir, WalkEntry& entry);

// A worker's part of counting split, which its reader has offered.
void HelpCount(Split& split);

#endif  // LINECOUNT_COUNT_WALK_STATE_H_
