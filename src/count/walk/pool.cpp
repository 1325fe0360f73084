#include "count/walk/pool.h"

#include <algorithm>
#include <exception>
#include <new>

#include "count/walk/claim.h"
#include "count/walk/read_buffer.h"
#include "count/walk/split.h"
#include "count/walk/work.h"

namespace {

// Makes the room that a worker's batch needs to go back without
// allocating, and its read buffer: a reserve's small one, or a whole
// chunk's for the first kMostWorkerBuffers workers (the others list).
// False when memory runs out.
bool ReadyForWork(Walk& walk, std::vector<Task>& batch, bool reserve)
    REQUIRES(walk.mutex) {
  try {
    batch.reserve(kMostFilesTaken);
    walk.files.KeepRoomFor(kMostFilesTaken);
    if (!HasReadBuffer() && reserve) {
      MakeReadBuffer(kReserveBufferSize);
    } else if (!HasReadBuffer() && walk.buffers < kMostWorkerBuffers) {
      MakeReadBuffer(kReadChunkSize);
      ++walk.buffers;
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Does the tasks of batch, taken by this worker, in order, until one is
// not done; gives how many were, and in outcome what came of the next.
// False when the worker is to leave: it ran short (shortage.h), or the
// walk has stopped.
bool RunBatch(Walk& walk, const std::vector<Task>& batch, size_t& done,
              Outcome& outcome) EXCLUDES(walk.mutex) {
  // Marked once the mutex is free: the entries were mostly written on
  // another processor, and fetching them would hold every other thread.
  for (const Task& task : batch) MarkTaken(task);
  done = 0;
  outcome = Outcome::kDone;
  try {
    for (; done < batch.size(); ++done) {
      outcome = RunTask(walk, batch[done], /*by_report=*/false);
      if (outcome != Outcome::kDone) break;
    }
  } catch (const std::exception&) {
    return false;  // out of memory, or the walk has stopped
  }
  // Short of descriptors: it gives its work back and leaves.
  if (outcome == Outcome::kShort) return false;
  return true;
}

// A worker or a reserve: helps a big file's split, or takes work and does
// it, until the walk stops or the worker runs short. No exception leaves
// it: what it has taken and not done goes back to pending.
void RunWorker(Walk& walk, WalkRole role, int number) {
  walk_role = role;
  const bool reserve = role == WalkRole::kReserve;
  OwnDescriptorTable();
  walk.io->thread_starts(role, number);
  std::vector<Task> batch;
  MutexLock lock(walk.mutex);
  bool going_on = true;
  while (going_on && !walk.stop.load(std::memory_order_relaxed)) {
    if (reserve && !ReadsAreSlow(walk)) {
      walk.disk_waits.Wait(walk.mutex);
      continue;
    }
    if (!ReadyForWork(walk, batch, reserve)) break;
    if (HelpOfferedSplit(walk)) continue;
    if (!TakeWork(walk, batch, HasReadBuffer())) {
      ++walk.idle;
      walk.work_ready.Wait(walk.mutex);
      --walk.idle;
      continue;
    }
    ++walk.busy;
    lock.Unlock();
    size_t done;
    Outcome outcome;
    going_on = RunBatch(walk, batch, done, outcome);
    lock.Lock();
    --walk.busy;
    EndBatch(walk, batch, done, outcome);
  }
  if (HasReadBuffer()) {
    FreeReadBuffer();
    if (!reserve) --walk.buffers;
  }
  --walk.live;
  walk.workers_calm.NotifyAll();
}

// What a thread of the pool is given at its start: its own share of the
// walk, its role, and its number among the threads of its role.
struct ThreadShare {
  std::shared_ptr<Walk> walk;
  WalkRole role;
  int number;
};

void RunPoolThread(void* argument) {
  ThreadShare* const share = static_cast<ThreadShare*>(argument);
  RunWorker(*share->walk, share->role, share->number);
  delete share;
}

// Starts up to count threads of role, and gives how many started.
int StartThreads(const std::shared_ptr<Walk>& walk, int count, WalkRole role) {
  int started = 0;
  for (; started < count; ++started) {
    MutexLock lock(walk->mutex);
    ThreadShare* share = nullptr;
    ThreadHandle thread;
    try {
      walk->threads.reserve(walk->threads.size() + 1);
      share = new ThreadShare{walk, role, started};
    } catch (const std::bad_alloc&) {
      break;
    }
    if (!StartThread(RunPoolThread, share, thread)) {
      delete share;
      break;
    }
    ++walk->live;
    walk->threads.push_back(thread);
  }
  return started;
}

}  // namespace

int StartWorkers(const std::shared_ptr<Walk>& walk, int count) {
  return StartThreads(walk, count, WalkRole::kWorker);
}

void StartReservesIfSlow(Walk& walk) {
  if (walk.reserve_workers == 0 || !ReadsAreSlow(walk)) return;
  const int reserves = walk.reserve_workers;
  walk.reserve_workers = 0;
  const std::shared_ptr<Walk> self = walk.self.lock();
  if (!self) return;
  StartThreads(self, reserves, WalkRole::kReserve);
}

void QuietWorkers(Walk& walk) {
  MutexLock lock(walk.mutex);
  walk.quiet.store(true, std::memory_order_relaxed);
  walk.io->pass(walk, WalkPoint::kReportAwaitsDescriptors);
  while (walk.busy > 0) walk.workers_calm.Wait(walk.mutex);
}

void LetWorkersOn(Walk& walk) {
  MutexLock lock(walk.mutex);
  walk.quiet.store(false, std::memory_order_relaxed);
  walk.work_ready.NotifyAll();
}

void StopWorkers(Walk& walk, WorkersEnd end) {
  {
    MutexLock lock(walk.mutex);
    walk.stop = true;
  }
  walk.work_ready.NotifyAll();
  walk.disk_waits.NotifyAll();
  for (ThreadHandle& thread : walk.threads) {
    if (end == WorkersEnd::kJoined) {
      JoinThread(thread);  // it has given back all it held
    } else {
      DetachThread(thread);  // it holds its own share of the walk
    }
  }
  walk.threads.clear();
}

int ReserveWorkerCount(int workers) {
  // None without workers: two for each is none.
  return std::clamp(DescriptorLimit() - 4 - workers, 0, 2 * workers);
}

int WorkerCount() {
  const int processors = ProcessorCount();
  if (processors <= 1) return 0;
  // Each worker holds one descriptor at a time, beside the three standard
  // streams and the report's own.
  return std::clamp(DescriptorLimit() - 4, 0, processors);
}
