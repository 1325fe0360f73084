// Whether reads wait for the disk now: three first reads of files in a row
// on one thread that took kSlowFirstRead or more (SlowFirstReads) make the
// reads count as slow for kSlowReadsLast on the walk's clock. The reserve
// workers (pool.h) start and work by it.
#ifndef LINECOUNT_COUNT_WALK_SLOW_READS_H_
#define LINECOUNT_COUNT_WALK_SLOW_READS_H_

#include <atomic>
#include <cstdint>

// How long reads count as waiting for the disk after one that did, in
// nanoseconds.
inline constexpr int64_t kSlowReadsLast = 20'000'000;

// A file's open and first read that take longer, in nanoseconds, waited
// for the disk. From the page cache they take under 10 us and rarely 100;
// from a fast disk some 60 us one at a time, and 150 us to 1 ms and more
// with the 15 to 45 of the pool in flight: a mark at 500 us let a fast
// disk's reads, at a few hundred us each, never start the reserves.
inline constexpr int64_t kSlowFirstRead = 100'000;

// The first reads of one thread of one walk, each thread's own: a read
// that waited for the disk may be one file's, three in a row are the disk.
class SlowFirstReads {
 public:
  // Notes a file's open and first read that took took nanoseconds; true
  // when it is the third slow one in a row, or a later one.
  bool Note(int64_t took) {
    if (took < kSlowFirstRead) {
      in_a_row_ = 0;
      return false;
    }
    return ++in_a_row_ >= 3;
  }

 private:
  int in_a_row_ = 0;
};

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
