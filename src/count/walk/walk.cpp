// The scheduler: the queues of pending work, the workers, the report's
// waits, the look-ahead's budget, and what the walk does when descriptors
// or memory run short, so that only what the one-thread walk would meet
// ever changes a run.
#include "count/walk/walk.h"

#include <algorithm>
#include <exception>
#include <new>

#include "count/walk/order.h"
#include "count/walk/read_buffer.h"
#include "count/walk/shared.h"
#include "count/walk/split.h"

namespace {

// The most files a worker takes at once.
constexpr size_t kMostFilesTaken = 32;

// How long reads count as waiting for the disk after one that did.
constexpr int64_t kSlowReadsLast = 20'000'000;

// How many times the report looks at a task that a worker has taken before
// it sleeps until the task is done.
constexpr int kSpinsBeforeSleep = 8192;

Place PlaceOfTask(const Task& task) {
  if (task.listing) return PlaceOfListing(*task.dir);
  return PlaceOfEntry(*task.dir, task.index);
}

bool EarlierTask(const Task& a, const Task& b) {
  return EarlierInWalk(PlaceOfTask(a), PlaceOfTask(b));
}

// Orders the heap latest first, so that its front is the earliest.
bool LaterTask(const Task& a, const Task& b) { return EarlierTask(b, a); }

}  // namespace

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
  return EarlierInWalk(PlaceOfEntry(*a.dir, a.next),
                       PlaceOfEntry(*b.dir, b.next));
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
  // The entry after a file follows it at once in the walk, so a run whose
  // next file is the next entry stays the earliest; past a directory, or
  // at its end, the heap is put in order again.
  bool follows = ++run.next < run.end && IsFileEntry(*run.dir, run.next);
  while (run.next < run.end && !IsFileEntry(*run.dir, run.next)) ++run.next;
  if (run.next == run.end) {
    run = runs_.back();
    runs_.pop_back();
    follows = false;
  }
  if (!follows && !runs_.empty()) SiftDown();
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

namespace {

bool WithinBudget(const Walk& walk) {
  return walk.held_bytes.load(std::memory_order_relaxed) <
         static_cast<int64_t>(walk.budget);
}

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

// Does task, taken by this thread, and hands on what it made; a task that
// is not done is left as it was found (see ListDir and CountFile).
Outcome RunTask(Walk& walk, const Task& task, bool by_report,
                bool no_descriptor_final) EXCLUDES(walk.mutex) {
  Outcome outcome;
  if (task.listing) {
    outcome = ListDir(walk, *task.dir, by_report, no_descriptor_final);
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
    outcome = CountFile(walk, *task.dir, task.dir->entries[task.index],
                        no_descriptor_final);
  }
  if (outcome == Outcome::kDone) MarkDone(walk, task);
  return outcome;
}

void MarkTaken(const Task& task) {
  task.state().store(TaskState::kTaken, std::memory_order_relaxed);
}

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
  return !walk.lists.empty() && WithinBudget(walk);
}

// Whether the earliest pending work that may start is a file.
bool FileFirst(const Walk& walk) REQUIRES(walk.mutex) {
  return !walk.files.empty() &&
         (!MayList(walk) || EarlierTask(walk.files.top(), walk.lists.top()));
}

bool FollowsAtOnce(const Task& next, const Task& file) {
  return next.dir == file.dir && next.index == file.index + 1;
}

// Takes into batch the earliest pending work that may start: a listing
// only within the budget, or after a file the files that come next in the
// walk's order, up to a share of those waiting that leaves work for every
// worker, when this thread may read. False when none may.
bool TakeWork(Walk& walk, std::vector<Task>& batch, bool may_read)
    REQUIRES(walk.mutex) {
  batch.clear();
  if (walk.busy >= walk.most_busy || walk.report_needs_descriptors) {
    return false;
  }
  if (!may_read || !FileFirst(walk)) {
    if (!MayList(walk)) return false;
    batch.push_back(walk.lists.Take());
    return true;
  }
  const size_t share = walk.files.size() / (2 * walk.workers);
  const size_t most = std::clamp<size_t>(share, 1, kMostFilesTaken);
  // The entry after a file follows it at once in the walk: when it is the
  // next file pending, nothing can be earlier, and there is nothing to ask.
  do {
    batch.push_back(walk.files.Take());
  } while (batch.size() < most && !walk.files.empty() &&
           (FollowsAtOnce(walk.files.top(), batch.back()) || FileFirst(walk)));
  return true;
}

