// What the walk's executors (list_dir.h, file_count.h, split.h) are given
// and what they give back. An executor does one task on the thread that
// took it: it reads no state of the scheduler and wakes no thread; what
// comes of it goes back up to whoever called it, to tell the scheduler
// (work.h, pool.h): an Outcome from a listing or a file's count, whether
// the offer is to be closed from a split's help, and nothing but the tally
// from the rest of a split, whose failures are thrown.
#ifndef LINECOUNT_COUNT_WALK_EXECUTOR_H_
#define LINECOUNT_COUNT_WALK_EXECUTOR_H_

#include <atomic>

#include "count/walk/io.h"
#include "count/walk/slow_reads.h"
#include "platform/platform.h"

// What came of doing a task. Over budget: a worker's listing that the
// budget would not let go on (budget.h), or that the walk's stop ended; it
// is not done, and only the report lists that folder.
enum class Outcome {
  kDone,          // its results are written
  kNoDescriptor,  // no descriptor was to be had, and that is not final here
  kFailed,        // it failed otherwise, and that is not final here: not done
  kOverBudget,    // a worker's listing was stopped, as above: not done
};

// Thrown through a file's read when the walk is stopped, to end it early.
struct Stopped : RunFailure {
  Stopped() : RunFailure("stopped") {}
};

// Whether the walk has been stopped: a look at the scheduler's stop flag,
// and nothing else of it.
class StopToken {
 public:
  explicit StopToken(const std::atomic<bool>& flag) : flag_(&flag) {}
  bool stopped() const { return flag_->load(std::memory_order_relaxed); }

 private:
  const std::atomic<bool>* flag_;
};

// What every executor is given beside its task, by the scheduler
// (WorkBoard::ContextFor).
struct TaskContext {
  const WalkIo& io;  // the walk's environment
  StopToken stop;
  // A shortage of descriptors met here is final: the one-thread walk's
  // result (an empty listing, a file that cannot be read), not kNoDescriptor.
  bool shortage_final;
  // Another failure met here is final: the one-thread walk's result (the
  // names read until it failed, an entry passed over, a file that cannot
  // be read), not kFailed. A helper's failure never is while helpers may
  // join (shortage_final false): the reader's file is then read again.
  bool failure_final;
  // The walk has workers (WorkBoard::HasWorkers): its listings are held
  // against the budget, a big file is split, and a file's first read is
  // timed, into first_reads.
  bool has_workers;
  // The first reads of the thread that runs the task, its own for the walk.
  SlowFirstReads& first_reads;
};

struct Split;

// The calls that a file's read needs of the scheduler, which implements
// them; called only in a walk with workers (TaskContext::has_workers).
class ReadHelp {
 public:
  // Offers split to free workers and wakes the idle ones.
  virtual void OfferSplit(Split& split) = 0;
  // Closes split's offer and returns once no helper holds it any longer.
  virtual void EndSplit(Split& split) = 0;
  // Notes that a read waited for the disk (slow_reads.h).
  virtual void NoteSlowRead() = 0;

 protected:
  ~ReadHelp() = default;
};

#endif  // LINECOUNT_COUNT_WALK_EXECUTOR_H_
