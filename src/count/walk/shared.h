// The state that the walk's threads share (walk.cpp: the queues, the
// workers and the report's waits; tree.cpp: the tree of listed
// directories and its memory; file_count.cpp: reading and counting one
// file; split.cpp: both sides of a big file's split). Who writes what:
//
// - roots and threads: the report's thread alone; io, workers,
//   before_wait and budget: set at the start, then only read (workers is
//   set to 0 again only while no worker runs).
// - The queues, the counts and the offered splits: under mutex (GUARDED_BY
//   below, checked by clang's -Wthread-safety).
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
// - held_bytes: added to by listings as they read and taken from as the
//   report releases directories, without the mutex; overrunner, the one
//   listing let past the budget, is claimed by compare and swap.
// - report_lists: set and cleared by the report's thread around its own
//   listings, read by workers' listings without the mutex. It only cuts
//   the overrunner short, which most_held bounds anyway: seen late, it
//   costs memory for a moment, never a different report.
// - A directory's for_report: set under mutex by the worker whose listing
//   of it was cut short, read under mutex by the report as it awaits it.
// - stop: set under mutex, so that a worker waiting for work sees it when
//   woken; also read without it between reads, to end a file early.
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

#include "count/walk/io.h"
#include "count/walk/mutex.h"
#include "count/walk/walk.h"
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

// Pending work, earliest first: a heap in a vector that keeps room for the
// work taken from it by workers, so that work given back never allocates.
class TaskQueue {
 public:
  bool empty() const { return heap_.empty(); }
  size_t size() const { return heap_.size(); }
  const Task& top() const { return heap_.front(); }
  // Makes room for more tasks; throws std::bad_alloc, changing nothing.
  void Reserve(size_t more);
  // Adds task, for which Reserve has made room.
  void Add(const Task& task);
  // Takes the earliest task for a worker; its room is kept until the
  // worker has Finished it or given it back with Return.
  Task Take();
  void Return(const Task& task);
  void Finished(size_t tasks) { out_ -= tasks; }
  // Frees every task and its room, when no worker runs.
  void Clear();

 private:
  std::vector<Task> heap_;
  size_t out_ = 0;  // taken by workers, neither finished nor given back
};

// Pending files, earliest first. The files of a listing go in as one run
// of its entries, so that taking the next files is mostly a step along a
// run, not a trip through a heap of every file: the heap (earliest at the
// front) holds a run per listing with files pending. A file given back goes in
// as a run of its own: room for it is made before it is taken (KeepRoomFor), so
// that giving back never allocates.
class FileQueue {
 public:
  bool empty() const { return runs_.empty(); }
  size_t size() const { return pending_; }
  Task top() const {
    return Task::File(*runs_.front().dir, runs_.front().next);
  }
  // Makes room for files to be taken by a worker to come back; throws
  // std::bad_alloc, changing nothing.
  void KeepRoomFor(size_t files) {
    const size_t needed = runs_.size() + out_ + files;
    // Twice the room at a time, so that a worker's batch seldom allocates.
    if (needed > runs_.capacity()) {
      runs_.reserve(std::max(needed, 2 * runs_.capacity()));
    }
  }
  // Adds the files of dir's entries, if any; throws std::bad_alloc,
  // changing nothing, when there is no room.
  void AddRun(WalkDir& dir);
  Task Take();
  void Return(const Task& task);
  void Finished(size_t tasks) { out_ -= tasks; }
  void Clear();

 private:
  struct Run {
    WalkDir* dir;
    uint32_t next;  // a file's entry: the run's earliest
    uint32_t end;
  };
  static bool Earlier(const Run& a, const Run& b);
  void Push(const Run& run);
  void SiftDown();  // the front, after its next file moved on
  std::vector<Run> runs_;
  size_t pending_ = 0;  // files in the runs
  size_t out_ = 0;      // taken, neither finished nor given back
};

// What came of doing a piece of work.
enum class Outcome {
  kDone,          // its results are written
  kNoDescriptor,  // no descriptor was to be had: not done
  kCutShort,      // a listing stopped at the budget: not done
};

