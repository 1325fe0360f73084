// The worker pool: the threads that do the walk's work ahead of the
// report, and the one contract of their life. What each may take, and
// which read buffer it makes, is the board's word (board.h); the pool
// carries it out.
//
// - Starting: the workers start when the board says they are due
//   (WorkBoard::WorkersDue: once the walk has work to share), each with
//   its own share of it, so that it outlives the report's handle while they
//   work or park: the walk of a parked end is never freed. One that cannot be
//   started is not needed: the walk goes on with those that did, and with none
//   it is the one-thread walk. The pool sets each thread's role (hooks.h) and
//   says it to the walk's hooks as it starts.
// - Working: each makes the read buffer the board gives it
//   (WorkBoard::ReadBufferDue), takes its next work from the board and
//   does it, a split through split.h and tasks through work.h, timing its
//   first reads in a measure of its own (SlowFirstReads), until the walk
//   stops or it is to leave.
// - Reserves: threads of a role of their own (WalkRole::kReserve), started
//   once, the first time the report waits while reads wait for the disk
//   (slow_reads.h); a run from the page cache never starts them. The board
//   gives them work only while reads are slow, a small buffer, and no big
//   file's split.
// - Leaving: a worker takes no work again once the walk stops, or once it
//   runs short of descriptors or memory (shortage.h); having given back
//   what it held, it parks (WorkBoard::Park), and ends only when a joined
//   stop lets it. So no worker ends while the walk goes on, nor at the
//   process's end: a process that ends while one of its threads is ending
//   may crash (under Wine it does, now and then).
// - Stopping: Stop is the one way to stop them. Joined (the look-ahead's
//   drop, and walks in a process that goes on after them), it returns once
//   every one has ended, their stacks given back. Parked (the end of a
//   run), it wakes no one and waits for no one: idle workers wait on where
//   they are, one that reads parks after the chunk in hand, or stays in a
//   read that never returns, and the process ends with them so, its end
//   held by nothing that any of them does; but where the process may end
//   only with no thread inside a read (EndWaitsForCalls: under Wine where
//   Linux's exit does not end it), it is a joined stop. A walk whose
//   workers never started has nothing to park or join: either stop only
//   stops its board.
#ifndef LINECOUNT_COUNT_WALK_POOL_H_
#define LINECOUNT_COUNT_WALK_POOL_H_

#include <memory>
#include <vector>

#include "count/walk/board.h"
#include "platform/platform.h"

// How Stop ends the workers.
enum class WorkersEnd { kJoined, kParked };

class WorkerPool {
 public:
  explicit WorkerPool(int reserves) : reserves_(reserves) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts count workers on board; each holds a share of owner, which
  // holds the board and this pool, while it runs. Gives how many started.
  // The report's thread.
  int Start(const std::shared_ptr<void>& owner, WorkBoard& board, int count);

  // Starts the reserve workers, once, when reads wait for the disk and
  // Start has been called, with a share of its owner each. The report's
  // thread.
  void StartReservesIfSlow(WorkBoard& board);

  // Stops board's walk and the workers, joined or parked (see above); no
  // reserve starts after it. The report's thread.
  void Stop(WorkBoard& board, WorkersEnd end);

 private:
  int StartThreads(const std::shared_ptr<void>& owner, WorkBoard& board,
                   int count, WalkRole role);

  // The report's thread only.
  std::weak_ptr<void> owner_;  // Start's, for the reserves
  int reserves_;               // not started yet
  // Workers may hold a folder each: the descriptor limit has room for it.
  bool holds_folders_ = false;
  std::vector<ThreadHandle> threads_;
};

#endif  // LINECOUNT_COUNT_WALK_POOL_H_
