// The walk's scheduler: one class that owns the state by which the walk's
// threads share its work (the queues, the counts of its threads, the split
// offers, the budget, its flags) and the rules by which work moves between
// them. Each task's own state and marks are kept in the tree (tree.h) and
// move only by these rules. Its state is private; its verbs say what each
// does, what it gives when it cannot, and which lock it needs (the mutex is
// its own: every verb that needs it takes it itself).
//
// - Work is taken in the walk's order (order.h), earliest first, so the
//   workers stay just ahead of the report: a worker takes the earliest
//   pending work that may start (a listing only as the budget admits,
//   budget.h; files only with a read buffer; a big file's split on offer
//   before either; nothing while the workers are paused), and marks it
//   taken once the mutex is free; the report takes a task it needs only
//   while it is pending, which makes it the first of its queue, or a
//   listing over budget for it, or a task that failed ahead of it.
// - Work taken and not done goes back: to its queue, or, a listing over
//   budget (executor.h) or a task that failed, to the report alone, so that
//   no worker takes it again. Room for it is kept before it is taken, so
//   that giving back never allocates.
// - Publishing done needs no mutex. A task's state goes pending to taken
//   by whoever took it (the report under the mutex, a worker just after it
//   let go of it: a task taken and still shown pending is no longer first
//   in its queue, so the report waits for it as for one taken); taken to
//   done by whoever took it, without the mutex, after writing the task's
//   results (a release store); taken back to pending, given back, under
//   the mutex. Results are read only once done is seen (acquire). What the
//   report awaits is set and cleared by the report under the mutex and
//   read without it by a thread that has just marked a task done: marking
//   does "store done; full fence; load awaited", the report "store
//   awaited; full fence; load state". With a full fence between each
//   side's store and load, one of the two loads sees the other side's
//   store: either the report sees done and does not wait, or the marker
//   sees it awaited and takes the mutex to notify, which it gets only once
//   the report waits (the report holds the mutex from its store to its
//   wait). No wake-up is lost. The hooks task_done and await_stored
//   (hooks.h) stand between each side's fence and its load.
// - Who does what: the board decides which work a thread of each role may
//   take (WalkRole, hooks.h: files only with a read buffer, a split's help
//   only for a worker with a whole chunk's, a reserve's work only while
//   reads wait for the disk), which read buffer it is to make, the context
//   each task runs with (ContextFor), and whether the report does a task
//   itself; its callers carry that out, and it calls nothing above it.
// - Shortages and failures (shortage.h): the board says whether one is
//   final where it is met, and what the report's thread does about one
//   that is not.
// - The one-thread walk is the board with no workers (HasWorkers false):
//   the report takes every task as it reaches it, nothing is queued or
//   held against the budget, no file is split and no read is timed.
// - Workers start only once the walk has work to share (WorkersDue), and
//   until then the walk has workers that are still starting: its work is
//   queued, published and held against the budget as with workers, and
//   the report takes each task from its queue, being the only one who
//   does; a big file is split with no helper to join, its reader taking
//   every chunk; but a shortage that the report meets is final, as on one
//   thread, since no worker holds anything (WorkersRun).
#ifndef LINECOUNT_COUNT_WALK_BOARD_H_
#define LINECOUNT_COUNT_WALK_BOARD_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "count/walk/budget.h"
#include "count/walk/executor.h"
#include "count/walk/hooks.h"
#include "count/walk/io.h"
#include "count/walk/mutex.h"
#include "count/walk/queue.h"
#include "count/walk/shortage.h"
#include "count/walk/slow_reads.h"
#include "count/walk/tree.h"

// The most files a worker takes at once.
inline constexpr size_t kMostFilesTaken = 32;

// At most this many workers make a read buffer of their own, so that
// memory does not grow with the number of processors; the others list.
inline constexpr int kMostWorkerBuffers = 16;

// The read buffer of a reserve worker: the files it reads while reads wait
// for the disk take as long in small reads, and its memory stays small.
inline constexpr size_t kReserveBufferSize = 32 * 1024;

// A worker's tasks, taken together, and how far it got with them.
struct Batch {
  std::vector<Task> tasks;
  size_t done = 0;                // how many of them, the first, are done
  Outcome next = Outcome::kDone;  // what came of tasks[done], if any
};

// What a worker is to do next (WorkBoard::NextWork).
enum class NextWork {
  kTasks,        // the tasks of its batch, marked taken
  kHelp,         // the split given, until it ends
  kLookAgain,    // nothing: it was woken, and looks again (a reserve,
                 // also once reads wait for the disk)
  kStop,         // leave: the walk has stopped
  kOutOfMemory,  // leave: the room to give work back cannot be had
};

