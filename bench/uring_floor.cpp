// The next floor, on Linux with io_uring: the pool of the parallel floor
// (floor_pool.h) with the files read through a ring of each thread's own.
// A thread lists the directories it takes as the parallel floor does, and
// keeps a few dozen files in flight: each file is an open into a slot of
// the ring's table of files, a read of 64 KiB from that slot
// and a close of it, the three linked so that one submission does the
// file. A read that fills its buffer is followed by another such trio at
// the next offset. Nothing is counted or printed; a plain file by the
// listing's word is read without any status query.
#include <fcntl.h>
#include <liburing.h>
#include <sys/mman.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "floor_pool.h"
#include "platform/platform.h"
#include "platform/text_codec.h"
#include "report/report.h"

namespace {

constexpr unsigned kSlots = 32;  // files in flight on one ring
// The read of each slot: most source files fit in one. The slots' buffers
// are one mapping per thread, never unmapped: each unmapping interrupts
// every processor the process runs on, and a buffer of 256 KiB per slot
// took a page fault, under the process's one memory lock, for every page
// that a file's read first touched.
constexpr size_t kSlotRead = 64 * 1024;

struct Slot {
  std::string path;  // the bytes the system knows the file by
  int64_t offset = 0;
  int pending = 0;    // completions still to come of its trio
  bool more = false;  // the read filled the buffer: read on
  char* buffer = nullptr;
};

enum Op : uint64_t { kOpen, kRead, kClose };

uint64_t Tag(unsigned slot, Op op) { return uint64_t{slot} * 4 + op; }

// Queues the open, read and close of slot's file at its offset.
void QueueTrio(io_uring& ring, unsigned index, Slot& slot) {
  io_uring_sqe* open = io_uring_get_sqe(&ring);
  io_uring_prep_openat_direct(open, AT_FDCWD, slot.path.c_str(),
                              O_RDONLY | O_NOCTTY, 0, index);
  io_uring_sqe_set_data64(open, Tag(index, kOpen));
  open->flags |= IOSQE_IO_LINK;
  io_uring_sqe* read = io_uring_get_sqe(&ring);
  io_uring_prep_read(read, static_cast<int>(index), slot.buffer, kSlotRead,
                     static_cast<uint64_t>(slot.offset));
  io_uring_sqe_set_data64(read, Tag(index, kRead));
  // A short read ends a plain link; the close must run after it anyway.
  read->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
  io_uring_sqe* close = io_uring_get_sqe(&ring);
  io_uring_prep_close_direct(close, index);
  io_uring_sqe_set_data64(close, Tag(index, kClose));
  slot.pending = 3;
  slot.more = false;
}

void SetUpRing(io_uring& ring) {
  io_uring_params params{};
  params.flags = 0;
  if (io_uring_queue_init_params(4 * kSlots, &ring, &params) != 0 &&
      io_uring_queue_init(4 * kSlots, &ring, 0) != 0) {
    Fail(kReadFailure);
  }
  if (io_uring_register_files_sparse(&ring, kSlots) != 0) Fail(kReadFailure);
}

void Work(Pool& pool) {
  io_uring ring;
  SetUpRing(ring);
  std::vector<Slot> slots(kSlots);
  std::vector<unsigned> free_slots;
  void* const arena = mmap(nullptr, kSlots * kSlotRead, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (arena == MAP_FAILED) Fail(kReadFailure);
  for (unsigned k = 0; k < kSlots; ++k) {
    slots[k].buffer = static_cast<char*>(arena) + k * kSlotRead;
    free_slots.push_back(kSlots - 1 - k);
  }
  std::vector<Task> found;
  std::vector<Task> taken;
  std::vector<Task> waiting_files;  // taken, not yet in flight
  size_t finished = 0;
  bool failed = false;
  for (;;) {
    while (!free_slots.empty() && !waiting_files.empty()) {
      const unsigned index = free_slots.back();
      free_slots.pop_back();
      Slot& slot = slots[index];
      slot.path.clear();
      AppendNameBytes(slot.path, waiting_files.back().path);
      slot.offset = 0;
      waiting_files.pop_back();
      QueueTrio(ring, index, slot);
    }
    const size_t in_flight = kSlots - free_slots.size();
    // More work once a whole trip's worth of slots is free.
    if (waiting_files.empty() && free_slots.size() >= kFilesPerTrip) {
      if (!TakeWork(pool, found, finished, failed, taken,
                    /*wait=*/in_flight == 0)) {
        break;
      }
      finished = 0;
      for (Task& task : taken) {
        if (!task.dir) {
          waiting_files.push_back(std::move(task));
          continue;
        }
        try {
          ListInto(task, found);
        } catch (const std::runtime_error&) {
          failed = true;
        }
        ++finished;
      }
      if (!waiting_files.empty() || in_flight == 0) continue;
    }
    if (io_uring_submit_and_wait(&ring, 1) < 0) Fail(kReadFailure);
    unsigned head;
    unsigned seen = 0;
    io_uring_cqe* cqe;
    io_uring_for_each_cqe(&ring, head, cqe) {
      ++seen;
      const unsigned index = static_cast<unsigned>(cqe->user_data / 4);
      const Op op = static_cast<Op>(cqe->user_data % 4);
      Slot& slot = slots[index];
      if (op != kClose && cqe->res < 0) failed = true;
      if (op == kRead && cqe->res == static_cast<int>(kSlotRead)) {
        slot.more = true;
      }
      if (--slot.pending > 0) continue;
      if (slot.more && !failed) {
        slot.offset += static_cast<int64_t>(kSlotRead);
        QueueTrio(ring, index, slot);
        continue;
      }
      free_slots.push_back(index);
      ++finished;
    }
    io_uring_cq_advance(&ring, seen);
  }
  io_uring_queue_exit(&ring);
}

}  // namespace

int main(int, char** argv) { return RunFloor(argv[0], Work); }
