// The scheduler: the queues of pending work, the workers, the report's
// waits and the bound on what is listed ahead of the report.
#include "count/walk.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "count/walk_listing.h"
#include "count/walk_order.h"
#include "count/walk_shared.h"

namespace {

// How many listed entries the report may have ahead of it before the
// workers stop listing further directories (about 100 bytes each). Files
// of the directories already listed are still read and counted.
constexpr size_t kMaxHeldEntries = 16384;

// The most files a worker takes at once.
constexpr size_t kMostFilesTaken = 16;

Place PlaceOfTask(const Task& task) {
  if (task.listing) return PlaceOfListing(*task.dir);
  return PlaceOfEntry(*task.dir, task.index);
}

bool EarlierTask(const Task& a, const Task& b) {
  return EarlierInWalk(PlaceOfTask(a), PlaceOfTask(b));
}

// Whether identity is that of dir or of a directory dir lies in.
bool OnWalk(const WalkDir& dir, const DirIdentity& identity) {
  for (const WalkDir* on = &dir; on; on = on->parent) {
    if (on->identity == identity) return true;
  }
  return false;
}

// Lists dir and keeps the entries that the walk counts or enters, each
// entered directory with its place and its identity.
void ListDir(WalkDir& dir) {
  if (!dir.parent) dir.identity = IdentityOf(dir.path);
  std::vector<char> plain_files;
  std::vector<std::u16string> names =
      dir.names ? std::move(*dir.names) : ListDirectory(dir.path, plain_files);
  dir.names.reset();
  const std::vector<KeptEntry> kept = KeptEntriesOf(
      dir.path, names, plain_files, dir.recurse,
      [&](const DirIdentity& identity) { return OnWalk(dir, identity); });
  dir.entries = std::vector<WalkEntry>(kept.size());
  for (size_t k = 0; k < kept.size(); ++k) {
    WalkEntry& entry = dir.entries[k];
    entry.name = std::move(names[kept[k].name]);
    entry.unconfirmed = kept[k].unconfirmed;
    if (!kept[k].enter) continue;
    entry.dir = std::make_unique<WalkDir>();
    WalkDir& sub = *entry.dir;
    sub.path = dir.path + u"/" + entry.name;
    sub.show = dir.show;
    sub.recurse = true;
    sub.parent = &dir;
    sub.index = static_cast<uint32_t>(k);
    sub.depth = dir.depth + 1;
    sub.identity = kept[k].identity;
  }
}

// Hands the work of listed dir to the workers: its directories to list and
// its files to count, and wakes as many idle workers as there is new work.
void PublishListing(Walk& walk, WalkDir& dir) REQUIRES(walk.mutex) {
  for (size_t k = 0; k < dir.entries.size(); ++k) {
    if (dir.entries[k].dir) {
      walk.lists.push(Task::Listing(*dir.entries[k].dir));
    } else {
      walk.files.push(Task::File(dir, k));
    }
  }
  walk.held += dir.entries.size();
  const size_t wake = std::min<size_t>(dir.entries.size(), walk.idle);
  for (size_t i = 0; i < wake; ++i) walk.work_ready.NotifyOne();
}

// Marks task done, its results written, and wakes the report if it waits
// for exactly this task (the handshake of walk_shared.h). Needs no mutex.
void MarkDone(Walk& walk, const Task& task) EXCLUDES(walk.mutex) {
  std::atomic<TaskState>& state = task.state();
  // The last touch of the task's memory: once done is seen, the report may
  // free it.
  state.store(TaskState::kDone, std::memory_order_release);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (walk.awaited.load(std::memory_order_relaxed) != &state) return;
  MutexLock lock(walk.mutex);
  walk.result_ready.NotifyOne();
}

// Does task, taken by this thread, and hands on what it made.
void DoTask(Walk& walk, const Task& task) EXCLUDES(walk.mutex) {
  if (task.listing) {
    ListDir(*task.dir);
    if (walk.workers > 0) {
      MutexLock lock(walk.mutex);
      PublishListing(walk, *task.dir);
    }
  } else {
    CountFile(walk, *task.dir, task.dir->entries[task.index]);
  }
  MarkDone(walk, task);
}

void MarkTaken(const Task& task) {
  task.state().store(TaskState::kTaken, std::memory_order_relaxed);
}

// Takes into batch the earliest pending work that may start: a listing only
// while the entries held ahead of the report are within their bound, or
// after a file the files that come next in the walk's order, up to a share
// of those waiting that leaves work for every worker. False when none may.
bool MayList(const Walk& walk) REQUIRES(walk.mutex) {
  return !walk.lists.empty() && walk.held < kMaxHeldEntries;
}

// Whether the earliest pending work that may start is a file.
bool FileFirst(const Walk& walk) REQUIRES(walk.mutex) {
  return !walk.files.empty() &&
         (!MayList(walk) || EarlierTask(walk.files.top(), walk.lists.top()));
}

bool TakeWork(Walk& walk, std::vector<Task>& batch) REQUIRES(walk.mutex) {
  const bool may_list = MayList(walk);
  batch.clear();
  if (!FileFirst(walk)) {
    if (!may_list) return false;
    batch.push_back(walk.lists.top());
    walk.lists.pop();
    MarkTaken(batch.back());
    return true;
  }
  const size_t share = walk.files.size() / (2 * walk.workers);
  const size_t most = std::clamp<size_t>(share, 1, kMostFilesTaken);
  while (batch.size() < most && FileFirst(walk)) {
    batch.push_back(walk.files.top());
    walk.files.pop();
    MarkTaken(batch.back());
  }
  return true;
}

// A worker: helps a big file's split, or takes work and does it, until the
// walk stops.
void RunWorker(std::shared_ptr<Walk> shared) {
  Walk& walk = *shared;
  std::vector<Task> batch;
  MutexLock lock(walk.mutex);
  while (!walk.stop.load(std::memory_order_relaxed)) {
    if (HelpOfferedSplit(walk)) continue;
    if (!TakeWork(walk, batch)) {
      ++walk.idle;
      walk.work_ready.Wait(walk.mutex);
      --walk.idle;
      continue;
    }
    lock.Unlock();
    for (const Task& task : batch) DoTask(walk, task);
    lock.Lock();
  }
}

// Takes task from its queue for this thread when it is still pending: work
// before it in the walk's order is done or taken already, so pending work
// that the report needs is the first of its queue.
bool TakePending(Walk& walk, const Task& task) REQUIRES(walk.mutex) {
  if (task.state().load(std::memory_order_relaxed) != TaskState::kPending) {
    return false;
  }
  TaskQueue& queue = task.listing ? walk.lists : walk.files;
  if (queue.empty() || queue.top().dir != task.dir ||
      queue.top().index != task.index) {
    return false;
  }
  queue.pop();
  MarkTaken(task);
  return true;
}

// Returns once task is done, doing it here when it is still pending.
void Await(Walk& walk, const Task& task) EXCLUDES(walk.mutex) {
  std::atomic<TaskState>& state = task.state();
  if (state.load(std::memory_order_acquire) == TaskState::kDone) return;
  if (walk.before_wait) walk.before_wait();
  if (walk.workers == 0) {
    DoTask(walk, task);
    return;
  }
  MutexLock lock(walk.mutex);
  if (TakePending(walk, task)) {
    lock.Unlock();
    DoTask(walk, task);
    return;
  }
  walk.awaited.store(&state, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);  // see MarkDone
  while (state.load(std::memory_order_acquire) != TaskState::kDone) {
    walk.result_ready.Wait(walk.mutex);
  }
  walk.awaited.store(nullptr, std::memory_order_relaxed);
}

}  // namespace

