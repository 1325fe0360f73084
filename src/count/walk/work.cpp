#include "count/walk/work.h"

#include <algorithm>

#include "count/walk/claim.h"

namespace {

// Hands the work of listed dir to the workers: its directories to list and
// its files to count. Gives how many idle workers the new work needs woken.
// Throws std::bad_alloc, having handed on nothing, when there is no room.
size_t PublishListing(Walk& walk, WalkDir& dir) REQUIRES(walk.mutex) {
  size_t dirs = 0;
  for (const WalkEntry& entry : dir.entries) dirs += entry.dir ? 1 : 0;
  walk.lists.Reserve(dirs);
  walk.files.AddRun(dir);
  for (WalkEntry& entry : dir.entries) {
    if (entry.dir) walk.lists.Add(Task::Listing(*entry.dir));
  }
  // A worker takes up to kMostFilesTaken files at once: waking one per
  // file would wake most of them for nothing.
  const size_t files = dir.entries.size() - dirs;
  const size_t work = dirs + (files + kMostFilesTaken - 1) / kMostFilesTaken;
  return std::min<size_t>(work, walk.idle);
}

// Marks task done, its results written, and wakes the report if it waits
// for exactly this task (the handshake of shared.h). Needs no mutex.
void MarkDone(Walk& walk, const Task& task) EXCLUDES(walk.mutex) {
  std::atomic<TaskState>& state = task.state();
  // The last touch of the task's memory: once done is seen, the report may
  // free it.
  state.store(TaskState::kDone, std::memory_order_release);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  walk.io->pass(walk, WalkPoint::kTaskDone);
  if (walk.awaited.load(std::memory_order_relaxed) != &state) return;
  MutexLock lock(walk.mutex);
  walk.result_ready.NotifyOne();
}

}  // namespace

Outcome RunTask(Walk& walk, const Task& task, bool by_report) {
  Outcome outcome;
  if (task.listing) {
    outcome = ListDir(walk, *task.dir, by_report);
    if (outcome == Outcome::kDone && walk.workers > 0) {
      size_t wake;
      {
        MutexLock lock(walk.mutex);
        wake = PublishListing(walk, *task.dir);
      }
      // Woken once the mutex is free, so that they need not wait for it.
      for (size_t i = 0; i < wake; ++i) walk.work_ready.NotifyOne();
    }
  } else {
    outcome = CountFile(walk, *task.dir, task.dir->entries[task.index]);
  }
  if (outcome == Outcome::kDone) MarkDone(walk, task);
  return outcome;
}
