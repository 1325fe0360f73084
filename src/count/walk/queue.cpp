#include "count/walk/queue.h"

#include "count/walk/order.h"

namespace {

Position PositionOfTask(const Task& task) {
  if (task.listing) return PositionOfListing(*task.dir);
  return PositionOfEntry(*task.dir, task.index);
}

// Orders the heap latest first, so that its front is the earliest.
bool LaterTask(const Task& a, const Task& b) { return EarlierTask(b, a); }

}  // namespace

bool EarlierTask(const Task& a, const Task& b) {
  return EarlierInWalk(PositionOfTask(a), PositionOfTask(b));
}

void TaskQueue::Reserve(size_t more) {
  heap_.reserve(heap_.size() + out_ + more);
}

void TaskQueue::Add(const Task& task) {
  heap_.push_back(task);
  std::push_heap(heap_.begin(), heap_.end(), LaterTask);
}

Task TaskQueue::Take() {
  std::pop_heap(heap_.begin(), heap_.end(), LaterTask);
  const Task task = heap_.back();
  heap_.pop_back();
  ++out_;
  return task;
}

void TaskQueue::Return(const Task& task) {
  --out_;
  Add(task);
}

void TaskQueue::Clear() {
  std::vector<Task>().swap(heap_);
  out_ = 0;
}

namespace {

bool IsFileEntry(const WalkDir& dir, size_t index) {
  return !dir.entries[index].dir;
}

}  // namespace

bool FileQueue::Earlier(const Run& a, const Run& b) {
  return EarlierInWalk(PositionOfEntry(*a.dir, a.next),
                       PositionOfEntry(*b.dir, b.next));
}

void FileQueue::Push(const Run& run) {
  runs_.push_back(run);
  for (size_t at = runs_.size() - 1; at > 0;) {
    const size_t up = (at - 1) / 2;
    if (!Earlier(runs_[at], runs_[up])) return;
    std::swap(runs_[at], runs_[up]);
    at = up;
  }
}

void FileQueue::SiftDown() {
  const size_t count = runs_.size();
  for (size_t at = 0;;) {
    size_t earliest = at;
    for (size_t child = 2 * at + 1; child <= 2 * at + 2; ++child) {
      if (child < count && Earlier(runs_[child], runs_[earliest])) {
        earliest = child;
      }
    }
    if (earliest == at) return;
    std::swap(runs_[at], runs_[earliest]);
    at = earliest;
  }
}

void FileQueue::AddRun(WalkDir& dir) {
  const uint32_t end = static_cast<uint32_t>(dir.entries.size());
  uint32_t next = 0, files = 0;
  while (next < end && !IsFileEntry(dir, next)) ++next;
  for (uint32_t k = next; k < end; ++k) files += IsFileEntry(dir, k) ? 1 : 0;
  if (files == 0) return;
  KeepRoomFor(1);
  Push({&dir, next, end});
  pending_ += files;
}

Task FileQueue::Take() {
  Run& run = runs_.front();
  const Task task = Task::File(*run.dir, run.next);
  ++run.next;
  while (run.next < run.end && !IsFileEntry(*run.dir, run.next)) ++run.next;
  if (run.next == run.end) {
    run = runs_.back();
    runs_.pop_back();
  }
  if (!runs_.empty()) SiftDown();
  --pending_;
  ++out_;
  return task;
}

void FileQueue::Return(const Task& task) {
  --out_;
  ++pending_;
  Push({task.dir, task.index, task.index + 1});
}

void FileQueue::Clear() {
  std::vector<Run>().swap(runs_);
  pending_ = 0;
  out_ = 0;
}
