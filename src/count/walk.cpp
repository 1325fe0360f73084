#include "count/walk.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "count/line_counter.h"
#include "count/selection.h"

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

// A piece of pending work: the listing of dir (index -1) or the count of
// its entry index.
struct Task {
  WalkDir* dir;
  int64_t index;
};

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

struct Later {
  bool operator()(const Task& a, const Task& b) const {
    return Before(PlaceOf(b), PlaceOf(a));
  }
};

// Pending work, earliest first.
using TaskQueue = std::priority_queue<Task, std::vector<Task>, Later>;

// Thrown through a file's read when the walk is stopped, to end it early.
struct Stopped : std::runtime_error {
  Stopped() : std::runtime_error("stopped") {}
};

// The rest of a big file, read and counted in chunks by its reader and by
// free workers at once. Each takes the next chunk, reads it at its offset
// together with the two bytes after it, and counts the indices that begin
// in it: every index is counted once, by whichever thread read its chunk,
// and the hits add up in any order to those of the bytes in order.
struct Split {
  OpenedFile file;
  int64_t base = 0;                         // where chunk 0 begins
  std::atomic<uint64_t> next{0};            // the next chunk to take
  std::atomic<bool> ended{false};           // a chunk held the end of the file
  std::atomic<uint32_t> hits{0};            // of the chunks counted
  std::atomic<bool> failed{false};          // a read failed
  bool count = true;                        // false: read, count nothing
  const std::atomic<bool>* stop = nullptr;  // the walk's
  int helpers = 0;  // workers counting it; guarded by the walk's mutex
};

// A file of more chunks than this is split when a worker is free, and at
// most this many workers join its reader. Reads of one file at different
// offsets go on side by side; a few threads read and count faster than one.
constexpr uint32_t kChunksBeforeSplit = 4;
constexpr int kMostSplitHelpers = 3;

}  // namespace

struct Walk {
  std::vector<std::unique_ptr<WalkDir>> roots;  // the report's thread only
  int workers = 0;
  bool count = true;
  std::vector<std::thread> threads;  // the report's thread only

  // Guards everything below, every change of a state to taken while there
  // are workers, and the publishing of a listing (its entries' work goes
  // into the queues). A result itself is written before its state becomes
  // done and read only after that is seen.
  std::mutex mutex;
  std::condition_variable work_ready;    // workers wait here for work
  std::condition_variable result_ready;  // the report waits here
  TaskQueue lists;
  TaskQueue files;
  size_t held = 0;                         // entries listed, not released
  int idle = 0;                            // workers waiting for work
  std::vector<std::vector<Task>> batches;  // each worker's own, reused
  std::vector<Split*> splits;          // big files that a worker may help count
  std::condition_variable split_done;  // readers wait here for helpers
  // What the report waits for. A file's count is published without the
  // mutex: its state becomes done and then this is read, while the report
  // sets this and then reads the state, with a full fence between each
  // store and load, so one of the two sees the other.
  std::atomic<const std::atomic<int>*> awaited{nullptr};
  std::atomic<bool> stop{false};  // also read unguarded between reads
};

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

// The read buffer of this thread, made at its first file, so that a thread
// that reads none takes no memory for it: a chunk and the two bytes after.
char* ReadBuffer() {
  thread_local std::unique_ptr<char[]> buffer(new char[kReadChunkSize + 64]);
  return buffer.get();
}

// Takes the next chunks of split, reads and counts each, until one holds
// the end of the file.
void CountChunks(Split& split) {
  char* const buffer = ReadBuffer();
  uint32_t hits = 0;
  while (!split.ended.load(std::memory_order_relaxed)) {
    if (split.stop->load(std::memory_order_relaxed)) throw Stopped();
    const uint64_t chunk = split.next.fetch_add(1);
    const int64_t offset =
        split.base + static_cast<int64_t>(chunk * kReadChunkSize);
    const size_t got =
        ReadFileAt(split.file, offset, buffer, kReadChunkSize + 2);
    LineTally tally;
    if (split.count) TallyBytes(tally, std::string_view(buffer, got));
    if (got == kReadChunkSize + 2) {
      hits += tally.hits;  // every index of the chunk has its two bytes
      continue;
    }
    // The end is in this chunk: its last index has the closing zero two
    // places on. Chunks past the end hold no byte and add nothing.
    hits += static_cast<uint32_t>(FinishTally(tally)) - 1;
    split.ended.store(true, std::memory_order_relaxed);
  }
  split.hits.fetch_add(hits);
}

// A worker's part of split.
void HelpCount(Split& split) {
  try {
    CountChunks(split);
  } catch (const std::runtime_error&) {
    split.failed.store(true);
    split.ended.store(true);
  }
}

// Offers split to idle workers, counts it with them, and returns once none
// of them holds it any longer, normally or not.
struct SplitHolder {
  Walk& walk;
  Split& split;
  SplitHolder(Walk& walk, Split& split);
  ~SplitHolder();
};

SplitHolder::SplitHolder(Walk& walk, Split& split) : walk(walk), split(split) {
  std::lock_guard<std::mutex> lock(walk.mutex);
  walk.splits.push_back(&split);
  const int wake = std::min(walk.idle, kMostSplitHelpers);
  for (int i = 0; i < wake; ++i) walk.work_ready.notify_one();
}

SplitHolder::~SplitHolder() {
  split.ended.store(true);  // already so, unless a read failed here
  std::unique_lock<std::mutex> lock(walk.mutex);
  std::erase(walk.splits, &split);
  walk.split_done.wait(lock, [&] { return split.helpers == 0; });
}

// Reads and counts the file of entry, keeping its count and size, or that
// it could not be read. Its chunks are counted as they are read; the rest
// of a big file is split among its reader and the workers that are free.
void CountFile(Walk& walk, const WalkDir& dir, WalkEntry& entry) {
  // Built for each file; one per thread saves the allocation.
  thread_local std::u16string path;
  char* const buffer = ReadBuffer();
  path.assign(dir.path);
  path += u'/';
  path += entry.name;
  try {
    LineTally tally;
    uint32_t chunks = 0;
    int64_t done = 0;
    uint32_t split_hits = 0;
    entry.size = LoadFileBytes(
        path, buffer,
        [&](std::string_view chunk, const OpenedFile& file) -> char* {
          if (walk.stop.load(std::memory_order_relaxed)) throw Stopped();
          if (walk.count) TallyBytes(tally, chunk);
          done += static_cast<int64_t>(chunk.size());
          if (++chunks < kChunksBeforeSplit || walk.workers == 0 ||
              chunk.size() < kReadChunkSize) {
            return buffer;
          }
          // The tally holds the hits of every index but the last two
          // read, whose bytes two places on are not yet read: the split
          // begins there.
          Split split;
          split.file = file;
          split.base = done - 2;
          split.count = walk.count;
          split.stop = &walk.stop;
          {
            const SplitHolder holder(walk, split);
            CountChunks(split);
          }
          if (split.failed.load()) Fail(kReadFailure);
          split_hits = split.hits.load();
          tally.held = 0;  // its last two bytes are counted in the split
          return nullptr;
        });
    tally.hits += split_hits;
    entry.lines = walk.count ? FinishTally(tally) : 0;
  } catch (const std::runtime_error&) {
    // A file taken on the listing's word whose status shows no regular
    // file (it cannot be read, as in a folder that may be listed but not
    // searched) was never one to count: the walk passes over it, as it
    // passes over every entry of that kind. Any other file that cannot be
    // read ends the run.
    if (entry.unconfirmed && KindOfPath(path) != kFileKind) {
      entry.skipped = true;
    } else {
      entry.failed = true;
    }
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
