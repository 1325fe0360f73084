/*
 * Passes thread requests on to the real pthread_create unless a RefusedThreads is alive and the
 * request carries attributes; such a request is recorded, then judged against two countdowns. The
 * object holds no state of its own: everything lives in globals, so two alive at once would
 * overwrite each other's limits.
 */
#include "thread_faults.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>

extern "C" {
int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                          void* (*start)(void*), void* argument);
int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                          void* (*start)(void*), void* argument);
}

namespace {

// Set by the test's thread while no walk runs; read by whichever thread
// asks for a thread. No allocation: the threads that ask may be counting
// theirs (allocation_faults.h).
std::atomic<bool> refusing{false};
std::atomic<int> too_small_left{0};
std::atomic<int> allowed_left{0};
constexpr int kMostKept = 64;
std::atomic<size_t> asked[kMostKept];
std::atomic<int> asked_count{0};

}  // namespace

int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                          void* (*start)(void*), void* argument) {
  if (refusing.load() && attributes) {
    size_t size = 0;
    pthread_attr_getstacksize(attributes, &size);
    // Each caller gets its own slot, even when several ask at once; past 64 the count still grows
    // but sizes are dropped.
    const int k = asked_count.fetch_add(1);
    if (k < kMostKept) asked[k].store(size);
    // With too_small 1 and allowed 2, the calls give EINVAL, start, start, EAGAIN.
    if (too_small_left.fetch_sub(1) > 0) return EINVAL;
    if (allowed_left.fetch_sub(1) <= 0) return EAGAIN;
  }
  return __real_pthread_create(thread, attributes, start, argument);
}

RefusedThreads::RefusedThreads(int too_small, int allowed) {
  too_small_left.store(too_small);
  allowed_left.store(allowed);
  asked_count.store(0);
  // Raised last, so a thread that sees it finds the counters already set.
  refusing.store(true);
}

RefusedThreads::~RefusedThreads() { refusing.store(false); }

std::vector<size_t> RefusedThreads::Asked() const {
  std::vector<size_t> sizes;
  const int count = asked_count.load();
  for (int k = 0; k < count && k < kMostKept; ++k) {
    sizes.push_back(asked[k].load());
  }
  return sizes;
}