// After a worker's batch, done up to done with outcome for the next one:
// the rest goes back, and the walk learns what the worker ran short of.
void EndBatch(Walk& walk, const std::vector<Task>& batch, size_t done,
              Outcome outcome) REQUIRES(walk.mutex) {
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
  if (outcome == Outcome::kNoDescriptor) {
    walk.most_busy = std::min(walk.most_busy, walk.busy);
  }
  if (walk.busy == 0) walk.workers_calm.NotifyAll();
}

// A worker, or reserve worker number of its role: helps a big file's
// split, or takes work and does it, until the walk stops or the worker
// cannot get memory. No exception leaves it: what it has taken and not
// done goes back to pending.
void RunWorker(Walk& walk, bool reserve, int number) {
  OwnDescriptorTable();
  walk.io->thread_starts(reserve ? WalkRole::kReserve : WalkRole::kWorker,
                         number);
  std::vector<Task> batch;
  MutexLock lock(walk.mutex);
  bool ending = false;
  while (!ending && !walk.stop.load(std::memory_order_relaxed)) {
    if (reserve && !ReadsAreSlow(walk)) {
      walk.disk_waits.Wait(walk.mutex);
      continue;
    }
    try {
      batch.reserve(kMostFilesTaken);
      walk.files.KeepRoomFor(kMostFilesTaken);
      if (!HasReadBuffer() && reserve) {
        MakeReadBuffer(kReserveBufferSize);
      } else if (!HasReadBuffer() && walk.buffers < kMostWorkerBuffers) {
        MakeReadBuffer(kReadChunkSize);
        ++walk.buffers;
      }
    } catch (const std::exception&) {
      break;
    }
    if (HelpOfferedSplit(walk)) continue;
    if (!TakeWork(walk, batch, HasReadBuffer())) {
      ++walk.idle;
      walk.work_ready.Wait(walk.mutex);
      --walk.idle;
      continue;
    }
    ++walk.busy;
    lock.Unlock();
    // Marked once the mutex is free: the entries were mostly written on
    // another processor, and fetching them would hold every other thread.
    for (const Task& task : batch) MarkTaken(task);
    size_t done = 0;
    Outcome outcome = Outcome::kDone;
    try {
      for (; done < batch.size(); ++done) {
        outcome = RunTask(walk, batch[done], /*by_report=*/false,
                          /*no_descriptor_final=*/false);
        if (outcome != Outcome::kDone) break;
      }
    } catch (const std::exception&) {
      ending = true;  // out of memory, or the walk has stopped
    }
    lock.Lock();
    --walk.busy;
    EndBatch(walk, batch, done, outcome);
  }
  if (HasReadBuffer()) {
    FreeReadBuffer();
    if (!reserve) --walk.buffers;
  }
  --walk.live;
  walk.workers_calm.NotifyAll();
}

// What a thread of the walk is given at its start: its own share of the
// walk, which outlives the report when a failure ends the run while it
// still works, and its number among the threads of its role.
struct ThreadShare {
  std::shared_ptr<Walk> walk;
  int number;
};

void RunWorkerThread(void* argument) {
  ThreadShare* const share = static_cast<ThreadShare*>(argument);
  RunWorker(*share->walk, /*reserve=*/false, share->number);
  delete share;
}

void RunReserveThread(void* argument) {
  ThreadShare* const share = static_cast<ThreadShare*>(argument);
  RunWorker(*share->walk, /*reserve=*/true, share->number);
  delete share;
}

