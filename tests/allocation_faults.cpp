#include "allocation_faults.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

// ThreadSanitizer's runtime brings operator new and delete of its own,
// which cannot be replaced: there the test binary is linked with the
// linker's --wrap for them (CMakeLists.txt), and the wrappers below call
// the runtime's.
#if defined(__SANITIZE_THREAD__)
#define LINECOUNT_WRAP_NEW 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LINECOUNT_WRAP_NEW 1
#endif
#endif

#if defined(LINECOUNT_WRAP_NEW)
#include <sanitizer/allocator_interface.h>
extern "C" {
void* __real__Znwm(std::size_t size);
void* __real__ZnwmSt11align_val_t(std::size_t size, std::align_val_t align);
void __real__ZdlPv(void* block);
void __real__ZdlPvSt11align_val_t(void* block, std::align_val_t align);
}
#endif

namespace {

// Plain values, so that no thread needs a destructor registered for them,
// which itself would allocate.
thread_local int64_t countdown = 0;  // allocations until one fails; 0: none
thread_local bool failing = false;   // until enough has been freed
thread_local bool first_only = false;
thread_local bool over_aligned_fail = false;

// Shared by every thread, each an atomic of its own:
// - whether a failure planned first_only has come, in any thread: the
//   first thread to get there takes it;
// - the bytes freed through the plain forms since a thread began failing,
//   or -1 while none is, and the bytes that end the failure: any thread's
//   free counts;
// - the planned failures so far, for the tests to see.
std::atomic<bool> first_came{false};
std::atomic<int64_t> freed{-1};
std::atomic<int64_t> freed_needed{0};
std::atomic<int64_t> failed{0};

bool ShouldFail() {
  if (failing) {
    if (freed.load() < freed_needed.load()) return true;
    failing = false;
    freed.store(-1);
    return false;
  }
  if (countdown == 0 || --countdown > 0) return false;
  return !first_only || !first_came.exchange(true);
}

void* Allocate(std::size_t size, std::size_t alignment) {
  if ((over_aligned_fail && alignment > alignof(std::max_align_t)) ||
      ShouldFail()) {
    failed.fetch_add(1);
    return nullptr;
  }
  if (size == 0) size = 1;
#if defined(LINECOUNT_WRAP_NEW)
  try {
    if (alignment <= alignof(std::max_align_t)) return __real__Znwm(size);
    return __real__ZnwmSt11align_val_t(size, std::align_val_t{alignment});
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
#else
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  return std::aligned_alloc(alignment,
                            (size + alignment - 1) / alignment * alignment);
#endif
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* const block = Allocate(size, alignment);
  if (!block) throw std::bad_alloc();
  return block;
}

void FreePlain(void* block) {
  if (!block) return;
#if defined(LINECOUNT_WRAP_NEW)
  if (freed.load(std::memory_order_relaxed) >= 0) {
    freed.fetch_add(
        static_cast<int64_t>(__sanitizer_get_allocated_size(block)));
  }
  __real__ZdlPv(block);
#else
  if (freed.load(std::memory_order_relaxed) >= 0) {
    freed.fetch_add(static_cast<int64_t>(malloc_usable_size(block)));
  }
  std::free(block);
#endif
}

void FreeAligned(void* block, std::align_val_t alignment) {
#if defined(LINECOUNT_WRAP_NEW)
  if (block) __real__ZdlPvSt11align_val_t(block, alignment);
#else
  static_cast<void>(alignment);
  std::free(block);
#endif
}

}  // namespace

void FailAllocationAfter(int64_t nth, bool first) {
  countdown = nth;
  first_only = first;
}

void ResetFirstAllocationFault() { first_came.store(false); }

int64_t AllocationsFailed() { return failed.load(); }

void FailAllocationsUntilFreed(int64_t bytes) {
  freed_needed.store(bytes);
  freed.store(0);
  failing = true;
}

void FailOverAlignedAllocations() { over_aligned_fail = true; }

void StopAllocationFaults() {
  countdown = 0;
  over_aligned_fail = false;
  if (failing) freed.store(-1);
  failing = false;
}

// Each form, stated once: replaced, or under ThreadSanitizer defined as the
// wrapper of its mangled name (the names CMakeLists.txt gives the linker).
#if defined(LINECOUNT_WRAP_NEW)
#define LINECOUNT_FORM(type, function, mangled) extern "C" type __wrap_##mangled
#else
#define LINECOUNT_FORM(type, function, mangled) type function
#endif

LINECOUNT_FORM(void*, operator new, _Znwm)(std::size_t size) {
  return AllocateOrThrow(size, 0);
}
LINECOUNT_FORM(void*, operator new[], _Znam)(std::size_t size) {
  return AllocateOrThrow(size, 0);
}
LINECOUNT_FORM(void*, operator new, _ZnwmRKSt9nothrow_t)
(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
LINECOUNT_FORM(void*, operator new[], _ZnamRKSt9nothrow_t)
(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
LINECOUNT_FORM(void*, operator new, _ZnwmSt11align_val_t)
(std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
LINECOUNT_FORM(void*, operator new[], _ZnamSt11align_val_t)
(std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
LINECOUNT_FORM(void*, operator new, _ZnwmSt11align_val_tRKSt9nothrow_t)
(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
LINECOUNT_FORM(void*, operator new[], _ZnamSt11align_val_tRKSt9nothrow_t)
(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
LINECOUNT_FORM(void, operator delete, _ZdlPv)(void* block) noexcept {
  FreePlain(block);
}
LINECOUNT_FORM(void, operator delete[], _ZdaPv)(void* block) noexcept {
  FreePlain(block);
}
LINECOUNT_FORM(void, operator delete, _ZdlPvm)
(void* block, std::size_t) noexcept { FreePlain(block); }
LINECOUNT_FORM(void, operator delete[], _ZdaPvm)
(void* block, std::size_t) noexcept { FreePlain(block); }
LINECOUNT_FORM(void, operator delete, _ZdlPvRKSt9nothrow_t)
(void* block, const std::nothrow_t&) noexcept { FreePlain(block); }
LINECOUNT_FORM(void, operator delete[], _ZdaPvRKSt9nothrow_t)
(void* block, const std::nothrow_t&) noexcept { FreePlain(block); }
LINECOUNT_FORM(void, operator delete, _ZdlPvSt11align_val_t)
(void* block, std::align_val_t alignment) noexcept {
  FreeAligned(block, alignment);
}
LINECOUNT_FORM(void, operator delete[], _ZdaPvSt11align_val_t)
(void* block, std::align_val_t alignment) noexcept {
  FreeAligned(block, alignment);
}
LINECOUNT_FORM(void, operator delete, _ZdlPvmSt11align_val_t)
(void* block, std::size_t, std::align_val_t alignment) noexcept {
  FreeAligned(block, alignment);
}
LINECOUNT_FORM(void, operator delete[], _ZdaPvmSt11align_val_t)
(void* block, std::size_t, std::align_val_t alignment) noexcept {
  FreeAligned(block, alignment);
}
LINECOUNT_FORM(void, operator delete, _ZdlPvSt11align_val_tRKSt9nothrow_t)
(void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  FreeAligned(block, alignment);
}
LINECOUNT_FORM(void, operator delete[], _ZdaPvSt11align_val_tRKSt9nothrow_t)
(void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  FreeAligned(block, alignment);
}
