// The queues of pending work, each giving its earliest task in the walk's
// order (order.h) first. They hold tasks, nothing of who takes them
// (board.h): each keeps room for the tasks taken from it until they are
// finished or given back, so that giving back never allocates.
#ifndef LINECOUNT_COUNT_WALK_QUEUE_H_
#define LINECOUNT_COUNT_WALK_QUEUE_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "count/walk/tree.h"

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
  // A worker failed at it, and gave it to the report (board.h).
  bool failed_ahead() const {
    return listing ? dir->failed_ahead : dir->entries[index].failed_ahead;
  }
};

// Whether task a comes before task b in the walk.
bool EarlierTask(const Task& a, const Task& b);

// Pending listings, earliest first: a heap in a vector.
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
  // The tasks taken and neither finished nor given back, which it keeps
  // room for.
  size_t out() const { return out_; }
  // Frees every task and its room, when no worker runs.
  void Clear();

 private:
  std::vector<Task> heap_;
  size_t out_ = 0;  // taken by workers, neither finished nor given back
};

// Pending files, earliest first. The files of a listing go in as one run
// of its entries, so that the queue is a heap of runs, not of every file:
// the heap (earliest at the front) holds a run per listing with files
// pending, and taking a file steps its run on and sifts it down. A file given
// back goes in as a run of its own: room for it is made before it is taken
// (KeepRoomFor), so that giving back never allocates.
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
  size_t out() const { return out_; }  // as TaskQueue's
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

#endif  // LINECOUNT_COUNT_WALK_QUEUE_H_
