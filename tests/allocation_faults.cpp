#include "allocation_faults.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Plain values, so that no thread needs a destructor registered for them,
// which itself would allocate.
thread_local int64_t countdown = 0;  // allocations until one fails; 0: none
thread_local bool failing = false;   // until enough has been freed

// Bytes freed through the plain forms since a thread began failing, or -1
// while none is: shared, since any thread's free ends the failure.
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
  return true;
}

void* Allocate(std::size_t size, std::size_t alignment) {
  if (ShouldFail()) {
    failed.fetch_add(1);
    return nullptr;
  }
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  return std::aligned_alloc(alignment,
                            (size + alignment - 1) / alignment * alignment);
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* const block = Allocate(size, alignment);
  if (!block) throw std::bad_alloc();
  return block;
}

void FreePlain(void* block) {
  if (!block) return;
  if (freed.load(std::memory_order_relaxed) >= 0) {
    freed.fetch_add(static_cast<int64_t>(malloc_usable_size(block)));
  }
  std::free(block);
}

}  // namespace

void FailAllocationAfter(int64_t nth) { countdown = nth; }

int64_t AllocationsFailed() { return failed.load(); }

void FailAllocationsUntilFreed(int64_t bytes) {
  freed_needed.store(bytes);
  freed.store(0);
  failing = true;
}

void StopAllocationFaults() {
  countdown = 0;
  if (failing) freed.store(-1);
  failing = false;
}

void* operator new(std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* block) noexcept { FreePlain(block); }
void operator delete[](void* block) noexcept { FreePlain(block); }
void operator delete(void* block, std::size_t) noexcept { FreePlain(block); }
void operator delete[](void* block, std::size_t) noexcept { FreePlain(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
  FreePlain(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  FreePlain(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete(void* block, std::align_val_t,
                     const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t,
                       const std::nothrow_t&) noexcept {
  std::free(block);
}
