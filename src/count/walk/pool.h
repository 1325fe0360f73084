// The worker pool: the threads that do the walk's work ahead of the
// report, the one contract of their life, and the reserve workers' rule.
//
// - Starting: the workers start with the walk, each with its own share of
//   it, so that it outlives the report's handle while they work or park:
//   the walk of a parked end is never freed. One that cannot be started is
//   not needed: the walk goes on with those that did, and with none it is
//   the one-thread walk. The pool sets each thread's role (io.h) and says
//   it to the seam as it starts.
// - Working: each takes its next work from the board (board.h) and does
//   it, a split through split.h and tasks through work.h, until the walk
//   stops or it is to leave. The first kMostWorkerBuffers workers read
//   through a whole chunk's buffer; the others list.
// - Reserves: threads of a role of their own (WalkRole::kReserve), started
//   once, the first time the report waits while reads wait for the disk
//   (slow_reads.h); a run from the page cache never starts them. They work
//   only while reads are slow, read through kReserveBufferSize, and help
//   no big file's split (MayHelpSplit).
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
//   only with no thread inside a read (EndWaitsForCalls: under Wine
//   started by a Windows process), it
//   is a joined stop.
#ifndef LINECOUNT_COUNT_WALK_POOL_H_
#define LINECOUNT_COUNT_WALK_POOL_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "count/walk/board.h"
#include "platform/platform.h"

// At most this many workers make a read buffer of their own, so that
// memory does not grow with the number of processors; the others list.
inline constexpr int kMostWorkerBuffers = 16;

// The read buffer of a reserve worker: the files it reads while reads wait
// for the disk take as long in small reads, and its memory stays small.
inline constexpr size_t kReserveBufferSize = 32 * 1024;

// Whether a thread of role with a read buffer, or none, helps a big
// file's split: only a worker with one, since a chunk and the two bytes
// after it need a whole chunk's buffer, which reserves do not have.
bool MayHelpSplit(WalkRole role, bool has_read_buffer);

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

  // Starts the reserve workers, once, when reads wait for the disk, with a
  // share of Start's owner each. The report's thread.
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
  std::vector<ThreadHandle> threads_;
  // Whole chunk's read buffers that its workers have made, at most
  // kMostWorkerBuffers: each worker counts its own as it makes or frees
  // it, by compare and swap, so that the bound holds without a lock.
  std::atomic<int> buffers_{0};
};

#endif  // LINECOUNT_COUNT_WALK_POOL_H_
