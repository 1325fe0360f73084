#include "count/walk/pool.h"

#include <exception>
#include <new>

#include "count/walk/chain.h"
#include "count/walk/read_buffer.h"
#include "count/walk/split.h"
#include "count/walk/work.h"

namespace {

// What a thread of the pool is given at its start: its own share of the
// walk, the board, its pool's count of buffers, its role, and its number
// among the threads of its role.
struct Share {
  std::shared_ptr<void> owner;  // keeps the board and the count alive
  WorkBoard& board;
  std::atomic<int>& buffers;
  WalkRole role;
  int number;
  bool holds_folders;  // the thread may hold a folder (chain.h)
};

// Makes this worker's read buffer when it has none: a reserve's small one,
// or a whole chunk's while fewer than kMostWorkerBuffers workers have one
// (the others list). False when memory runs out.
bool MakeBufferIfDue(std::atomic<int>& buffers, bool reserve) {
  if (HasReadBuffer()) return true;
  try {
    if (reserve) {
      MakeReadBuffer(kReserveBufferSize);
      return true;
    }
    int made = buffers.load();
    while (made < kMostWorkerBuffers &&
           !buffers.compare_exchange_weak(made, made + 1)) {
    }
    if (made >= kMostWorkerBuffers) return true;
    try {
      MakeReadBuffer(kReadChunkSize);
    } catch (const std::bad_alloc&) {
      buffers.fetch_sub(1);
      throw;
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Frees this worker's read buffer, if it has one, and counts it freed.
void FreeBufferIfAny(std::atomic<int>& buffers, bool reserve) {
  if (!HasReadBuffer()) return;
  FreeReadBuffer();
  if (!reserve) buffers.fetch_sub(1);
}

// Does the tasks of batch, taken by this thread, in order, until one is
// not done, keeping in batch how far it got. False when the worker is to
// leave: it ran short (shortage.h), or the walk has stopped.
bool RunBatch(WorkBoard& board, Batch& batch, WalkRole role) {
  batch.done = 0;
  batch.next = Outcome::kDone;
  try {
    for (; batch.done < batch.tasks.size(); ++batch.done) {
      batch.next = RunTask(board, batch.tasks[batch.done], role);
      if (batch.next != Outcome::kDone) break;
    }
  } catch (const std::exception&) {
    return false;  // out of memory, or the walk has stopped
  }
  // Short of descriptors: it gives its work back and leaves.
  return batch.next != Outcome::kShort;
}

// A worker or a reserve: takes work from the board and does it, until the
// walk stops or the worker is to leave, then parks (WorkBoard::Park) and
// ends only when a joined stop lets it. No exception leaves it: what it
// has taken and not done goes back to pending.
void RunWorker(const Share& share) {
  WorkBoard& board = share.board;
  const bool reserve = share.role == WalkRole::kReserve;
  OwnDescriptorTable();
  HoldFoldersOnThisThread(share.holds_folders);
  board.io().thread_starts(share.role, share.number);
  Batch batch;
  for (;;) {
    if (reserve && !board.ReadsAreSlow()) {
      if (!board.AwaitSlowReads()) break;
      continue;
    }
    if (!MakeBufferIfDue(share.buffers, reserve)) break;
    Split* split = nullptr;
    const NextWork next =
        board.TakeNext(batch, HasReadBuffer(),
                       MayHelpSplit(share.role, HasReadBuffer()), split);
    if (next == NextWork::kStop || next == NextWork::kOutOfMemory) break;
    if (next == NextWork::kHelp) {
      board.LeaveSplit(*split,
                       HelpSplit(board.io(), board.stop_token(), *split));
    } else if (next == NextWork::kTasks &&
               !RunBatch(board, batch, share.role)) {
      board.EndBatch(batch);
      break;
    }
  }
  // One that leaves while the walk goes on gives its buffer back first,
  // for another worker to make one; a stopped walk's keep theirs while
  // they are parked, since freeing costs the end an unmapping.
  if (!board.stop_token().stopped()) FreeBufferIfAny(share.buffers, reserve);
  LetGoOfThreadFolder();
  board.Park();
  FreeBufferIfAny(share.buffers, reserve);
  FreeThreadChain();
}

void RunPoolThread(void* argument) {
  Share* const share = static_cast<Share*>(argument);
  RunWorker(*share);
  delete share;
}

}  // namespace

bool MayHelpSplit(WalkRole role, bool has_read_buffer) {
  return role == WalkRole::kWorker && has_read_buffer;
}

int WorkerPool::StartThreads(const std::shared_ptr<void>& owner,
                             WorkBoard& board, int count, WalkRole role) {
  int started = 0;
  for (; started < count; ++started) {
    Share* share = nullptr;
    ThreadHandle thread;
    try {
      threads_.reserve(threads_.size() + 1);
      share = new Share{owner,    board,
                        buffers_, role,
                        started,  role == WalkRole::kWorker && holds_folders_};
    } catch (const std::bad_alloc&) {
      break;
    }
    board.ThreadStarts();
    if (!StartThread(RunPoolThread, share, thread)) {
      board.ThreadNotStarted();
      delete share;
      break;
    }
    threads_.push_back(thread);
  }
  return started;
}

int WorkerPool::Start(const std::shared_ptr<void>& owner, WorkBoard& board,
                      int count) {
  owner_ = owner;
  holds_folders_ = FoldersMayBeHeld(count, reserves_);
  return StartThreads(owner, board, count, WalkRole::kWorker);
}

void WorkerPool::StartReservesIfSlow(WorkBoard& board) {
  if (reserves_ == 0 || !board.ReadsAreSlow()) return;
  const int reserves = reserves_;
  reserves_ = 0;
  const std::shared_ptr<void> owner = owner_.lock();
  if (owner) StartThreads(owner, board, reserves, WalkRole::kReserve);
}

void WorkerPool::Stop(WorkBoard& board, WorkersEnd end) {
  reserves_ = 0;
  // Where the process may end only with no thread inside a read
  // (EndWaitsForCalls), a parked end is a joined one.
  if (end == WorkersEnd::kParked && !EndWaitsForCalls()) {
    // Nothing is waited for and nothing is woken: each thread parks where
    // it is, with its own share of the walk, until the process ends.
    board.Stop(/*joined=*/false);
    return;
  }
  board.Stop(/*joined=*/true);
  for (ThreadHandle& thread : threads_) {
    JoinThread(thread);  // it has given back all it held
  }
  threads_.clear();
}
