// What any POSIX system has where Linux has more: one descriptor table that
// the threads share, the memory allocator as the C library sets it up, and
// listings that do not tell an entry's kind (d_type is no part of POSIX).
#include "platform/platform.h"
#include "platform/posix_system.h"

bool ListedAsPlainFile(const dirent&) { return false; }

size_t StaticThreadStorageBytes() {
  // Unknown: a stack refused as too small is asked for again, larger.
  return 0;
}

void ShareAllocatorPools() {
  // The allocator's pools are the C library's affair.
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