// The number of the walk's tasks found (its roots, and every entry that a
// listing published) at which its workers start: fewer are done sooner by the
// report alone than with the threads' start on top. Starting 15 workers
// costs about 0.9 ms, the time the report alone takes for about 110
// small files (8 us each: 1,024 in 8.2 ms, performance.md). A folder found
// below a root counts as kWorkToShare tasks: its listing, the statuses it
// asks and whatever lies below it are work enough to share (a tree of
// headers in one folder below Source took 5% longer when the workers waited
// for that folder's 250 entries).
inline constexpr size_t kWorkToShare = 128;

// When a walk's workers start (WorkBoard::WorkersDue).
enum class WorkersStart {
  kOnceThereIsWork,  // once the walk has found kWorkToShare tasks
  kAtOnce,           // as the walk starts, whatever it holds
};

// What the report's thread does about a shortage while workers run.
enum class Relief {
  kNone,   // nothing is held ahead: the shortage is final
  kPause,  // pause the workers: none busy, none holds a descriptor
  kDrop,   // stop the workers and drop the look-ahead
};

class WorkBoard final : public WalkProbe, public ReadHelp {
 public:
  // A board for a walk through io on workers threads, started as start
  // says, holding the look-ahead within look_ahead_bytes (most_held_bytes
  // with the one listing past it, budget.h), and passing its protocol's
  // points to hooks (hooks.h).
  WorkBoard(const WalkIo& io, int workers, size_t look_ahead_bytes,
            size_t most_held_bytes,
            WorkersStart start = WorkersStart::kOnceThereIsWork,
            const WalkHooks& hooks = kNoWalkHooks);
  WorkBoard(const WorkBoard&) = delete;
  WorkBoard& operator=(const WorkBoard&) = delete;

  const WalkIo& io() const { return io_; }
  const WalkHooks& hooks() const { return hooks_; }
  LookAheadBudget& budget() { return budget_; }
  StopToken stop_token() const { return StopToken(stop_); }

  // Whether the walk has workers, started or still starting: its listings
  // are queued for them and held against the budget, a big file is split
  // and a file's first read is timed. False for the one-thread walk, once
  // no worker could be started, and after a drop. Any thread, no lock.
  bool HasWorkers() const {
    return has_workers_.load(std::memory_order_relaxed);
  }
  // Whether workers have started and run: until then, no worker holds a
  // descriptor or a share of the work. Any thread, no lock.
  bool WorkersRun() const { return workers_.load() > 0; }

  // The context a thread of role runs a task with, timing its first reads
  // in first_reads, its own for the walk. Any thread, no lock.
  TaskContext ContextFor(WalkRole role, SlowFirstReads& first_reads) const;

  // Whether a shortage met by a thread of role is final (shortage.h):
  // only on the report's thread, with no worker run (WorkersRun) or with
  // them paused. No lock.
  bool ShortageFinal(WalkRole role) const;
  // Whether another failure met by a thread of role is final: only on the
  // report's thread; there, where a failure may be a shortage told as
  // something else (FailuresMayBeShortages), only as a shortage is. No
  // lock.
  bool FailureFinal(WalkRole role) const;

  // What the report's thread does about a shortage of what that is not
  // final (shortage.h): with workers still starting, the drop for memory
  // (the queues are what is held ahead), the pause, which waits for no
  // one, for descriptors. The report's thread; no lock.
  Relief ReliefFor(Shortage what) const;

  // --- Starting, on the report's thread.

  // Queues the listings of roots for the workers, in a walk with workers.
  // Throws std::bad_alloc, queuing nothing.
  void QueueRoots(const std::vector<std::unique_ptr<WalkDir>>& roots)
      EXCLUDES(mutex_);
  // Whether the report's thread is to start the workers now: in a walk
  // with workers, none started yet, at once or once the walk has found
  // kWorkToShare tasks, as the board's start says. No lock.
  bool WorkersDue() const;
  // Whether the workers are yet to start, whatever the work found: a big
  // file's split starts them (walk.cpp). The report's thread only.
  bool WorkersYetToStart() const { return start_due_; }
  // Counts a thread of the pool as running, before it starts;
  // ThreadNotStarted when it could not be started.
  void ThreadStarts() EXCLUDES(mutex_);
  void ThreadNotStarted() EXCLUDES(mutex_);
  // The walk goes on with the started workers; with none, it is the
  // one-thread walk, and nothing stays queued. Once only.
  void WorkersStarted(int started) EXCLUDES(mutex_);

