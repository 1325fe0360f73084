// The walk's hooks: the named points that a walk's threads pass, where a
// test may note where the walk stands or hold the thread that passes one
// until another thread has passed a point of its own. They are apart from
// the walk's environment (io.h): a hook neither gives nor fails a call. Each
// walk is given its hooks in its options (WalkOptions::hooks); the
// program's walks take kNoWalkHooks, which do nothing, so that a point
// costs one indirect call. A hook sees the walk only through WalkProbe,
// never its fields or its mutex, and never fails.
//
// Most points are the board's protocol points (board.h): each stands
// between two states of the board's protocol, named beside it, so that a
// test holds the threads where the behaviour it expects shows, and derives
// no rule of the board again.
#ifndef LINECOUNT_COUNT_WALK_HOOKS_H_
#define LINECOUNT_COUNT_WALK_HOOKS_H_

#include <cstddef>
#include <cstdint>

// Which of the walk's threads runs a call: the report's, a worker, or a
// reserve worker (pool.h).
enum class WalkRole { kReport, kWorker, kReserve };

// What the scheduler's state is at one moment, as counts (board.h).
struct WalkSnapshot {
  bool whole = false;  // the counts under the mutex were had
  // Under the mutex.
  size_t listings_pending = 0;
  size_t files_pending = 0;
  // Taken by workers, neither finished nor given back.
  size_t listings_out = 0;
  size_t files_out = 0;
  int busy = 0;     // workers doing work
  int idle = 0;     // workers waiting for work
  int running = 0;  // workers started and not parked
  bool paused = false;
  size_t splits_offered = 0;
  // Without it.
  int workers = 0;  // the walk's workers: 0 for the one-thread walk
  bool stop = false;
  int64_t held_bytes = 0;  // of the look-ahead's budget
  size_t budget_bytes = 0;
  int64_t wake_mark = 0;
  // What the report awaits: nothing it sleeps on (-1), or the state of
  // that task.
  int awaited = -1;
};

// How a hook looks at the walk that passes a point.
class WalkProbe {
 public:
  // The snapshot, waiting for the mutex; with try_only, not waiting for
  // it: the counts under it are then left out (whole is false) when it is
  // held. Never from a point passed with the mutex held (below): the
  // passing thread holds it already.
  virtual WalkSnapshot Snapshot(bool try_only) const = 0;
  // Whether the report has stored a task it awaits. Needs no mutex.
  virtual bool ReportAwaits() const = 0;

 protected:
  ~WalkProbe() = default;
};

using WalkPointHook = void (*)(const WalkProbe& walk);

// What a hook that is not set does: nothing.
inline void NoPointHook(const WalkProbe&) {}
inline void NoThreadHook(WalkRole, int) {}

struct WalkHooks {
  // Each thread of a walk as it starts, before it takes any work: the
  // report's thread in StartWalk (number 0), each worker and reserve worker
  // with its number among those of its role, from 0.
  void (*thread_starts)(WalkRole role, int number) = NoThreadHook;

  // --- The report's points, on its thread, no mutex held.

  // Between the board made, the roots queued, and the workers' start.
  WalkPointHook walk_starts = NoPointHook;
  // Between the report's last step and the workers' stop.
  WalkPointHook walk_stops = NoPointHook;
  // Between the report's wait for a listing, or a file, at its position and
  // its next step: the listing or the file is done and passed.
  WalkPointHook listing_passed = NoPointHook;
  WalkPointHook file_passed = NoPointHook;
  // Between a directory's release and the report's next step: its bytes
  // are off the budget, and idle workers are woken if that took the
  // look-ahead below its wake mark.
  WalkPointHook dir_released = NoPointHook;

  // --- The board's protocol points (board.h).

  // MarkDone, between done stored (with its fence) and the look at what
  // the report awaits; on the thread that did the task, no mutex held.
  WalkPointHook task_done = NoPointHook;
  // AwaitTask, between the report's ask for a task not seen done and the
  // store of what it awaits; no mutex held.
  WalkPointHook report_waits = NoPointHook;
  // AwaitTask, between what the report awaits stored (with its fence) and
  // its look at the task's state; the mutex held.
  WalkPointHook await_stored = NoPointHook;
  // PauseWorkers, between paused and calm: no worker takes new work, and
  // those busy may still hold a descriptor; the mutex held.
  WalkPointHook workers_pausing = NoPointHook;
  // EndSplit, between the reader's end of its reads and the offer's close:
  // helpers may still join, and are not yet waited for; no mutex held.
  WalkPointHook split_ends = NoPointHook;
  // Park, between running and parked: a thread of the pool that takes no
  // work again, all it held given back, no longer counted running, and not
  // yet waiting for a joined stop; on its own thread, no mutex held. One
  // that a joined stop has let end already ends without passing here.
  WalkPointHook worker_parks = NoPointHook;
};

// The program's: hooks that do nothing.
inline constexpr WalkHooks kNoWalkHooks{};

#endif  // LINECOUNT_COUNT_WALK_HOOKS_H_
