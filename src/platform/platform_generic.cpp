// What any POSIX system has where Linux has more: one descriptor table that
// the threads share, the memory allocator as the C library sets it up but
// for one pool under a limit on the address space, and listings that do
// not tell an entry's kind (d_type is no part of POSIX).
#include <sys/resource.h>

#include "platform/platform.h"
#include "platform/posix_system.h"

// The GNU C library's allocator settings, M_ARENA_MAX among them.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

bool ListedAsPlainFile(const dirent&) { return false; }

size_t StaticThreadStorageBytes() {
  // Unknown: a stack refused as too small is asked for again, larger.
  return 0;
}

void ShareAllocatorPools() {
  // Under a limit on the address space the threads share one pool, where
  // the C library lets a program say so: a pool of a thread's own can take
  // address space that it never gives back (64 MiB with the GNU C library),
  // and after the workers are stopped for want of memory the report's
  // thread could not have what the one-thread walk has. Without a limit,
  // and where the C library has no such setting, its pools are its affair.
#ifdef M_ARENA_MAX
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    mallopt(M_ARENA_MAX, 1);
  }
#endif
}

void OwnDescriptorTable() {
  // Every thread uses the process's one table.
}

bool OpenSameFile(const std::u16string&, const OpenedFile& file,
                  OpenedFile& mine) {
  // The reader's descriptor is this thread's too. Sharing it is safe: the
  // helpers read with pread, which moves no offset, and the split keeps the
  // file open until every helper has left it.
  mine = file;
  return true;
}

void CloseSameFile(const OpenedFile&, const OpenedFile&) {
  // The descriptor is the reader's, and the reader closes it.
}
