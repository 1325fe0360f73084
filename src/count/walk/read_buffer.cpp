#include "count/walk/read_buffer.h"

#include <atomic>
#include <memory>
#include <new>

#include "count/walk/chain.h"
#include "platform/platform.h"

namespace {

// Read buffers are made page-aligned: the system copies into a buffer at
// the start of a page faster than into one at any other offset.
constexpr std::align_val_t kPage{4096};

// Plain pointers, freed by hand as a worker ends: a thread-local object
// with a destructor would have it registered at its first use, which the C
// library cannot survive when memory runs out.
thread_local char* read_buffer = nullptr;
thread_local size_t read_buffer_size = 0;

// The small buffer, a few KiB, taken by one thread at most.
constexpr size_t kSmallReadSize = 8 * 1024;
alignas(4096) char small_buffer[kSmallReadSize + 2 * kReadAlignment];
std::atomic<bool> small_buffer_taken{false};

}  // namespace

char* ReadBuffer() {
  if (read_buffer) return read_buffer;
  try {
    MakeReadBuffer(kReadChunkSize);
  } catch (const std::bad_alloc&) {
    if (small_buffer_taken.exchange(true)) throw;
    read_buffer = small_buffer;
    read_buffer_size = kSmallReadSize;
  }
  return read_buffer;
}

size_t ReadBufferSize() { return read_buffer_size; }

bool HasReadBuffer() { return read_buffer != nullptr; }

void MakeReadBuffer(size_t size) {
  read_buffer =
      static_cast<char*>(operator new[](size + 2 * kReadAlignment, kPage));
  read_buffer_size = size;
}

void FreeReadBuffer() {
  if (read_buffer == small_buffer) {
    small_buffer_taken.store(false);
  } else {
    operator delete[](read_buffer, kPage);
  }
  read_buffer = nullptr;
  FreeThreadChain();
}
