// The worker pool: the threads that do the walk's work ahead of the
// report, and the one contract of their life.
//
// - Starting: the workers start with the walk, each with its own share of
//   it, so that it outlives the report when a failure ends the run while
//   they work. One that cannot be started is not needed: the walk goes on
//   with those that did, and with none it is the one-thread walk.
// - Reserves: threads of a role of their own (WalkRole::kReserve), started
//   once, the first time the report waits while reads wait for the disk; a
//   run from the page cache never starts them. They work only while reads
//   are slow, with a small read buffer, and help no big file's split.
// - Quieting: the report may hold the workers quiet (QuietWorkers): none
//   takes new work, and it returns once none is busy.
// - Leaving: a worker ends when the walk stops, or when it runs short of
//   descriptors or memory (shortage.h), having given back what it held.
// - Stopping: StopWorkers is the one way to stop them. Joined, it returns
//   once every one has ended; left, they end by themselves, with no one
//   waiting for them.
#ifndef LINECOUNT_COUNT_WALK_POOL_H_
#define LINECOUNT_COUNT_WALK_POOL_H_

#include <memory>

#include "count/walk/shared.h"

// Starts walk's workers; gives how many started.
int StartWorkers(const std::shared_ptr<Walk>& walk, int count);

// Starts the reserve workers, once, when reads wait for the disk.
void StartReservesIfSlow(Walk& walk);

// Holds the workers from new work and waits until none is busy; then lets
// them on again.
void QuietWorkers(Walk& walk) EXCLUDES(walk.mutex);
void LetWorkersOn(Walk& walk) EXCLUDES(walk.mutex);

// Stops the workers, joined or left (see above).
enum class WorkersEnd { kJoined, kLeft };
void StopWorkers(Walk& walk, WorkersEnd end) EXCLUDES(walk.mutex);

#endif  // LINECOUNT_COUNT_WALK_POOL_H_
