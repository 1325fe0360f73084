// The walk's public side: the work of the walk done ahead of the report,
// on worker threads: listing each directory, taking the status of its
// entries, and reading and counting each selected file. The report takes
// the results one at a time, in the walk's order (order.h), through its
// cursor (cursor.h), and prints them; what it prints never depends on how
// many workers there are or on which of them finished first, since every
// result belongs to one position in the walk and is only read there, by the
// report's thread.
//
// Work is taken in the walk's order, earliest first, so the workers stay
// just ahead of the report, and the entries that are listed and not yet
// passed by the report are bounded (budget.h), so memory does not grow
// with the tree. When the report reaches work that no worker has begun,
// it does that work itself; with no workers it does all of it, which is
// the one-thread walk. A big file's reads are split, past its first
// chunks, among the thread reading it and workers that are free, each
// counting what it read.
#ifndef LINECOUNT_COUNT_WALK_WALK_H_
#define LINECOUNT_COUNT_WALK_WALK_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "count/walk/hooks.h"
#include "count/walk/io.h"
#include "count/walk/tree.h"
#include "platform/platform.h"

// A walk: its scheduler, its workers and its tree, on the report's side
// (walk.cpp).
class Walk;

// One directory that the report counts, with the flags of its section, and
// its names when the report has listed it already (it is not listed again).
struct WalkRoot {
  std::u16string path;
  bool show = false;
  bool recurse = false;
  std::optional<NameBlock> names;
};

// The look-ahead's budget of a report.
inline constexpr size_t kLookAheadBytes = 2 << 20;

// The most bytes held at once while one worker's listing runs past the
// budget: a folder bigger than that is listed by the report.
inline constexpr size_t kMostHeldBytes = 8 << 20;

// How a walk runs.
struct WalkOptions {
  // Threads doing the walk's work ahead; with 0 no thread is started.
  // They start once the walk has found work enough to share, at a wait of
  // the report's (a walk of a few files starts none), or with the walk
  // when workers_at_once.
  int workers = 0;
  bool workers_at_once = false;
  // Threads more, started once the workers run and reads wait for the
  // disk, that work only while they do, so that more reads are in flight
  // then.
  int reserve_workers = 0;
  // Called on the report's thread before it waits for a worker's result
  // and before it lists a directory or reads a file itself: the report
  // hands over what it has written there (platform/output_block.h).
  std::function<void()> before_wait;
  // The most bytes of listed entries held ahead of the report, names and
  // paths included; listings in flight count, and at most one of them runs
  // past it: only while the report lists no folder itself, and only up to
  // most_held_bytes in all. A worker's listing stopped there is left to the
  // report.
  size_t look_ahead_bytes = kLookAheadBytes;
  size_t most_held_bytes = kMostHeldBytes;
  // The walk's environment (io.h), which must outlive the walk; the
  // platform's when null.
  const WalkIo* io = nullptr;
  // The walk's hooks (hooks.h), which must outlive the walk; none when
  // null.
  const WalkHooks* hooks = nullptr;
};

// The walk of roots, in order, run as options say.
std::shared_ptr<Walk> StartWalk(std::vector<WalkRoot> roots,
                                const WalkOptions& options);

// Root index of walk. It must be taken, and passed to ReleaseDir, in order.
std::unique_ptr<WalkDir>& RootOf(Walk& walk, size_t index);

// Returns once dir is listed, listing it here when no worker has begun to.
void AwaitListing(Walk& walk, WalkDir& dir);

// Returns once entry index of dir, a file, is read and counted, doing that
// here when no worker has begun to.
void AwaitFile(Walk& walk, WalkDir& dir, size_t index);

// The release of dir, once the report has passed all of its entries: its
// bytes come off the budget and it is freed.
void ReleaseDir(Walk& walk, std::unique_ptr<WalkDir>& dir);

// How the workers end when the walk stops (pool.h). Parked, for the end
// of a run: the stop waits for nothing and wakes no one; each worker takes
// no work again and parks where it is, or once the chunk in hand is read,
// holding its share of the walk, and none ends: the process then ends
// whatever a worker is doing (a read that never returns included), and
// meets no thread ending, which under Wine may crash it; under Wine
// where Linux's exit does not end the process (a Windows process started
// it), whose end may also deadlock on a thread stopped inside a read, it is
// joined (EndWaitsForCalls). Joined, for a
// walk in a process that goes on after it: the stop returns once every
// worker has ended, which costs the wait for the chunk that each reads,
// or for good for a read that never returns.
enum class WalkEnd { kJoined, kParked };

// Stops the walk and its workers (pool.h). A later stop adds only what it
// joins: a joined one after a parked one joins the parked workers, and any
// other stops nothing more.
void StopWalk(Walk& walk, WalkEnd end);

// Holds a walk and stops it as end says when it goes, also while a
// failure is on its way out.
struct WalkHandle {
  std::shared_ptr<Walk> walk;
  WalkEnd end = WalkEnd::kJoined;
  ~WalkHandle() {
    if (walk) StopWalk(*walk, end);
  }
};

// The number of workers for this process: one per processor it may run on,
// and none when that is one; fewer when its descriptor limit leaves fewer
// than one each beside the standard streams and the report's own.
int WorkerCount();

// The reserve workers beside workers: two for each, within the descriptor
// limit, and none without workers.
int ReserveWorkerCount(int workers);

#endif  // LINECOUNT_COUNT_WALK_WALK_H_
