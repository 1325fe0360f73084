// Whether reads wait for the disk now: a read that waited for it makes the
// reads count as slow for kSlowReadsLast on the walk's clock. The reserve
// workers (pool.h) start and work by it.
#ifndef LINECOUNT_COUNT_WALK_SLOW_READS_H_
#define LINECOUNT_COUNT_WALK_SLOW_READS_H_

#include <atomic>
#include <cstdint>

// How long reads count as waiting for the disk after one that did, in
// nanoseconds.
inline constexpr int64_t kSlowReadsLast = 20'000'000;

class SlowReads {
 public:
  // Whether reads wait for the disk at now.
  bool AreSlow(int64_t now) const {
    return now < until_.load(std::memory_order_relaxed);
  }
  // Notes a read at now that waited for the disk. True when reads were
  // not slow before it, so that those who wait for slow reads are woken.
  bool Note(int64_t now) {
    const int64_t until = until_.load(std::memory_order_relaxed);
    until_.store(now + kSlowReadsLast, std::memory_order_relaxed);
    return until <= now;
  }

 private:
  // Any thread notes and reads it: a late look starts a reserve a read
  // later, or lets one work a read longer, and never changes a result.
  std::atomic<int64_t> until_{0};
};

#endif  // LINECOUNT_COUNT_WALK_SLOW_READS_H_
