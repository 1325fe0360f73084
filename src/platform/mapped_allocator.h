// Where big arrays of the walk's listings live: an array of kMappedBytes
// and more is a mapping of its own (MapMemory), which goes back to the
// system whole, its address space too, as the array is freed; a smaller one
// comes from the heap. So memory held ahead and then given up does not stay
// with the allocator's pools.
#ifndef LINECOUNT_PLATFORM_MAPPED_ALLOCATOR_H_
#define LINECOUNT_PLATFORM_MAPPED_ALLOCATOR_H_

#include <cstddef>
#include <new>
#include <type_traits>

#include "platform/platform.h"

inline constexpr size_t kMappedBytes = 64 * 1024;

// Memory for bytes, or null when there is none.
inline void* TakeMemory(size_t bytes) {
  return bytes >= kMappedBytes ? MapMemory(bytes)
                               : ::operator new(bytes, std::nothrow);
}

// Gives back memory of TakeMemory(bytes).
inline void GiveMemory(void* memory, size_t bytes) {
  if (bytes >= kMappedBytes) {
    UnmapMemory(memory, bytes);
  } else {
    ::operator delete(memory);
  }
}

// Stateless: every one gives back what any other took, so a container
// moves its array whole (its entries, which hold atomics, cannot be moved
// one by one).
template <class T>
struct MappedAllocator {
  using value_type = T;
  using is_always_equal = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  MappedAllocator() = default;
  template <class U>
  MappedAllocator(const MappedAllocator<U>&) {}

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* const memory = TakeMemory(n * sizeof(T));
    if (!memory) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, size_t n) { GiveMemory(memory, n * sizeof(T)); }

  template <class U>
  bool operator==(const MappedAllocator<U>&) const {
    return true;
  }
  template <class U>
  bool operator!=(const MappedAllocator<U>&) const {
    return false;
  }
};

#endif  // LINECOUNT_PLATFORM_MAPPED_ALLOCATOR_H_
