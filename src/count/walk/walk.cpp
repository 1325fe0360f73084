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

// The report's help to its own reads (ReadHelp) is the board's, but that a
// big file it reads starts the workers still to start, to help it.
class Walk final : public ReadHelp {
 public:
  explicit Walk(const WalkOptions& options)
      : before_wait_(options.before_wait),
        board_(options.io ? *options.io : PlatformWalkIo(), options.workers,
               options.look_ahead_bytes, options.most_held_bytes,
               options.workers_at_once ? WorkersStart::kAtOnce
                                       : WorkersStart::kOnceThereIsWork,
               options.hooks ? *options.hooks : kNoWalkHooks),
        workers_(options.workers),
        pool_(options.reserve_workers),
        reserve_workers_(options.reserve_workers) {}
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // Takes roots and queues them for the workers, and starts these when the
  // board says they are due at once. Once, on the report's thread, with
  // self its owner.
  void Start(const std::shared_ptr<Walk>& self, std::vector<WalkRoot> roots);

  std::unique_ptr<WalkDir>& Root(size_t index) { return roots_[index]; }

  // Returns once task is done, doing it here when it is pending, also when
  // a worker has given it back.
  void Await(const Task& task);

  // Passes the point that hook names (hooks.h).
  void Pass(WalkPointHook WalkHooks::*hook) { (board_.hooks().*hook)(board_); }

  void ReleaseDir(std::unique_ptr<WalkDir>& dir) {
    if (board_.HasWorkers()) board_.TakeOffBudget(dir->held_bytes);
    dir.reset();
    Pass(&WalkHooks::dir_released);
  }

  // What ShortageRelief does (shortage.h): the relief that the board
  // gives for what, carried out; paused is set when it paused the
  // workers. False when the shortage is final.
  bool Relieve(Shortage what, bool& paused);
  void ResumeWorkers() { board_.ResumeWorkers(); }

  void Stop(WalkEnd end);

  // ReadHelp. A big file's split, offered while the workers are yet to
  // start, starts them: a file of a few chunks is work enough to share
  // (split.h). The report's thread then holds the file and perhaps its
  // chain's folder, which the new workers' tables copy
  // (OwnDescriptorTable) and never use: a descriptor each that a shortage
  // of theirs gives back (shortage.h).
  void OfferSplit(Split& split) override {
    if (board_.WorkersYetToStart()) StartWorkers();
    board_.OfferSplit(split);
  }
  void EndSplit(Split& split) override { board_.EndSplit(split); }
  void NoteSlowRead() override { board_.NoteSlowRead(); }

 private:
  // Does task, taken by the report's thread. A shortage or failure that is
  // not final goes to the cursor with the task kept its own (shortage.h).
  void DoTaskHere(const Task& task);
  // Starts the workers, as many as the options ask, each with a share of
  // the walk; with none started, the walk is the one-thread walk. Each new
  // worker copies the descriptor table (OwnDescriptorTable): at a wait the
  // report's thread holds no descriptor once the pool has let go of its
  // chain's folder; at a big file's split (OfferSplit) it holds that file,
  // a copy that the workers never use.
  void StartWorkers();

  // Constant once the walk has started.
  const std::function<void()> before_wait_;  // the report's flush
  WorkBoard board_;                          // its state is its own (board.h)
  const int workers_;                        // asked
  WorkerPool pool_;            // the report's thread alone uses it
  const int reserve_workers_;  // for the held folders' room
  // The report's thread only.
  std::weak_ptr<Walk> self_;  // the owner of each worker's share
  std::vector<std::unique_ptr<WalkDir>> roots_;
  SlowFirstReads first_reads_;  // the report's own
};

void Walk::Start(const std::shared_ptr<Walk>& self,
                 std::vector<WalkRoot> roots) {
  self_ = self;
  board_.hooks().thread_starts(WalkRole::kReport, 0);
  HoldFoldersOnThisThread(FoldersMayBeHeld(workers_, reserve_workers_));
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
  Pass(&WalkHooks::walk_starts);
  if (board_.WorkersDue()) StartWorkers();
}

void Walk::StartWorkers() {
  board_.WorkersStarted(pool_.Start(self_.lock(), board_, workers_));
}

void Walk::DoTaskHere(const Task& task) {
  board_.OwnTask(task);
  // Where what failed may have been short of what the workers hold
  // (FailuresMayBeShortages), a task that a worker failed at is done only
  // with them paused, and so is one that fails here; elsewhere only a
  // shortage, or a helper's failure, is done again, paused.
  if (task.failed_ahead() && !board_.FailureFinal(WalkRole::kReport)) {
    throw ReliefNeeded{Shortage::kDescriptors};
  }
  const Outcome outcome =
      RunTask(board_, task, WalkRole::kReport, first_reads_, *this);
  if (outcome == Outcome::kNoDescriptor || outcome == Outcome::kFailed) {
    throw ReliefNeeded{Shortage::kDescriptors};
  }
  board_.OwnTaskDone();
}

void Walk::Await(const Task& task) {
  std::atomic<TaskState>& state = task.state();
  if (state.load(std::memory_order_acquire) == TaskState::kDone) return;
  if (before_wait_) before_wait_();
  // Between tasks, the report's thread holds no descriptor but its
  // chain's folder, which the pool lets go of before it starts a thread.
  if (board_.WorkersDue()) StartWorkers();
  if (board_.ReportDoesItself(task)) {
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
  Pass(&WalkHooks::walk_stops);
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
  walk->Start(walk, std::move(roots));
  return walk;
}

std::unique_ptr<WalkDir>& RootOf(Walk& walk, size_t index) {
  return walk.Root(index);
}

void AwaitListing(Walk& walk, WalkDir& dir) {
  walk.Await(Task::Listing(dir));
  dir.passed = true;
  walk.Pass(&WalkHooks::listing_passed);
}

void AwaitFile(Walk& walk, WalkDir& dir, size_t index) {
  walk.Await(Task::File(dir, index));
  walk.Pass(&WalkHooks::file_passed);
}

void ReleaseDir(Walk& walk, std::unique_ptr<WalkDir>& dir) {
  walk.ReleaseDir(dir);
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
