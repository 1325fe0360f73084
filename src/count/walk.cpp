#include "count/walk.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "count/selection.h"
#include "count/walk_state.h"

namespace {

// The states of a piece of work: a directory's listing or a file's count.
// Pending work may be taken by a worker or by the report; taken work is
// done by whoever took it.
constexpr int kPending = 0;
constexpr int kTaken = 1;
constexpr int kDone = 2;

// How many listed entries the report may have ahead of it before the
// workers stop listing further directories (about 100 bytes each). Files
// of the directories already listed are still read and counted.
constexpr size_t kMaxHeldEntries = 16384;

// The most files a worker takes at once.
constexpr size_t kMostFilesTaken = 16;

// A place in the walk's order: the entry index of parent, at depth. A
// directory's place comes before the places of everything in it.
struct Place {
  const WalkDir* parent;
  uint32_t index;
  uint32_t depth;
};

Place PlaceOf(const Task& task) {
  const WalkDir& dir = *task.dir;
  if (task.index < 0) return {dir.parent, dir.index, dir.depth};
  return {&dir, static_cast<uint32_t>(task.index), dir.depth + 1};
}

Place Up(const Place& place) {
  return {place.parent->parent, place.parent->index, place.parent->depth};
}

bool SamePlace(const Place& a, const Place& b) {
  return a.parent == b.parent && a.index == b.index;
}

// Whether a comes before b in the walk: depth first, entries in the order
// of their listing, roots in the order given.
bool Before(Place a, Place b) {
  while (a.depth > b.depth) {
    a = Up(a);
    if (SamePlace(a, b)) return false;  // b holds a
  }
  while (b.depth > a.depth) {
    b = Up(b);
    if (SamePlace(a, b)) return true;  // a holds b
  }
  while (a.parent != b.parent) {
    a = Up(a);
    b = Up(b);
  }
  return a.index < b.index;
}

}  // namespace

bool Later::operator()(const Task& a, const Task& b) const {
  return Before(PlaceOf(b), PlaceOf(a));
}

namespace {

// Whether identity is that of dir or of a directory dir lies in.
bool OnWalk(const WalkDir& dir, const DirIdentity& identity) {
  for (const WalkDir* on = &dir; on; on = on->parent) {
    if (on->identity == identity) return true;
  }
  return false;
}

// Lists dir and keeps the entries that the walk counts or enters, each
// entered directory with its place and its identity, which guards against
// entering a directory that the walk is already in.
void List(WalkDir& dir) {
  if (!dir.parent) dir.identity = IdentityOf(dir.path);
  std::vector<char> plain_files;
  std::vector<std::u16string> names =
      dir.names ? std::move(*dir.names) : ListDirectory(dir.path, plain_files);
  dir.names.reset();
  struct Kept {
    size_t name;
    bool enter;
    DirIdentity identity;
    bool unconfirmed;
  };
  std::vector<Kept> kept;
  std::u16string entry_path = dir.path + u"/";
  const size_t dir_part = entry_path.size();
  // A path holding '<' or '>' is of no kind that is counted, so the
  // listing's word is taken only for other paths.
  const bool plain_path = dir.path.find_first_of(u"<>") == std::u16string::npos;
  for (size_t i = 0; i < names.size(); ++i) {
    // A plain file by the listing's word needs no status query: should it
    // not open, its status is asked then (CountFile).
    if (plain_path && i < plain_files.size() && plain_files[i] &&
        names[i].find_first_of(u"<>") == std::u16string::npos) {
      if (IsSelectedFile(names[i])) kept.push_back({i, false, {}, true});
      continue;
    }
    entry_path.resize(dir_part);
    entry_path += names[i];
    const PathStatus status = PathStatusOf(entry_path);
    if (status.kind == kFileKind) {
      if (IsSelectedFile(names[i])) kept.push_back({i, false, {}, false});
    } else if (dir.recurse && IsEnteredDir(names[i])) {
      if (status.identity != DirIdentity{} && OnWalk(dir, status.identity)) {
        continue;
      }
      kept.push_back({i, true, status.identity, false});
    }
  }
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
    sub.recurse = 1;
    sub.parent = &dir;
    sub.index = static_cast<uint32_t>(k);
    sub.depth = dir.depth + 1;
    sub.identity = kept[k].identity;
  }
}