  // --- A worker's (a thread of the pool: WalkRole::kWorker or kReserve).

  // The read buffer that this thread of role, which has none, is to make
  // (read_buffer.h): kReserveBufferSize for a reserve, a whole chunk's
  // (kReadChunkSize) for a worker while fewer than kMostWorkerBuffers
  // workers have one, counted from now as made; 0 for none: such a worker
  // lists. ReadBufferGone counts a buffer it gave as not made after all, or
  // freed. No lock: the count is a compare and swap of its own.
  size_t ReadBufferDue(WalkRole role);
  void ReadBufferGone(WalkRole role);
  // Ends batch as it stands: its done tasks finished, the rest given back
  // (the next one to the report, over budget). Then gives this thread of
  // role its next work: a reserve, while reads do not wait for the disk,
  // waits once until they do (kLookAgain); a split on offer, given to help
  // (split), to a worker with a whole chunk's buffer (MayHelpSplit); else
  // the earliest pending work that may start, into batch (files only with
  // a read buffer); else it waits once for work (kLookAgain). kStop once
  // the walk has stopped, kOutOfMemory when the room to give work back
  // cannot be had.
  NextWork TakeNext(Batch& batch, WalkRole role, Split*& split)
      EXCLUDES(mutex_);
  // Ends batch as it stands, as TakeNext does, for a worker that leaves.
  void EndBatch(Batch& batch) EXCLUDES(mutex_);
  // The helper of split that TakeNext gave leaves it; closes its offer
  // when close.
  void LeaveSplit(Split& split, bool close) EXCLUDES(mutex_);
  // Whether reads wait for the disk now (slow_reads.h); no lock.
  bool ReadsAreSlow() const;
  // A thread of the pool that takes no work again, having given back all
  // it held, stops running here and parks: it waits until a joined stop
  // lets it end, and returns then. After a parked stop none comes, so it
  // waits for the process's end, ending never.
  void Park() EXCLUDES(mutex_);

  // --- Whoever did a task.

  // Hands listed dir's work to the workers: its directories to list and
  // its files to count, waking as many idle workers as it needs. Throws
  // std::bad_alloc, having handed on nothing.
  void PublishListing(WalkDir& dir) EXCLUDES(mutex_);
  // Marks task done, its results written, and wakes the report if it
  // waits for exactly this task (the handshake above). No mutex unless
  // the report waits.
  void MarkDone(const Task& task) EXCLUDES(mutex_);

  // --- The report's.

  // Whether the report does task itself, at once, waiting for no worker:
  // in a walk without workers, and for the task it took and ran short on
  // (OwnTask), which is out of every queue. The report's thread; no lock.
  bool ReportDoesItself(const Task& task) const;
  // The report has taken task to do it, and keeps it its own if it runs
  // short there; OwnTaskDone once it is done.
  void OwnTask(const Task& task) { own_task_ = &task.state(); }
  void OwnTaskDone() { own_task_ = nullptr; }
  // Returns once task is done (false), or once the report has taken it,
  // pending, to do it itself (true).
  bool AwaitTask(const Task& task) EXCLUDES(mutex_);
  // Takes bytes of a released directory off the budget, waking the idle
  // workers when that took the bytes held below the wake mark.
  void TakeOffBudget(size_t bytes) EXCLUDES(mutex_);
  // Pauses the workers from new work and returns once none is busy (they
  // are calm: none holds a descriptor or helps a split); ResumeWorkers lets
  // them on again.
  void PauseWorkers() EXCLUDES(mutex_);
  void ResumeWorkers() EXCLUDES(mutex_);
  // Stops the walk: no work is taken again, and every read in hand ends
  // after its chunk. Joined, it also ends every wait of the workers and
  // lets each end once it parks (Park), for the caller to join; parked, it
  // wakes no one: idle workers wait on where they are, a busy one parks
  // once the chunk in hand is read, and none ends.
  void Stop(bool joined) EXCLUDES(mutex_);
  // The drop: drops the look-ahead below roots once the stopped workers have
  // all ended: nothing queued, every listing that the report has not passed
  // freed and pending again; the walk goes on as the one-thread walk.
  void DropLookAhead(std::vector<std::unique_ptr<WalkDir>>& roots)
      EXCLUDES(mutex_);

  // WalkProbe.
  WalkSnapshot Snapshot(bool try_only) const override EXCLUDES(mutex_);
  bool ReportAwaits() const override;

