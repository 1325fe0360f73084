// The state that the walk's threads share, and the calls between its parts
// that are not the walk's public side (walk.h). Each part owns one rule,
// stated in its own header: the order (order.h), the queues (queue.h),
// claiming work (claim.h), doing it (work.h), the look-ahead's budget
// (budget.h), shortages (shortage.h), the worker pool (pool.h), the
// report's cursor (cursor.h); here are the tree of listed directories
// (tree.cpp), reading one file (file_count.cpp) with each thread's read
// buffer (read_buffer.h) and a big file's split (split.h).
//
// How a task's state and the report's wait are shared:
// - A task's state: pending to taken by whoever took it from its queue,
//   the report under mutex, a worker just after it let go of the mutex (a
//   task taken and still shown pending is no longer first in its queue,
//   so the report waits for it as for one taken); taken to done by
//   whoever took it, without the mutex, after writing the task's results
//   (a release store); taken back to pending, given back, under mutex.
//   With no workers the report's thread is alone. Results are read only
//   once done is seen (acquire).
// - awaited: set and cleared by the report's thread under mutex, read
//   without it by a thread that has just marked a task done. Marking does
//   "store done; full fence; load awaited", the report "store awaited;
//   full fence; load state". With a full fence between each side's store
//   and load, one of the two loads sees the other side's store: either the
//   report sees done and does not wait, or the marker sees awaited and
//   takes the mutex to notify, which it gets only once the report waits
//   (the report holds the mutex from its store to its wait). No wake-up is
//   lost, and a file's count needs no trip through the mutex otherwise.
// - A split's progress (Split, split.h): atomics that its reader and its
//   helpers share; who helps it is counted under mutex (SplitOffer).
#ifndef LINECOUNT_COUNT_WALK_SHARED_H_
#define LINECOUNT_COUNT_WALK_SHARED_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "count/walk/budget.h"
#include "count/walk/io.h"
#include "count/walk/mutex.h"
#include "count/walk/queue.h"
#include "count/walk/walk.h"
#include "platform/platform.h"

// What came of doing a piece of work.
enum class Outcome {
  kDone,      // its results are written
  kShort,     // no descriptor was to be had, and that is no result yet
  kCutShort,  // a worker's listing stopped at the budget: not done
};

// Thrown through a file's read when the walk is stopped, to end it early.
struct Stopped : RunFailure {
  Stopped() : RunFailure("stopped") {}
};

struct Split;

// A split on offer to free workers (split.h), and how many of them count it
// now.
struct SplitOffer {
  Split* split;
  int helpers = 0;
  bool open = true;  // workers may still join
};

// At most this many workers make a read buffer of their own, so that
// memory does not grow with the number of processors; the others list.
constexpr int kMostWorkerBuffers = 16;

// The read buffer of a reserve worker: the files it reads while reads wait
// for the disk take as long in small reads, and its memory stays small.
constexpr size_t kReserveBufferSize = 32 * 1024;

// The role of this thread in the walk it works for: the pool sets it on
// the threads it starts; any other thread is the report's.
inline thread_local WalkRole walk_role = WalkRole::kReport;

struct Walk {
  explicit Walk(const WalkOptions& options)
      : io(&CurrentWalkIo()),
        before_wait(options.before_wait),
        budget(options.look_ahead_bytes, options.most_held_bytes),
        workers(options.workers),
        reserve_workers(options.reserve_workers) {}

  // Constant once the walk has started: only read, by any thread.
  const WalkIo* const io;                   // the seam's table (io.h)
  const std::function<void()> before_wait;  // the report's flush
  std::weak_ptr<Walk> self;  // set at start, for threads started later

  // Synchronised by themselves.
  LookAheadBudget budget;  // its atomics, see budget.h
  // What the report waits for, if anything (the handshake above).
  std::atomic<const std::atomic<TaskState>*> awaited{nullptr};
  // Set under mutex, so that a worker waiting for work sees it when woken;
  // also read without it between reads, to end a file early.
  std::atomic<bool> stop{false};
  // The report holds the workers quiet (shortage.h): set and cleared by the
  // report under mutex; workers look under mutex before they take work, and
  // the report's own tasks look without it.
  std::atomic<bool> quiet{false};
  // Until when, on the steady clock in nanoseconds, reads count as waiting
  // for the disk: reserve workers work only until then. Any thread.
  std::atomic<int64_t> slow_until{0};

  // Set at the start, then only read; set to 0 by a shed, while no worker
  // runs (shortage.cpp).
  int workers;
  // The report's thread only.
  int reserve_workers;  // not started yet
  std::vector<std::unique_ptr<WalkDir>> roots;
  std::vector<ThreadHandle> threads;
  // A task that the report took and ran short on: out of every queue, it
  // is the report's to do again.
  const std::atomic<TaskState>* in_hand = nullptr;

  // Guarded by the mutex: what workers and the report take, count and
  // wait on (checked by clang's -Wthread-safety).
  Mutex mutex;
  CondVar work_ready;    // workers wait here for work
  CondVar result_ready;  // the report waits here
  CondVar split_done;    // a split's reader waits here for its helpers
  CondVar workers_calm;  // the report waits here for no worker to be busy
  CondVar disk_waits;    // reserve workers wait here for reads to be slow
  TaskQueue lists GUARDED_BY(mutex);  // pending listings
  FileQueue files GUARDED_BY(mutex);  // pending files
  int idle GUARDED_BY(mutex) = 0;     // workers waiting for work
  int busy GUARDED_BY(mutex) = 0;     // workers doing work (each may hold a
                                      // descriptor)
  int live GUARDED_BY(mutex) = 0;     // workers started and not ended
  int buffers GUARDED_BY(mutex) = 0;  // workers' read buffers made
  std::vector<SplitOffer> splits GUARDED_BY(mutex);  // offered to helpers
};

// Whether a shortage met on this thread is a result (shortage.h): only on
// the report's thread, with no worker running or the workers held quiet.
inline bool ShortageIsResult(const Walk& walk) {
  return walk_role == WalkRole::kReport &&
         (walk.workers == 0 || walk.quiet.load(std::memory_order_relaxed));
}

// Whether reads wait for the disk now.
bool ReadsAreSlow(const Walk& walk);

// Notes that a read waited for the disk, and wakes the reserve workers.
void NoteSlowRead(Walk& walk) EXCLUDES(walk.mutex);

// Lists dir into its entries. A worker's listing charges its bytes to the
// budget as it reads and stops, kCutShort, where the budget refuses it
// (budget.h); the report's is never cut short. A shortage of descriptors
// that is a result (ShortageIsResult) is what the one-thread walk makes of
// it, an empty listing; otherwise it is kShort. Throws std::bad_alloc,
// with nothing charged or kept, when memory runs out.
Outcome ListDir(Walk& walk, WalkDir& dir, bool by_report);

// Takes dir's entries back off the budget and frees them.
void DiscardListing(Walk& walk, WalkDir& dir);

// Frees every listing of the tree that the report has not reached, and
// makes it pending again. Only while no worker runs.
void DropLookAhead(Walk& walk);

// Reads and counts the file of entry of dir, keeping its count and size,
// or that it could not be read; splits a big one with free workers. A
// shortage of descriptors is kShort unless it is a result, when it is the
// read failure. Throws Stopped when the walk stops, and std::bad_alloc,
// with the entry as it was, when memory runs out.
Outcome CountFile(Walk& walk, const WalkDir& dir, WalkEntry& entry);

// The path of dir into path, in the room path has.
void AssignPathOf(const WalkDir& dir, std::u16string& path);

#endif  // LINECOUNT_COUNT_WALK_SHARED_H_