// Stops the workers, waiting until every one has ended and given back what
// it held. Returns with no worker running.
void StopWorkers(Walk& walk) EXCLUDES(walk.mutex) {
  {
    MutexLock lock(walk.mutex);
    walk.stop = true;
    walk.work_ready.NotifyAll();
    walk.disk_waits.NotifyAll();
    while (walk.live > 0) walk.workers_calm.Wait(walk.mutex);
  }
  for (ThreadHandle& thread : walk.threads) JoinThread(thread);
  walk.threads.clear();
}

// When the report's thread cannot get memory: the workers stop, the work
// ahead goes back to pending and the look-ahead's memory is freed; the walk
// goes on as the one-thread walk. False when there were no workers, and so
// nothing to free.
bool ShedLookAhead(Walk& walk) {
  if (walk.workers == 0) return false;
  StopWorkers(walk);
  {
    MutexLock lock(walk.mutex);
    walk.lists.Clear();
    walk.files.Clear();
  }
  // No worker runs, so nothing else reads these now.
  walk.workers = 0;
  walk.reserve_workers = 0;
  walk.stop = false;
  DropLookAhead(walk);
  return true;
}

// Holds the workers back from new work while the report's thread needs
// every descriptor that they hold, once they have closed all of theirs.
class DescriptorHold {
 public:
  explicit DescriptorHold(Walk& walk) : walk_(walk) {
    MutexLock lock(walk.mutex);
    walk.report_needs_descriptors = true;
    walk.io->pass(walk, WalkPoint::kReportAwaitsDescriptors);
    while (walk.busy > 0) walk.workers_calm.Wait(walk.mutex);
  }
  ~DescriptorHold() {
    MutexLock lock(walk_.mutex);
    walk_.report_needs_descriptors = false;
    walk_.work_ready.NotifyAll();
  }
  DescriptorHold(const DescriptorHold&) = delete;
  DescriptorHold& operator=(const DescriptorHold&) = delete;

 private:
  Walk& walk_;
};

// Does task on the report's thread. Workers may hold the descriptors and
// the memory that the one-thread walk would have had: when it runs short,
// it waits for their descriptors, or sheds the look-ahead, and tries again,
// so that only a shortage with nothing held ahead is a result.
void DoTaskOnReport(Walk& walk, const Task& task) EXCLUDES(walk.mutex) {
  WithLookAheadMemory(walk, [&] {
    if (RunTask(walk, task, /*by_report=*/true,
                /*no_descriptor_final=*/walk.workers == 0) == Outcome::kDone) {
      return;
    }
    const DescriptorHold hold(walk);
    RunTask(walk, task, /*by_report=*/true, /*no_descriptor_final=*/true);
  });
}

// Starts up to count threads of walk running body, each with its own share
// of the walk, and gives how many started: one that cannot be started is
// not needed, and the walk goes on with those that did.
int StartThreads(const std::shared_ptr<Walk>& walk, int count,
                 void (*body)(void*)) {
  int started = 0;
  for (; started < count; ++started) {
    MutexLock lock(walk->mutex);
    ThreadShare* share = nullptr;
    ThreadHandle thread;
    try {
      walk->threads.reserve(walk->threads.size() + 1);
      share = new ThreadShare{walk, started};
    } catch (const std::bad_alloc&) {
      break;
    }
    if (!StartThread(body, share, thread)) {
      delete share;
      break;
    }
    ++walk->live;
    walk->threads.push_back(thread);
  }
  return started;
}

