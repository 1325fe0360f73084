// What the walk does when a thread runs short of descriptors or of memory,
// or meets any other failure of the file system: one policy for all, so
// that only what the one-thread walk would meet ever changes a run. The
// executors only say "short" (Outcome::kNoDescriptor, or std::bad_alloc) or
// "failed" (Outcome::kFailed); the scheduler (board.h) decides what that
// means:
//
// - A worker that runs short gives back the work it holds, pending, and
//   leaves the pool (pool.h): other workers or the report do that work,
//   and the workers never again need more than the process gave them.
// - A worker whose listing, status query, open or read fails otherwise,
//   with any error, known or not, gives that task to the report alone and
//   goes on: the failure may be a shortage that the system tells as
//   something else (Wine tells a listing short of descriptors as a folder
//   not found). The report does the task at its place: with the workers
//   paused first where the layer cannot tell a shortage from another
//   failure (FailuresMayBeShortages, the Windows layer); where it can, as
//   its own, waiting for no worker.
// - The report's thread that runs short while workers run first has what
//   they hold made its own: for descriptors, for a helper's failure in a
//   split it reads, and where the layer cannot tell shortages apart for
//   any failure, it pauses the workers (no worker busy, so none holds one,
//   and none helps a split) while its step runs again; for memory it drops
//   the look-ahead (the workers stop, the work ahead goes back to pending
//   and its memory is freed) and goes on alone.
// - Only the report's thread takes a failure as final, and a shortage only
//   with the workers paused or gone; its answer is then the one-thread
//   walk's: an empty listing or the names read until it failed, an entry
//   passed over, a file that cannot be read, std::bad_alloc out of the
//   walk.
//
// The report's cursor (cursor.h) is the one place that runs a step again
// after a shortage was relieved, through ShortageRelief, which the report's
// side of the walk (walk.cpp) carries out.
#ifndef LINECOUNT_COUNT_WALK_SHORTAGE_H_
#define LINECOUNT_COUNT_WALK_SHORTAGE_H_

class Walk;

// What a thread ran short of: what the system would not give it. To run
// short, in the walk's words, is to be refused one of these.
enum class Shortage { kDescriptors, kMemory };

// Thrown to the report's cursor when the report's thread needs relief
// before its step can go on: it ran short of descriptors, or met a
// failure, and that is not final. The task it was doing stays its own, to
// be done again once relieved (a failure's relief is that of descriptors).
// Memory's shortage is std::bad_alloc.
struct ReliefNeeded {
  Shortage what;
};

// The report's answer to the shortages of one step; the workers that it
// paused go on once it goes.
class ShortageRelief {
 public:
  explicit ShortageRelief(Walk& walk) : walk_(walk) {}
  ~ShortageRelief();
  ShortageRelief(const ShortageRelief&) = delete;
  ShortageRelief& operator=(const ShortageRelief&) = delete;

  // Makes what the workers hold the report's, as above. False when they
  // hold nothing of what is short: the shortage is final.
  bool Relieve(Shortage what);

 private:
  Walk& walk_;
  bool paused_ = false;
};

#endif  // LINECOUNT_COUNT_WALK_SHORTAGE_H_
