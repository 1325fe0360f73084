#include "count/walk/board.h"

#include <algorithm>
#include <new>

#include "count/walk/read_buffer.h"

namespace {

// Marks task taken, once it is this thread's.
void MarkTaken(const Task& task) {
  task.state().store(TaskState::kTaken, std::memory_order_relaxed);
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

WorkBoard::WorkBoard(const WalkIo& io, int workers, size_t look_ahead_bytes,
                     size_t most_held_bytes, WorkersStart start,
                     const WalkHooks& hooks)
    : io_(io),
      hooks_(hooks),
      failures_may_be_shortages_(FailuresMayBeShortages()),
      asked_(std::max(workers, 1)),
      budget_(look_ahead_bytes, most_held_bytes),
      has_workers_(workers > 0),
      start_due_(workers > 0),
      start_at_once_(start == WorkersStart::kAtOnce) {}

TaskContext WorkBoard::ContextFor(WalkRole role,
                                  SlowFirstReads& first_reads) const {
  return {io_,          stop_token(), ShortageFinal(role), FailureFinal(role),
          HasWorkers(), first_reads};
}

bool WorkBoard::ShortageFinal(WalkRole role) const {
  return role == WalkRole::kReport &&
         (!WorkersRun() || paused_.load(std::memory_order_relaxed));
}

bool WorkBoard::FailureFinal(WalkRole role) const {
  if (failures_may_be_shortages_) return ShortageFinal(role);
  return role == WalkRole::kReport;
}

Relief WorkBoard::ReliefFor(Shortage what) const {
  if (!HasWorkers()) return Relief::kNone;  // nothing is held ahead
  return what == Shortage::kDescriptors ? Relief::kPause : Relief::kDrop;
}

void WorkBoard::QueueRoots(const std::vector<std::unique_ptr<WalkDir>>& roots) {
  if (!HasWorkers()) return;
  MutexLock lock(mutex_);
  lists_.Reserve(roots.size());
  for (const std::unique_ptr<WalkDir>& root : roots) {
    lists_.Add(Task::Listing(*root));
  }
  found_.fetch_add(roots.size(), std::memory_order_relaxed);
}

bool WorkBoard::WorkersDue() const {
  return start_due_ && (start_at_once_ ||
                        found_.load(std::memory_order_relaxed) >= kWorkToShare);
}

void WorkBoard::ThreadStarts() {
  MutexLock lock(mutex_);
  ++running_;
}

void WorkBoard::ThreadNotStarted() {
  MutexLock lock(mutex_);
  --running_;
}

void WorkBoard::Park() {
  {
    MutexLock lock(mutex_);
    --running_;
    if (end_) return;
  }
  // Said before it waits, with no mutex held, so that a hook may look.
  hooks_.worker_parks(*this);
  MutexLock lock(mutex_);
  while (!end_) parked_.Wait(mutex_);
}

void WorkBoard::WorkersStarted(int started) {
  start_due_ = false;
  MutexLock lock(mutex_);
  workers_.store(started);
  if (started > 0) return;
  has_workers_.store(false, std::memory_order_relaxed);
  lists_.Clear();
  files_.Clear();
}

// Puts task, taken by a worker and not done, back to pending in its queue,
// and wakes the report if it waits for it, so that it does it itself. A
// listing over budget (outcome) goes to no queue: it is the report's to list,
// at its position, so that no worker takes it again and stops at the
// budget again. Nor does a task that failed: it is the report's to do (with
// the workers paused where a failure may be a shortage), so that only its
// answer counts.
void WorkBoard::GiveBack(const Task& task, Outcome outcome) {
  mutex_.AssertHeld();
  if (task.listing) ::DiscardListing(budget_, *task.dir);
  std::atomic<TaskState>& state = task.state();
  state.store(TaskState::kPending, std::memory_order_relaxed);
  const bool failed = outcome == Outcome::kFailed;
  if (task.listing && (outcome == Outcome::kOverBudget || failed)) {
    task.dir->for_report = true;
    task.dir->failed_ahead = failed;
    lists_.Finished(1);
  } else if (failed) {
    task.dir->entries[task.index].failed_ahead = true;
    files_.Finished(1);
  } else if (task.listing) {
    lists_.Return(task);
  } else {
    files_.Return(task);
  }
  if (awaited_.load(std::memory_order_relaxed) == &state) {
    result_ready_.NotifyOne();
  }
}

void WorkBoard::FinishBatch(Batch& batch) {
  mutex_.AssertHeld();
  if (batch.tasks.empty()) return;
  --busy_;
  for (size_t k = 0; k < batch.tasks.size(); ++k) {
    const Task& task = batch.tasks[k];
    if (k < batch.done) {
      if (task.listing) {
        lists_.Finished(1);
      } else {
        files_.Finished(1);
      }
    } else {
      // Those after the first not done were not begun.
      GiveBack(task, k == batch.done ? batch.next : Outcome::kDone);
    }
  }
  if (busy_ == 0) workers_calm_.NotifyAll();
  batch.tasks.clear();
  batch.done = 0;
  batch.next = Outcome::kDone;
}

bool WorkBoard::MayList() const {
  mutex_.AssertHeld();
  return !lists_.empty() && budget_.MayStartListing();
}

// Whether the earliest pending work that may start is a file.
bool WorkBoard::FileFirst() const {
  mutex_.AssertHeld();
  return !files_.empty() &&
         (!MayList() || EarlierTask(files_.top(), lists_.top()));
}

// Takes into batch the earliest pending work that may start: a listing, or
// after a file the files that come next in the walk's order, up to a share
// of those waiting that leaves work for every worker, when this thread has
// a read buffer. False when none may.
bool WorkBoard::TakeWork(std::vector<Task>& batch) {
  mutex_.AssertHeld();
  if (paused_.load(std::memory_order_relaxed)) return false;
  if (!HasReadBuffer() || !FileFirst()) {
    if (!MayList()) return false;
    batch.push_back(lists_.Take());
    return true;
  }
  const size_t share = files_.size() / (2 * asked_);
  const size_t most = std::clamp<size_t>(share, 1, kMostFilesTaken);
  do {
    batch.push_back(files_.Take());
  } while (batch.size() < most && !files_.empty() && FileFirst());
  return true;
}

// Only a thread with a whole chunk's buffer helps a split: a chunk and the
// two bytes after it need one, which reserves (kReserveBufferSize) and the
// workers past kMostWorkerBuffers (none) do not have.
bool WorkBoard::MayHelpSplit() {
  return HasReadBuffer() && ReadBufferSize() == kReadChunkSize;
}

size_t WorkBoard::ReadBufferDue(WalkRole role) {
  if (role == WalkRole::kReserve) return kReserveBufferSize;
  int made = buffers_.load();
  while (made < kMostWorkerBuffers &&
         !buffers_.compare_exchange_weak(made, made + 1)) {
  }
  return made < kMostWorkerBuffers ? kReadChunkSize : 0;
}

void WorkBoard::ReadBufferGone(WalkRole role) {
  if (role != WalkRole::kReserve) buffers_.fetch_sub(1);
}

NextWork WorkBoard::TakeNext(Batch& batch, WalkRole role, Split*& split) {
  MutexLock lock(mutex_);
  FinishBatch(batch);
  if (stop_.load(std::memory_order_relaxed)) return NextWork::kStop;
  // A reserve works only while reads wait for the disk.
  if (role == WalkRole::kReserve && !ReadsAreSlow()) {
    disk_waits_.Wait(mutex_);
    return NextWork::kLookAgain;
  }
  try {
    batch.tasks.reserve(kMostFilesTaken);
    files_.KeepRoomFor(kMostFilesTaken);
  } catch (const std::bad_alloc&) {
    return NextWork::kOutOfMemory;
  }
  // Helping a split is new work too, which paused workers do not take.
  if (MayHelpSplit() && !paused_.load(std::memory_order_relaxed) &&
      (split = JoinOpenSplit())) {
    return NextWork::kHelp;
  }
  if (!TakeWork(batch.tasks)) {
    ++idle_;
    work_ready_.Wait(mutex_);
    --idle_;
    return NextWork::kLookAgain;
  }
  ++busy_;
  lock.Unlock();
  // Marked once the mutex is free: the entries were mostly written on
  // another processor, and fetching them would hold every other thread.
  for (const Task& task : batch.tasks) MarkTaken(task);
  return NextWork::kTasks;
}

void WorkBoard::EndBatch(Batch& batch) {
  MutexLock lock(mutex_);
  FinishBatch(batch);
}

WorkBoard::SplitOffer* WorkBoard::OfferOf(const Split& split) {
  mutex_.AssertHeld();
  for (SplitOffer& offer : splits_) {
    if (offer.split == &split) return &offer;
  }
  return nullptr;
}

Split* WorkBoard::JoinOpenSplit() {
  mutex_.AssertHeld();
  for (SplitOffer& offer : splits_) {
    if (!offer.open) continue;
    ++offer.helpers;
    return offer.split;
  }
  return nullptr;
}

void WorkBoard::LeaveSplit(Split& split, bool close) {
  MutexLock lock(mutex_);
  // The offer is still there: its reader waits for its helpers to leave.
  SplitOffer& offer = *OfferOf(split);
  if (close) offer.open = false;
  if (--offer.helpers == 0) split_done_.NotifyAll();
}

bool WorkBoard::ReadsAreSlow() const { return slow_reads_.AreSlow(io_.now()); }

bool WorkBoard::ReportDoesItself(const Task& task) const {
  return !HasWorkers() || own_task_ == &task.state();
}

void WorkBoard::PublishListing(WalkDir& dir) {
  size_t wake;
  {
    MutexLock lock(mutex_);
    size_t dirs = 0;
    for (const WalkEntry& entry : dir.entries) dirs += entry.dir ? 1 : 0;
    lists_.Reserve(dirs);
    files_.AddRun(dir);
    for (WalkEntry& entry : dir.entries) {
      if (entry.dir) lists_.Add(Task::Listing(*entry.dir));
    }
    // A worker takes up to kMostFilesTaken files at once: waking one per
    // file would wake most of them for nothing.
    const size_t files = dir.entries.size() - dirs;
    found_.fetch_add(files + dirs * kWorkToShare, std::memory_order_relaxed);
    const size_t work = dirs + (files + kMostFilesTaken - 1) / kMostFilesTaken;
    wake = std::min<size_t>(work, idle_);
  }
  // Woken once the mutex is free, so that they need not wait for it.
  for (size_t i = 0; i < wake; ++i) work_ready_.NotifyOne();
}

void WorkBoard::MarkDone(const Task& task) {
  std::atomic<TaskState>& state = task.state();
  // The last touch of the task's memory: once done is seen, the report may
  // free it.
  state.store(TaskState::kDone, std::memory_order_release);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  hooks_.task_done(*this);
  if (awaited_.load(std::memory_order_relaxed) != &state) return;
  MutexLock lock(mutex_);
  result_ready_.NotifyOne();
}

// Takes task for the report's thread when it is pending: work before it in
// the walk's order is done or taken already, so pending work that the
// report needs is the first of its queue.
bool WorkBoard::TakePending(const Task& task) {
  mutex_.AssertHeld();
  if (task.state().load(std::memory_order_relaxed) != TaskState::kPending) {
    return false;
  }
  if ((task.listing && task.dir->for_report) || task.failed_ahead()) {
    MarkTaken(task);
    return true;
  }
  if (task.listing) return TakeFirst(lists_, task);
  return TakeFirst(files_, task);
}

bool WorkBoard::AwaitTask(const Task& task) {
  std::atomic<TaskState>& state = task.state();
  hooks_.report_waits(*this);
  MutexLock lock(mutex_);
  awaited_.store(&state, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);  // see MarkDone
  hooks_.await_stored(*this);
  bool taken = false;
  while (state.load(std::memory_order_acquire) != TaskState::kDone) {
    taken = TakePending(task);
    if (taken) break;
    result_ready_.Wait(mutex_);
  }
  awaited_.store(nullptr, std::memory_order_relaxed);
  return taken;
}

void WorkBoard::TakeOffBudget(size_t bytes) {
  if (!budget_.TakeOff(bytes)) return;
  MutexLock lock(mutex_);
  if (idle_ > 0) work_ready_.NotifyAll();
}

void WorkBoard::PauseWorkers() {
  MutexLock lock(mutex_);
  paused_.store(true, std::memory_order_relaxed);
  hooks_.workers_pausing(*this);
  while (busy_ > 0) workers_calm_.Wait(mutex_);
}

void WorkBoard::ResumeWorkers() {
  MutexLock lock(mutex_);
  paused_.store(false, std::memory_order_relaxed);
  work_ready_.NotifyAll();
}

void WorkBoard::Stop(bool joined) {
  {
    MutexLock lock(mutex_);
    stop_.store(true);
    if (!joined) return;
    end_ = true;
  }
  work_ready_.NotifyAll();
  disk_waits_.NotifyAll();
  parked_.NotifyAll();
}

void WorkBoard::DropLookAhead(std::vector<std::unique_ptr<WalkDir>>& roots) {
  {
    MutexLock lock(mutex_);
    lists_.Clear();
    files_.Clear();
    workers_.store(0);
    has_workers_.store(false, std::memory_order_relaxed);
    start_due_ = false;
    stop_.store(false);
  }
  // No worker runs, so nothing else reads the tree now.
  DiscardLookAhead(budget_, roots);
}

void WorkBoard::FillSnapshot(WalkSnapshot& seen) const {
  mutex_.AssertHeld();
  seen.whole = true;
  seen.listings_pending = lists_.size();
  seen.files_pending = files_.size();
  seen.listings_out = lists_.out();
  seen.files_out = files_.out();
  seen.busy = busy_;
  seen.idle = idle_;
  seen.running = running_;
  seen.paused = paused_.load();
  seen.splits_offered = splits_.size();
}

WalkSnapshot WorkBoard::Snapshot(bool try_only) const {
  WalkSnapshot seen;
  seen.workers = workers_.load();
  seen.stop = stop_.load();
  seen.held_bytes = budget_.held();
  seen.budget_bytes = budget_.bytes();
  seen.wake_mark = budget_.WakeMark();
  const std::atomic<TaskState>* awaited = awaited_.load();
  if (awaited) seen.awaited = static_cast<int>(awaited->load());
  if (!try_only) {
    MutexLock lock(mutex_);
    FillSnapshot(seen);
  } else if (mutex_.TryLock()) {
    FillSnapshot(seen);
    mutex_.Unlock();
  }
  return seen;
}

bool WorkBoard::ReportAwaits() const { return awaited_.load() != nullptr; }

void WorkBoard::OfferSplit(Split& split) {
  MutexLock lock(mutex_);
  splits_.push_back({&split});
  // Every free worker, the idle ones being all that wait here: each one
  // more made it faster (one 1 GiB file on 15 processors: 49 ms with 3
  // helpers, 31 ms with 7, 24.5 ms with 14).
  work_ready_.NotifyAll();
}

void WorkBoard::EndSplit(Split& split) {
  hooks_.split_ends(*this);
  MutexLock lock(mutex_);
  OfferOf(split)->open = false;
  while (OfferOf(split)->helpers > 0) split_done_.Wait(mutex_);
  std::erase_if(splits_,
                [&](const SplitOffer& offer) { return offer.split == &split; });
}

void WorkBoard::NoteSlowRead() {
  if (!slow_reads_.Note(io_.now())) return;  // reserves are at work already
  MutexLock lock(mutex_);
  disk_waits_.NotifyAll();
}