bool Later::operator()(const Task& a, const Task& b) const {
  return EarlierTask(b, a);
}

std::shared_ptr<Walk> StartWalk(std::vector<WalkRoot> roots,
                                const WalkOptions& options) {
  auto walk = std::make_shared<Walk>();
  const int workers = options.workers;
  walk->workers = workers;
  walk->count_lines = options.count_lines;
  walk->before_wait = options.before_wait;
  {
    MutexLock lock(walk->mutex);
    for (size_t i = 0; i < roots.size(); ++i) {
      auto dir = std::make_unique<WalkDir>();
      dir->path = std::move(roots[i].path);
      dir->show = roots[i].show;
      dir->recurse = roots[i].recurse;
      dir->names = std::move(roots[i].names);
      dir->index = static_cast<uint32_t>(i);
      if (workers > 0) walk->lists.push(Task::Listing(*dir));
      walk->roots.push_back(std::move(dir));
    }
  }
  for (int i = 0; i < workers; ++i) walk->threads.emplace_back(RunWorker, walk);
  return walk;
}

std::unique_ptr<WalkDir>& RootOf(Walk& walk, size_t index) {
  return walk.roots[index];
}

void AwaitListing(Walk& walk, WalkDir& dir) { Await(walk, Task::Listing(dir)); }

void AwaitFile(Walk& walk, WalkDir& dir, size_t index) {
  Await(walk, Task::File(dir, index));
}

void ReleaseDir(Walk& walk, std::unique_ptr<WalkDir>& dir) {
  if (walk.workers > 0) {
    MutexLock lock(walk.mutex);
    // Workers that stopped listing at the bound go on once the report has
    // passed a good part of what they held, not at every directory.
    const bool was_full = walk.held >= kMaxHeldEntries * 3 / 4;
    walk.held -= dir->entries.size();
    if (was_full && walk.held < kMaxHeldEntries * 3 / 4 && walk.idle > 0) {
      walk.work_ready.NotifyAll();
    }
  }
  dir.reset();
}

void StopWalk(Walk& walk) {
  {
    MutexLock lock(walk.mutex);
    walk.stop = true;
  }
  walk.work_ready.NotifyAll();
  const bool failing = std::uncaught_exceptions() > 0;
  for (std::thread& thread : walk.threads) {
    if (failing) {
      thread.detach();  // it holds its own share of the walk
    } else {
      thread.join();
    }
  }
  walk.threads.clear();
}

int WorkerCount() {
  const int processors = ProcessorCount();
  return processors > 1 ? processors : 0;
}
