#include "count/walk/claim.h"

#include <algorithm>

namespace {

// Puts task, taken by a worker and not done, back to pending in its queue,
// and wakes the report if it waits for it, so that it does it itself. A
// listing cut short goes to no queue: it is the report's to list, at its
// place, so that no worker takes it again and stops at the budget again.
void GiveBack(Walk& walk, const Task& task, bool cut_short)
    REQUIRES(walk.mutex) {
  if (task.listing) DiscardListing(walk, *task.dir);
  std::atomic<TaskState>& state = task.state();
  state.store(TaskState::kPending, std::memory_order_relaxed);
  if (task.listing && cut_short) {
    task.dir->for_report = true;
    walk.lists.Finished(1);
  } else if (task.listing) {
    walk.lists.Return(task);
  } else {
    walk.files.Return(task);
  }
  if (walk.awaited.load(std::memory_order_relaxed) == &state) {
    walk.result_ready.NotifyOne();
  }
}

bool MayList(const Walk& walk) REQUIRES(walk.mutex) {
  return !walk.lists.empty() && walk.budget.MayStartListing();
}

// Whether the earliest pending work that may start is a file.
bool FileFirst(const Walk& walk) REQUIRES(walk.mutex) {
  return !walk.files.empty() &&
         (!MayList(walk) || EarlierTask(walk.files.top(), walk.lists.top()));
}

// Takes task for this thread when it is the first of queue.
template <typename Queue>
bool TakeFirst(Queue& queue, const Task& task) {
  if (queue.empty() || queue.top().dir != task.dir ||
      queue.top().index != task.index) {
    return false;
  }
  queue.Take();
  queue.Finished(1);
  MarkTaken(task);
  return true;
}

}  // namespace

bool TakeWork(Walk& walk, std::vector<Task>& batch, bool may_read) {
  batch.clear();
  if (walk.quiet.load(std::memory_order_relaxed)) return false;
  if (!may_read || !FileFirst(walk)) {
    if (!MayList(walk)) return false;
    batch.push_back(walk.lists.Take());
    return true;
  }
  const size_t share = walk.files.size() / (2 * walk.workers);
  const size_t most = std::clamp<size_t>(share, 1, kMostFilesTaken);
  do {
    batch.push_back(walk.files.Take());
  } while (batch.size() < most && !walk.files.empty() && FileFirst(walk));
  return true;
}

void MarkTaken(const Task& task) {
  task.state().store(TaskState::kTaken, std::memory_order_relaxed);
}

void EndBatch(Walk& walk, const std::vector<Task>& batch, size_t done,
              Outcome outcome) {
  for (size_t k = 0; k < batch.size(); ++k) {
    if (k < done) {
      if (batch[k].listing) {
        walk.lists.Finished(1);
      } else {
        walk.files.Finished(1);
      }
    } else {
      GiveBack(walk, batch[k],
               /*cut_short=*/k == done && outcome == Outcome::kCutShort);
    }
  }
  if (walk.busy == 0) walk.workers_calm.NotifyAll();
}

bool TakePending(Walk& walk, const Task& task) {
  if (task.state().load(std::memory_order_relaxed) != TaskState::kPending) {
    return false;
  }
  if (task.listing && task.dir->for_report) {
    MarkTaken(task);
    return true;
  }
  if (task.listing) return TakeFirst(walk.lists, task);
  return TakeFirst(walk.files, task);
}