// Starts the reserve workers, once, when reads wait for the disk: a run
// from the page cache never starts them and pays nothing for them. Those
// that cannot be started are not needed.
void StartReserves(Walk& walk) {
  const int reserves = walk.reserve_workers;
  walk.reserve_workers = 0;
  const std::shared_ptr<Walk> self = walk.self.lock();
  if (!self) return;
  StartThreads(self, reserves, RunReserveThread);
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

// Takes task for this thread when it is pending: work before it in the
// walk's order is done or taken already, so pending work that the report
// needs is the first of its queue.
bool TakePending(Walk& walk, const Task& task) REQUIRES(walk.mutex) {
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

// Returns once task is done, doing it here when it is pending, also when a
// worker has given it back.
void Await(Walk& walk, const Task& task) EXCLUDES(walk.mutex) {
  std::atomic<TaskState>& state = task.state();
  if (state.load(std::memory_order_acquire) == TaskState::kDone) return;
  if (walk.before_wait) walk.before_wait();
  if (walk.workers == 0) {
    DoTaskOnReport(walk, task);
    return;
  }
  // A worker that has taken the task mostly finishes it within a few
  // microseconds: the report looks again for a while before it sleeps,
  // which spares both sides a trip through the mutex and the system.
  for (int spin = 0; spin < kSpinsBeforeSleep &&
                     state.load(std::memory_order_acquire) == TaskState::kTaken;
       ++spin) {
  }
  if (state.load(std::memory_order_acquire) == TaskState::kDone) return;
  if (walk.reserve_workers > 0 && ReadsAreSlow(walk)) StartReserves(walk);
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
  auto walk = std::make_shared<Walk>();
  walk->self = walk;
  walk->io = &CurrentWalkIo();
  walk->io->thread_starts(WalkRole::kReport, 0);
  walk->workers = options.workers;
  walk->before_wait = options.before_wait;
  walk->budget = options.look_ahead_bytes;
  walk->most_held = options.most_held_bytes;
  walk->reserve_workers = options.reserve_workers;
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
  StartThreads(walk, walk->workers, RunWorkerThread);
  if (walk->threads.empty()) {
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
  if (walk.workers > 0) {
    const int64_t low = walk.WakeMark();
    const int64_t charged = static_cast<int64_t>(dir->charged);
    const int64_t before = walk.held_bytes.fetch_sub(charged);
    if (before >= low && before - charged < low) {
      MutexLock lock(walk.mutex);
      if (walk.idle > 0) walk.work_ready.NotifyAll();
    }
  }
  dir.reset();
  walk.io->pass(walk, WalkPoint::kDirReleased);
}

void WithLookAheadMemory(Walk& walk, const std::function<void()>& step) {
  for (;;) {
    try {
      step();
      return;
    } catch (const std::bad_alloc&) {
      if (!ShedLookAhead(walk)) throw;
    }
  }
}

namespace {

void EndWorkers(Walk& walk, bool join) {
  walk.io->pass(walk, WalkPoint::kWalkStops);
  {
    MutexLock lock(walk.mutex);
    walk.stop = true;
  }
  walk.work_ready.NotifyAll();
  walk.disk_waits.NotifyAll();
  for (ThreadHandle& thread : walk.threads) {
    if (join) {
      JoinThread(thread);
    } else {
      DetachThread(thread);  // it holds its own share of the walk
    }
  }
  walk.threads.clear();
}

}  // namespace

void StopWalk(Walk& walk) {
  EndWorkers(walk, /*join=*/std::uncaught_exceptions() == 0);
}

void LeaveWalk(Walk& walk) { EndWorkers(walk, /*join=*/false); }

bool ReadsAreSlow(const Walk& walk) {
  return walk.io->now() < walk.slow_until.load(std::memory_order_relaxed);
}

void NoteSlowRead(Walk& walk) {
  const int64_t now = walk.io->now();
  const int64_t until = walk.slow_until.load(std::memory_order_relaxed);
  walk.slow_until.store(now + kSlowReadsLast, std::memory_order_relaxed);
  if (until > now) return;  // the reserve workers are at work already
  MutexLock lock(walk.mutex);
  walk.disk_waits.NotifyAll();
}

int ReserveWorkerCount(int workers) {
  // None without workers: two for each is none.
  return std::clamp(DescriptorLimit() - 4 - workers, 0, 2 * workers);
}

int WorkerCount() {
  const int processors = ProcessorCount();
  if (processors <= 1) return 0;
  // Each worker holds one descriptor at a time, beside the three standard
  // streams and the report's own.
  return std::clamp(DescriptorLimit() - 4, 0, processors);
}