std::atomic<int>& StateOf(const Task& task) {
  if (task.index < 0) return task.dir->state;
  return task.dir->entries[task.index].state;
}

// Marks task done and hands on what it made: the listed directory's work
// to the workers. Called with the mutex held when there are workers.
void Publish(Walk& walk, const Task& task) {
  if (task.index < 0 && walk.workers > 0) {
    WalkDir& dir = *task.dir;
    for (size_t k = 0; k < dir.entries.size(); ++k) {
      if (dir.entries[k].dir) {
        walk.lists.push({dir.entries[k].dir.get(), -1});
      } else {
        walk.files.push({&dir, static_cast<int64_t>(k)});
      }
    }
    walk.held += dir.entries.size();
    // As many idle workers as there is new work for, and no more.
    const size_t wake = std::min<size_t>(dir.entries.size(), walk.idle);
    for (size_t i = 0; i < wake; ++i) walk.work_ready.notify_one();
  }
  std::atomic<int>& state = StateOf(task);
  // The last touch of the task's memory: once done is seen, the report may
  // free it.
  state.store(kDone);
  if (walk.awaited.load() == &state) walk.result_ready.notify_one();
}

// Publish of a file's count, without the mutex unless the report waits for
// exactly this file.
void PublishFile(Walk& walk, const Task& task) {
  std::atomic<int>& state = StateOf(task);
  state.store(kDone, std::memory_order_release);  // the last touch, as above
  // The store above and the load below must not pass each other, nor the
  // report's store of awaited and its load of the state (Await): a full
  // fence on each side keeps that on every processor and emulator.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (walk.awaited.load(std::memory_order_relaxed) != &state) return;
  std::lock_guard<std::mutex> lock(walk.mutex);
  walk.result_ready.notify_one();
}

void Run(Walk& walk, const Task& task) {
  if (task.index < 0) {
    List(*task.dir);
  } else {
    CountFile(walk, *task.dir, task.dir->entries[task.index]);
  }
}

// Takes the earliest pending work that may start: a listing only while the
// entries held ahead of the report are within their bound.
bool TakeTask(Walk& walk, Task& task) {
  const bool list = !walk.lists.empty() && walk.held < kMaxHeldEntries;
  const bool file = !walk.files.empty();
  if (!list && !file) return false;
  if (list &&
      (!file || Before(PlaceOf(walk.lists.top()), PlaceOf(walk.files.top())))) {
    task = walk.lists.top();
    walk.lists.pop();
  } else {
    task = walk.files.top();
    walk.files.pop();
  }
  StateOf(task).store(kTaken, std::memory_order_relaxed);
  return true;
}

// Takes, after a file, the files that come next in the walk's order, up to
// a share of those waiting that leaves work for every worker: fewer trips
// through the mutex per file where files are many.
void TakeMoreFiles(Walk& walk, std::vector<Task>& batch) {
  const size_t share = walk.files.size() / (2 * walk.workers);
  const size_t most = std::min<size_t>(share, kMostFilesTaken);
  while (batch.size() < most && !walk.files.empty() &&
         (walk.lists.empty() || walk.held >= kMaxHeldEntries ||
          Before(PlaceOf(walk.files.top()), PlaceOf(walk.lists.top())))) {
    batch.push_back(walk.files.top());
    walk.files.pop();
    StateOf(batch.back()).store(kTaken, std::memory_order_relaxed);
  }
}