// Thrown through a file's read when the walk is stopped, to end it early.
struct Stopped : RunFailure {
  Stopped() : RunFailure("stopped") {}
};

struct Walk;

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

struct Walk {
  std::vector<std::unique_ptr<WalkDir>> roots;  // the report's thread only
  std::vector<ThreadHandle> threads;            // the report's thread only
  int reserve_workers = 0;   // not started yet; the report's thread only
  std::weak_ptr<Walk> self;  // for the shares of threads started later
  const WalkIo* io = nullptr;
  int workers = 0;
  std::function<void()> before_wait;
  size_t budget = kLookAheadBytes;
  size_t most_held = kMostHeldBytes;
  // Workers held back by the budget are woken once the bytes held ahead
  // fall below this, a good part of the budget passed, not at every folder.
  int64_t WakeMark() const { return static_cast<int64_t>(budget / 4 * 3); }

  Mutex mutex;
  CondVar work_ready;    // workers wait here for work
  CondVar result_ready;  // the report waits here
  CondVar split_done;    // a split's reader waits here for its helpers
  CondVar workers_calm;  // the report waits here for busy or live to drop
  CondVar disk_waits;    // reserve workers wait here for reads to be slow
  TaskQueue lists GUARDED_BY(mutex);
  FileQueue files GUARDED_BY(mutex);
  int idle GUARDED_BY(mutex) = 0;     // workers waiting for work
  int busy GUARDED_BY(mutex) = 0;     // workers doing work (each may hold a
                                      // descriptor)
  int live GUARDED_BY(mutex) = 0;     // workers started and not ended
  int buffers GUARDED_BY(mutex) = 0;  // workers' read buffers made
  // The most workers busy at once: lowered, when a worker finds no
  // descriptor, to the number of others that held one then, so that the
  // workers never again need more descriptors than the process may have.
  int most_busy GUARDED_BY(mutex) = 1 << 30;
  // The report's thread needs every descriptor that workers hold.
  bool report_needs_descriptors GUARDED_BY(mutex) = false;
  std::vector<SplitOffer> splits GUARDED_BY(mutex);
  std::atomic<int64_t> held_bytes{0};
  std::atomic<const WalkDir*> overrunner{nullptr};
  std::atomic<bool> report_lists{false};
  std::atomic<const std::atomic<TaskState>*> awaited{nullptr};
  std::atomic<bool> stop{false};
  // Until when, on the steady clock in nanoseconds, reads count as waiting
  // for the disk: reserve workers work only until then.
  std::atomic<int64_t> slow_until{0};
};

// Whether reads wait for the disk now.
bool ReadsAreSlow(const Walk& walk);

// Notes that a read waited for the disk, and wakes the reserve workers.
void NoteSlowRead(Walk& walk) EXCLUDES(walk.mutex);

// Lists dir into its entries. A worker's listing charges its bytes to the
// budget as it reads and stops, kCutShort, where it would run past it while
// another listing does, while the report lists, or past most_held in all;
// the report's is never cut short. With
// no_descriptor_final a shortage of descriptors is what the one-thread
// walk makes of it, an empty listing; otherwise it is kNoDescriptor. Throws
// std::bad_alloc, with nothing charged or kept, when memory runs out.
Outcome ListDir(Walk& walk, WalkDir& dir, bool by_report,
                bool no_descriptor_final);

// Takes dir's entries back off the budget and frees them.
void DiscardListing(Walk& walk, WalkDir& dir);

// Frees every listing of the tree that the report has not reached, and
// makes it pending again. Only while no worker runs.
void DropLookAhead(Walk& walk);

// Reads and counts the file of entry of dir, keeping its count and size,
// or that it could not be read; splits a big one with free workers. A
// shortage of descriptors is kNoDescriptor unless no_descriptor_final, when
// it is the read failure. Throws Stopped when the walk stops, and
// std::bad_alloc, with the entry as it was, when memory runs out.
Outcome CountFile(Walk& walk, const WalkDir& dir, WalkEntry& entry,
                  bool no_descriptor_final);

// The path of dir into path, in the room path has.
void AssignPathOf(const WalkDir& dir, std::u16string& path);

#endif  // LINECOUNT_COUNT_WALK_SHARED_H_
