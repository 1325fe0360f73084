// Reading and counting one file of the walk: an executor (executor.h).
// The rest of a big one is split with free workers (split.h).
#ifndef LINECOUNT_COUNT_WALK_FILE_COUNT_H_
#define LINECOUNT_COUNT_WALK_FILE_COUNT_H_

#include "count/walk/executor.h"
#include "count/walk/tree.h"

// Reads and counts the file of entry of dir into this thread's read buffer
// (read_buffer.h), keeping its count and size, or that it could not be
// read: a file taken on the listing's word whose status then shows no
// regular file is passed over (skipped), any other is the read failure
// (failed). In a walk with workers a big file is split through help, and
// reads that wait for the disk are noted to it. A shortage of descriptors
// is kNoDescriptor, and any other failure to open or read it (a helper's read
// among them) kFailed, the entry as it was, unless it is final here, when
// it is kept as above. Throws Stopped when the walk stops, and
// std::bad_alloc, with the entry as it was, when memory runs out.
Outcome CountFile(const TaskContext& context, ReadHelp& help,
                  const WalkDir& dir, WalkEntry& entry);

#endif  // LINECOUNT_COUNT_WALK_FILE_COUNT_H_