void Work(std::shared_ptr<Walk> walk, int worker) {
  std::unique_lock<std::mutex> lock(walk->mutex);
  for (;;) {
    if (walk->stop) return;
    if (!walk->splits.empty()) {
      Split& split = *walk->splits.front();
      if (++split.helpers == kMostSplitHelpers) {
        walk->splits.erase(walk->splits.begin());
      }
      lock.unlock();
      HelpCount(split);
      lock.lock();
      if (--split.helpers == 0) walk->split_done.notify_all();
      continue;
    }
    Task task;
    if (!TakeTask(*walk, task)) {
      ++walk->idle;
      walk->work_ready.wait(lock);
      --walk->idle;
      continue;
    }
    if (task.index < 0) {
      lock.unlock();
      Run(*walk, task);
      lock.lock();
      Publish(*walk, task);
      continue;
    }
    std::vector<Task>& batch = walk->batches[worker];
    batch.assign(1, task);
    TakeMoreFiles(*walk, batch);
    lock.unlock();
    for (const Task& file : batch) {
      Run(*walk, file);
      PublishFile(*walk, file);
    }
    lock.lock();
  }
}

// Returns once task is done, doing it here when it is still pending. Work
// before it in the walk's order is done already, so pending work that the
// report needs is the first of its queue.
void Await(Walk& walk, const Task& task) {
  std::atomic<int>& state = StateOf(task);
  if (state.load(std::memory_order_acquire) == kDone) return;
  if (walk.workers == 0) {
    Run(walk, task);
    Publish(walk, task);
    return;
  }
  std::unique_lock<std::mutex> lock(walk.mutex);
  TaskQueue& queue = task.index < 0 ? walk.lists : walk.files;
  if (state.load(std::memory_order_relaxed) == kPending && !queue.empty() &&
      queue.top().dir == task.dir && queue.top().index == task.index) {
    queue.pop();
    state.store(kTaken, std::memory_order_relaxed);
    lock.unlock();
    Run(walk, task);
    lock.lock();
    Publish(walk, task);
    return;
  }
  walk.awaited.store(&state, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);  // see PublishFile
  while (state.load(std::memory_order_acquire) != kDone) {
    walk.result_ready.wait(lock);
  }
  walk.awaited.store(nullptr, std::memory_order_relaxed);
}

}  // namespace

std::shared_ptr<Walk> StartWalk(std::vector<WalkRoot> roots, int workers,
                                bool count) {
  auto walk = std::make_shared<Walk>();
  walk->workers = workers;
  walk->count = count;
  for (size_t i = 0; i < roots.size(); ++i) {
    auto dir = std::make_unique<WalkDir>();
    dir->path = std::move(roots[i].path);
    dir->show = roots[i].show;
    dir->recurse = roots[i].recurse;
    dir->names = std::move(roots[i].names);
    dir->index = static_cast<uint32_t>(i);
    if (workers > 0) walk->lists.push({dir.get(), -1});
    walk->roots.push_back(std::move(dir));
  }
  walk->batches.resize(workers);
  for (int i = 0; i < workers; ++i) walk->threads.emplace_back(Work, walk, i);
  return walk;
}

std::unique_ptr<WalkDir>& RootOf(Walk& walk, size_t index) {
  return walk.roots[index];
}

void AwaitListing(Walk& walk, WalkDir& dir) { Await(walk, {&dir, -1}); }

void AwaitFile(Walk& walk, WalkDir& dir, size_t index) {
  Await(walk, {&dir, static_cast<int64_t>(index)});
}

void ReleaseDir(Walk& walk, std::unique_ptr<WalkDir>& dir) {
  if (walk.workers > 0) {
    std::lock_guard<std::mutex> lock(walk.mutex);
    // Workers that stopped listing at the bound go on once the report has
    // passed a good part of what they held, not at every directory.
    const bool was_full = walk.held >= kMaxHeldEntries * 3 / 4;
    walk.held -= dir->entries.size();
    if (was_full && walk.held < kMaxHeldEntries * 3 / 4 && walk.idle > 0) {
      walk.work_ready.notify_all();
    }
  }
  dir.reset();
}

void StopWalk(Walk& walk) {
  {
    std::lock_guard<std::mutex> lock(walk.mutex);
    walk.stop = true;
  }
  walk.work_ready.notify_all();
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
