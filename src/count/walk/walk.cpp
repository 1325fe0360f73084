// The report's side of the walk: starting it, the report's waits for the
// work at its place (doing it itself when no worker has begun it), the
// release of what it has passed, and the walk's stop.
#include "count/walk/walk.h"

#include "count/walk/claim.h"
#include "count/walk/pool.h"
#include "count/walk/shared.h"
#include "count/walk/shortage.h"
#include "count/walk/work.h"

namespace {

// Does task, taken by the report's thread. A shortage that is no result
// yet goes to the cursor with the task kept in hand (shortage.h).
void DoTaskOnReport(Walk& walk, const Task& task) EXCLUDES(walk.mutex) {
  walk.in_hand = &task.state();
  if (RunTask(walk, task, /*by_report=*/true) == Outcome::kShort) {
    throw ReportShort{Shortage::kDescriptors};
  }
  walk.in_hand = nullptr;
}

// Returns once task is done, doing it here when it is pending, also when a
// worker has given it back.
void Await(Walk& walk, const Task& task) EXCLUDES(walk.mutex) {
  std::atomic<TaskState>& state = task.state();
  if (state.load(std::memory_order_acquire) == TaskState::kDone) return;
  if (walk.before_wait) walk.before_wait();
  if (walk.workers == 0 || walk.in_hand == &state) {
    DoTaskOnReport(walk, task);
    return;
  }
  StartReservesIfSlow(walk);
  walk.io->pass(walk, WalkPoint::kReportWaits);
  MutexLock lock(walk.mutex);
  walk.awaited.store(&state, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);  // see MarkDone
  walk.io->pass(walk, WalkPoint::kAwaitStored);
  while (state.load(std::memory_order_acquire) != TaskState::kDone) {
    if (TakePending(walk, task)) {
      walk.awaited.store(nullptr, std::memory_order_relaxed);
      lock.Unlock();
      DoTaskOnReport(walk, task);
      return;
    }
    walk.result_ready.Wait(walk.mutex);
  }
  walk.awaited.store(nullptr, std::memory_order_relaxed);
}

}  // namespace

std::shared_ptr<Walk> StartWalk(std::vector<WalkRoot> roots,
                                const WalkOptions& options) {
  auto walk = std::make_shared<Walk>(options);
  walk->self = walk;
  walk->io->thread_starts(WalkRole::kReport, 0);
  {
    MutexLock lock(walk->mutex);
    walk->lists.Reserve(roots.size());
    for (size_t i = 0; i < roots.size(); ++i) {
      auto dir = std::make_unique<WalkDir>();
      dir->path = std::move(roots[i].path);
      dir->show = roots[i].show;
      dir->recurse = roots[i].recurse;
      dir->names = std::move(roots[i].names);
      dir->index = static_cast<uint32_t>(i);
      if (walk->workers > 0) walk->lists.Add(Task::Listing(*dir));
      walk->roots.push_back(std::move(dir));
    }
  }
  walk->io->pass(*walk, WalkPoint::kWalkStarts);
  // With no worker started, the walk is the one-thread walk.
  if (StartWorkers(walk, walk->workers) == 0) {
    MutexLock lock(walk->mutex);
    walk->workers = 0;
    walk->lists.Clear();
  }
  return walk;
}

std::unique_ptr<WalkDir>& RootOf(Walk& walk, size_t index) {
  return walk.roots[index];
}

void AwaitListing(Walk& walk, WalkDir& dir) {
  Await(walk, Task::Listing(dir));
  dir.reached = true;
  walk.io->pass(walk, WalkPoint::kListingPassed);
}

void AwaitFile(Walk& walk, WalkDir& dir, size_t index) {
  Await(walk, Task::File(dir, index));
  walk.io->pass(walk, WalkPoint::kFilePassed);
}

void ReleaseDir(Walk& walk, std::unique_ptr<WalkDir>& dir) {
  if (walk.workers > 0 && walk.budget.Release(dir->charged)) {
    MutexLock lock(walk.mutex);
    if (walk.idle > 0) walk.work_ready.NotifyAll();
  }
  dir.reset();
  walk.io->pass(walk, WalkPoint::kDirReleased);
}

void StopWalk(Walk& walk, WalkEnd end) {
  walk.io->pass(walk, WalkPoint::kWalkStops);
  // Joined also while a failure is on its way out: each worker ends after
  // the chunk it is reading.
  StopWorkers(
      walk, end == WalkEnd::kJoined ? WorkersEnd::kJoined : WorkersEnd::kLeft);
}
