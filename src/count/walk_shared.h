// The state that the walk's threads share (walk.cpp: the queues, the
// workers and the report's waits; file_count.cpp: reading and counting one
// file, and both sides of a big file's split). Who writes what:
//
// - roots and threads: the report's thread alone; workers and count_lines:
//   set at the start, then only read.
// - The queues, the counts and the offered splits: under mutex (GUARDED_BY
//   below, checked by clang's -Wthread-safety).
// - A task's state: pending to taken under mutex while there are workers
//   (with none the report's thread is alone); taken to done by whoever
//   took it, without the mutex, after writing the task's results (a
//   release store). Results are read only once done is seen (acquire).
// - awaited: set and cleared by the report's thread under mutex, read
//   without it by a thread that has just marked a task done. Marking does
//   "store done; full fence; load awaited", the report "store awaited;
//   full fence; load state". With a full fence between each side's store
//   and load, one of the two loads sees the other side's store: either the
//   report sees done and does not wait, or the marker sees awaited and
//   takes the mutex to notify, which it gets only once the report waits
//   (the report holds the mutex from its store to its wait). No wake-up is
//   lost, and a file's count needs no trip through the mutex otherwise.
// - stop: set under mutex, so that a worker waiting for work sees it when
//   woken; also read without it between reads, to end a file early.
// - A split's progress (Split): atomics that its reader and its helpers
//   share; who helps it is counted under mutex (SplitOffer).
#ifndef LINECOUNT_COUNT_WALK_SHARED_H_
#define LINECOUNT_COUNT_WALK_SHARED_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <queue>
#include <stdexcept>
#include <thread>
#include <vector>

#include "count/mutex.h"
#include "count/walk.h"
#include "platform/platform.h"

// A piece of pending work: the listing of dir, or the count of its entry
// index.
struct Task {
  WalkDir* dir = nullptr;
  uint32_t index = 0;
  bool listing = false;

  static Task Listing(WalkDir& dir) { return {&dir, 0, true}; }
  static Task File(WalkDir& dir, size_t index) {
    return {&dir, static_cast<uint32_t>(index), false};
  }
  std::atomic<TaskState>& state() const {
    return listing ? dir->state : dir->entries[index].state;
  }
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

struct Walk;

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
};

// A split on offer to free workers, and how many of them count it now.
struct SplitOffer {
  Split* split;
  int helpers = 0;
  bool open = true;  // workers may still join
};

// At most this many workers join the reader of a big file.
constexpr int kMostSplitHelpers = 3;

struct Walk {
  std::vector<std::unique_ptr<WalkDir>> roots;  // the report's thread only
  std::vector<std::thread> threads;             // the report's thread only
  int workers = 0;
  bool count_lines = true;
  std::function<void()> before_wait;  // the report's thread only

  Mutex mutex;
  CondVar work_ready;    // workers wait here for work
  CondVar result_ready;  // the report waits here
  CondVar split_done;    // a split's reader waits here for its helpers
  TaskQueue lists GUARDED_BY(mutex);
  TaskQueue files GUARDED_BY(mutex);
  size_t held GUARDED_BY(mutex) = 0;  // entries listed, not released
  int idle GUARDED_BY(mutex) = 0;     // workers waiting for work
  std::vector<SplitOffer> splits GUARDED_BY(mutex);
  std::atomic<const std::atomic<TaskState>*> awaited{nullptr};
  std::atomic<bool> stop{false};
};

// Reads and counts the file of entry of dir, keeping its count and size,
// or that it could not be read; splits a big one with free workers.
void CountFile(Walk& walk, const WalkDir& dir, WalkEntry& entry);

// Joins the first open split on offer, counts chunks of it until it ends,
// and leaves it. False when none is open. The mutex is let go meanwhile.
bool HelpOfferedSplit(Walk& walk) REQUIRES(walk.mutex);

#endif  // LINECOUNT_COUNT_WALK_SHARED_H_
