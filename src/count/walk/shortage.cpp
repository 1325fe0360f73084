#include "count/walk/shortage.h"

#include "count/walk/pool.h"
#include "count/walk/shared.h"

ShortageRelief::~ShortageRelief() {
  if (quieted_) LetWorkersOn(walk_);
}

bool ShortageRelief::Relieve(Shortage what) {
  if (walk_.workers == 0) return false;  // nothing is held ahead
  if (what == Shortage::kDescriptors) {
    // Quiet workers hold no descriptor: a shortage now is the result.
    if (quieted_) return false;
    QuietWorkers(walk_);
    quieted_ = true;
    return true;
  }
  // The look-ahead is shed: the walk goes on as the one-thread walk.
  StopWorkers(walk_, WorkersEnd::kJoined);
  {
    MutexLock lock(walk_.mutex);
    walk_.lists.Clear();
    walk_.files.Clear();
  }
  // No worker runs, so nothing else reads these now.
  walk_.workers = 0;
  walk_.reserve_workers = 0;
  walk_.stop = false;
  DropLookAhead(walk_);
  return true;
}
