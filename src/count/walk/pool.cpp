#include "count/walk/pool.h"

#include <exception>
#include <new>

#include "count/walk/chain.h"
#include "count/walk/read_buffer.h"
#include "count/walk/split.h"
#include "count/walk/work.h"

namespace {

// What a thread of the pool is given at its start: its own share of the
// walk, the board, its role, and its number among the threads of its role.
struct Share {
  std::shared_ptr<void> owner;  // keeps the board alive
  WorkBoard& board;
  WalkRole role;
  int number;
  bool holds_folders;  // the thread may hold a folder (chain.h)
};

// Makes the read buffer that the board gives this thread when it has none.
// False when memory runs out.
bool MakeBufferIfDue(WorkBoard& board, WalkRole role) {
  if (HasReadBuffer()) return true;
  const size_t size = board.ReadBufferDue(role);
  if (size == 0) return true;  // it lists
  try {
    MakeReadBuffer(size);
  } catch (const std::bad_alloc&) {
    board.ReadBufferGone(role);
    return false;
  }
  return true;
}

// Frees this worker's read buffer, if it has one, and counts it freed.
void FreeBufferIfAny(WorkBoard& board, WalkRole role) {
  if (!HasReadBuffer()) return;
  FreeReadBuffer();
  board.ReadBufferGone(role);
}

// Does the tasks of batch, taken by this thread, in order, until one is
// not done, keeping in batch how far it got. False when the worker is to
// leave: it ran short (shortage.h), or the walk has stopped.
bool RunBatch(WorkBoard& board, Batch& batch, WalkRole role,
              SlowFirstReads& first_reads) {
  batch.done = 0;
  batch.next = Outcome::kDone;
  try {
    for (; batch.done < batch.tasks.size(); ++batch.done) {
      batch.next =
          RunTask(board, batch.tasks[batch.done], role, first_reads, board);
      if (batch.next != Outcome::kDone) break;
    }
  } catch (const std::exception&) {
    return false;  // out of memory, or the walk has stopped
  }
  // Short of descriptors: it gives its work back and leaves.
  return batch.next != Outcome::kNoDescriptor;
}

// A worker or a reserve: takes work from the board and does it, until the
// walk stops or the worker is to leave, then parks (WorkBoard::Park) and
// ends only when a joined stop lets it. No exception leaves it: what it
// has taken and not done goes back to pending.
void RunWorker(const Share& share) {
  WorkBoard& board = share.board;
  const WalkRole role = share.role;
  OwnDescriptorTable();
  HoldFoldersOnThisThread(share.holds_folders);
  board.hooks().thread_starts(role, share.number);
  Batch batch;
  SlowFirstReads first_reads;
  for (;;) {
    if (!MakeBufferIfDue(board, role)) break;
    Split* split = nullptr;
    const NextWork next = board.TakeNext(batch, role, split);
    if (next == NextWork::kStop || next == NextWork::kOutOfMemory) break;
    if (next == NextWork::kHelp) {
      board.LeaveSplit(*split,
                       HelpSplit(board.io(), board.stop_token(), *split));
    } else if (next == NextWork::kTasks &&
               !RunBatch(board, batch, role, first_reads)) {
      board.EndBatch(batch);
      break;
    }
  }
  // One that leaves while the walk goes on gives its buffer back first,
  // for another worker to make one; a stopped walk's keep theirs while
  // they are parked, since freeing costs the end an unmapping.
  if (!board.stop_token().stopped()) FreeBufferIfAny(board, role);
  LetGoOfThreadFolder();
  board.Park();
  FreeBufferIfAny(board, role);
  FreeThreadChain();
}

void RunPoolThread(void* argument) {
  Share* const share = static_cast<Share*>(argument);
  RunWorker(*share);
  delete share;
}

}  // namespace

int WorkerPool::StartThreads(const std::shared_ptr<void>& owner,
                             WorkBoard& board, int count, WalkRole role) {
  // Each thread starts with a copy of this one's descriptor table
  // (OwnDescriptorTable): the folder that the report's chain holds goes
  // first, so that no new thread's table holds it.
  LetGoOfThreadFolder();
  int started = 0;
  for (; started < count; ++started) {
    Share* share = nullptr;
    ThreadHandle thread;
    try {
      threads_.reserve(threads_.size() + 1);
      share = new Share{owner, board, role, started,
                        role == WalkRole::kWorker && holds_folders_};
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
  const std::shared_ptr<void> owner = owner_.lock();
  if (!owner) return;  // the workers have not started
  const int reserves = reserves_;
  reserves_ = 0;
  StartThreads(owner, board, reserves, WalkRole::kReserve);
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