  // ReadHelp. OfferSplit throws std::bad_alloc, offering nothing.
  void OfferSplit(Split& split) override EXCLUDES(mutex_);
  void EndSplit(Split& split) override EXCLUDES(mutex_);
  void NoteSlowRead() override EXCLUDES(mutex_);

 private:
  // A split on offer, and how many helpers hold it now.
  struct SplitOffer {
    Split* split;
    int helpers = 0;
    bool open = true;  // workers may still join
  };

  void FinishBatch(Batch& batch) REQUIRES(mutex_);
  void GiveBack(const Task& task, Outcome outcome) REQUIRES(mutex_);
  bool TakeWork(std::vector<Task>& batch) REQUIRES(mutex_);
  bool MayList() const REQUIRES(mutex_);
  bool FileFirst() const REQUIRES(mutex_);
  bool TakePending(const Task& task) REQUIRES(mutex_);
  SplitOffer* OfferOf(const Split& split) REQUIRES(mutex_);
  Split* JoinOpenSplit() REQUIRES(mutex_);
  void FillSnapshot(WalkSnapshot& seen) const REQUIRES(mutex_);
  static bool MayHelpSplit();

  // Constant: only read, by any thread.
  const WalkIo& io_;
  const WalkHooks& hooks_;
  // The platform's word (FailuresMayBeShortages), asked once.
  const bool failures_may_be_shortages_;
  // The workers asked for, 1 at least: the share of the pending files that
  // a worker takes leaves work for each of them, started or still to start.
  const int asked_;

  // Synchronised by themselves.
  LookAheadBudget budget_;  // its atomics, see budget.h
  SlowReads slow_reads_;    // see slow_reads.h
  // The workers started; 0 until they start, for the one-thread walk, and
  // after a drop. Written by the report's thread once it has started them
  // (those already at work meanwhile go by asked_) and at the drop, when
  // none runs; read by any thread.
  std::atomic<int> workers_{0};
  // HasWorkers: set for a walk with workers, cleared by the report's
  // thread where none could start and at a drop; read by any thread.
  std::atomic<bool> has_workers_;
  // The tasks queued since the walk started (kWorkToShare), written under
  // the mutex by whoever queues, read by the report without it.
  std::atomic<size_t> found_{0};
  // Set under the mutex, so that a worker waiting for work sees it when
  // woken; read without it between reads, to end a file early.
  std::atomic<bool> stop_{false};
  // The workers are paused (shortage.h): set and cleared by the report
  // under the mutex; workers look under it before they take work, and the
  // report, its only writer, looks without it.
  std::atomic<bool> paused_{false};
  // What the report awaits, if anything (the handshake above).
  std::atomic<const std::atomic<TaskState>*> awaited_{nullptr};
  // Whole chunk's read buffers that workers have made, at most
  // kMostWorkerBuffers: each worker counts its own as it makes or frees
  // it, by compare and swap, so that the bound holds without a lock.
  std::atomic<int> buffers_{0};

  // The report's thread alone writes and reads them.
  const std::atomic<TaskState>* own_task_ = nullptr;
  bool start_due_;  // the workers are yet to start
  const bool start_at_once_;

  mutable Mutex mutex_;
  // Waited on with the mutex held; some are notified after it is let go,
  // once what their waiters look at has changed under it.
  CondVar work_ready_;    // workers wait here for work
  CondVar result_ready_;  // the report waits here
  CondVar split_done_;    // a split's reader waits here for its helpers
  CondVar workers_calm_;  // the report waits here for no worker to be busy
  CondVar disk_waits_;    // reserve workers wait here for reads to be slow
  CondVar parked_;        // parked workers wait here for a joined stop
  // Guarded by the mutex (checked by clang's -Wthread-safety, and at run
  // time in the test builds: Mutex::AssertHeld).
  TaskQueue lists_ GUARDED_BY(mutex_);  // pending listings
  FileQueue files_ GUARDED_BY(mutex_);  // pending files
  int idle_ GUARDED_BY(mutex_) = 0;     // workers waiting for work
  int busy_ GUARDED_BY(mutex_) = 0;     // workers doing work (each may hold
                                        // a descriptor)
  int running_ GUARDED_BY(mutex_) = 0;  // threads started, not yet parked
  // Set by a joined stop, never cleared: parked threads may end.
  bool end_ GUARDED_BY(mutex_) = false;
  std::vector<SplitOffer> splits_ GUARDED_BY(mutex_);  // offered to helpers
};

#endif  // LINECOUNT_COUNT_WALK_BOARD_H_
