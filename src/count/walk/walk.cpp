// The report's side of the walk: starting it, the report's waits for the
// work at its position (doing it itself when no worker has begun it), the
// release of what it has passed, the relief of its shortages, and the
// walk's stop.
#include "count/walk/walk.h"

#include <algorithm>

#include "count/walk/board.h"
#include "count/walk/chain.h"
#include "count/walk/pool.h"
#include "count/walk/shortage.h"
#include "count/walk/work.h"

class Walk {
 public:
  explicit Walk(const WalkOptions& options)
      : before_wait_(options.before_wait),
        board_(options.io ? *options.io : PlatformWalkIo(), options.workers,
               options.look_ahead_bytes, options.most_held_bytes),
        pool_(options.reserve_workers),
        reserve_workers_(options.reserve_workers) {}
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // Takes roots, queues them for the workers and starts them, as many as
  // workers asks. Once, on the report's thread, with self its owner.
  void Start(const std::shared_ptr<Walk>& self, std::vector<WalkRoot> roots,
             int workers);

  std::unique_ptr<WalkDir>& Root(size_t index) { return roots_[index]; }

  // Returns once task is done, doing it here when it is pending, also when
  // a worker has given it back.
  void Await(const Task& task);

  void Pass(WalkPoint point) { board_.io().pass(board_, point); }

  void Release(std::unique_ptr<WalkDir>& dir) {
    if (board_.HasWorkers()) board_.Release(dir->held_bytes);
    dir.reset();
    Pass(WalkPoint::kDirReleased);
  }

  // What ShortageRelief does (shortage.h): the relief that the board
  // gives for what, carried out; paused is set when it paused the
  // workers. False when the shortage is final.
  bool Relieve(Shortage what, bool& paused);
  void ResumeWorkers() { board_.ResumeWorkers(); }

  void Stop(WalkEnd end);

 private:
  // Does task, taken by the report's thread. A shortage or failure that is
  // not final goes to the cursor with the task kept its own (shortage.h).
  void DoTaskHere(const Task& task);

  // Constant once the walk has started.
  const std::function<void()> before_wait_;  // the report's flush
  WorkBoard board_;                          // its state is its own (board.h)
  WorkerPool pool_;            // the report's thread alone uses it
  const int reserve_workers_;  // for the held folders' room
  // The report's thread only.
  std::vector<std::unique_ptr<WalkDir>> roots_;
  // A task that the report took and ran short on: out of every queue, it
  // is the report's to do again.
  const std::atomic<TaskState>* own_task_ = nullptr;
};

void Walk::Start(const std::shared_ptr<Walk>& self, std::vector<WalkRoot> roots,
                 int workers) {
  board_.io().thread_starts(WalkRole::kReport, 0);
  HoldFoldersOnThisThread(FoldersMayBeHeld(workers, reserve_workers_));
  for (size_t i = 0; i < roots.size(); ++i) {
    auto dir = std::make_unique<WalkDir>();
    dir->path = std::move(roots[i].path);
    dir->show = roots[i].show;
    dir->recurse = roots[i].recurse;
    dir->names = std::move(roots[i].names);
    dir->index = static_cast<uint32_t>(i);
    roots_.push_back(std::move(dir));
  }
  board_.QueueRoots(roots_);
  Pass(WalkPoint::kWalkStarts);
  // With no worker started, the walk is the one-thread walk.
  board_.WorkersStarted(workers > 0 ? pool_.Start(self, board_, workers) : 0);
}

void Walk::DoTaskHere(const Task& task) {
  own_task_ = &task.state();
  // Where what failed may have been short of what the workers hold
  // (FailuresMayBeShortages), a task that a worker failed at is done only
  // with them paused, and so is one that fails here; elsewhere only a
  // shortage, or a helper's failure, is done again, paused.
  if (task.failed_ahead() && !board_.FailureFinal(WalkRole::kReport)) {
    throw ReportShort{Shortage::kDescriptors};
  }
  const Outcome outcome = RunTask(board_, task, WalkRole::kReport);
  if (outcome == Outcome::kShort || outcome == Outcome::kFailed) {
    throw ReportShort{Shortage::kDescriptors};
  }
  own_task_ = nullptr;
}

void Walk::Await(const Task& task) {
  std::atomic<TaskState>& state = task.state();
  if (state.load(std::memory_order_acquire) == TaskState::kDone) return;
  if (before_wait_) before_wait_();
  if (!board_.HasWorkers() || own_task_ == &state) {
    DoTaskHere(task);
    return;
  }
  pool_.StartReservesIfSlow(board_);
  if (board_.AwaitTask(task)) DoTaskHere(task);
}

bool Walk::Relieve(Shortage what, bool& paused) {
  switch (board_.ReliefFor(what)) {
    case Relief::kNone:
      return false;
    case Relief::kPause:
      board_.PauseWorkers();
      paused = true;
      return true;
    case Relief::kDrop:
      pool_.Stop(board_, WorkersEnd::kJoined);
      board_.DropLookAhead(roots_);
      return true;
  }
  return false;
}

void Walk::Stop(WalkEnd end) {
  Pass(WalkPoint::kWalkStops);
  pool_.Stop(board_, end == WalkEnd::kParked ? WorkersEnd::kParked
                                             : WorkersEnd::kJoined);
  LetGoOfThreadFolder();
}

ShortageRelief::~ShortageRelief() {
  if (paused_) walk_.ResumeWorkers();
}

bool ShortageRelief::Relieve(Shortage what) {
  return walk_.Relieve(what, paused_);
}

std::shared_ptr<Walk> StartWalk(std::vector<WalkRoot> roots,
                                const WalkOptions& options) {
  auto walk = std::make_shared<Walk>(options);
  walk->Start(walk, std::move(roots), options.workers);
  return walk;
}

std::unique_ptr<WalkDir>& RootOf(Walk& walk, size_t index) {
  return walk.Root(index);
}

void AwaitListing(Walk& walk, WalkDir& dir) {
  walk.Await(Task::Listing(dir));
  dir.passed = true;
  walk.Pass(WalkPoint::kListingPassed);
}

void AwaitFile(Walk& walk, WalkDir& dir, size_t index) {
  walk.Await(Task::File(dir, index));
  walk.Pass(WalkPoint::kFilePassed);
}

void ReleaseDir(Walk& walk, std::unique_ptr<WalkDir>& dir) {
  walk.Release(dir);
}

void StopWalk(Walk& walk, WalkEnd end) { walk.Stop(end); }

int ReserveWorkerCount(int workers) {
  // None without workers: two for each is none.
  return std::clamp(DescriptorLimit() - 4 - workers, 0, 2 * workers);
}

int WorkerCount() {
  const int processors = ProcessorCount();
  if (processors <= 1) return 0;
  // Each worker holds one descriptor at a time, beside the three standard
  // streams and the report's own; a folder held for the calls relative to
  // it is one more, which the walk holds only where the limit has room for
  // it (FoldersMayBeHeld).
  return std::clamp(DescriptorLimit() - 4, 0, processors);
}
