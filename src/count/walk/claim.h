// How a pending task becomes taken, and taken work that is not done goes
// back to pending. Work is taken in the walk's order, earliest first:
// - a worker takes, under the mutex, the earliest work that may start (a
//   listing only as the budget admits, budget.h; files only with a read
//   buffer; nothing while the report holds the workers quiet), and marks it
//   taken just after it lets go of the mutex;
// - the report takes a task it needs only while it is pending, which makes
//   it the first of its queue, or a listing cut short for it;
// - a worker's task that is not done goes back to its queue, or, a listing
//   cut short, to the report, so that no worker takes it again.
#ifndef LINECOUNT_COUNT_WALK_CLAIM_H_
#define LINECOUNT_COUNT_WALK_CLAIM_H_

#include <cstddef>
#include <vector>

#include "count/walk/shared.h"

// The most files a worker takes at once.
inline constexpr size_t kMostFilesTaken = 32;

// Takes into batch the earliest pending work that may start: a listing
// only within the budget, or after a file the files that come next in the
// walk's order, up to a share of those waiting that leaves work for every
// worker, when this thread may read. False when none may.
bool TakeWork(Walk& walk, std::vector<Task>& batch, bool may_read)
    REQUIRES(walk.mutex);

// Marks task taken, once it is this thread's.
void MarkTaken(const Task& task);

// After a worker's batch, done up to done with outcome for the next one:
// the work done is finished in its queue, the rest goes back.
void EndBatch(Walk& walk, const std::vector<Task>& batch, size_t done,
              Outcome outcome) REQUIRES(walk.mutex);

// Takes task for the report's thread when it is pending: work before it
// in the walk's order is done or taken already, so pending work that the
// report needs is the first of its queue.
bool TakePending(Walk& walk, const Task& task) REQUIRES(walk.mutex);

#endif  // LINECOUNT_COUNT_WALK_CLAIM_H_
