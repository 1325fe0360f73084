// The read buffer of each thread of the walk, made at its first file (or
// when a worker starts), so that a thread that reads none takes no memory
// for it, and freed as a worker ends. It holds a chunk and the two bytes
// after it from any place within kReadAlignment, so that a read lands at
// the same offset within kReadAlignment as in the file.
//
// When a whole chunk's buffer cannot be had, one thread at most takes a
// small buffer that is part of the program's image, so that a run short of
// memory still reads its files, more slowly, rather than ending. Only the
// report's thread makes its buffer as it reads a file, since a worker takes
// files only once it holds a buffer, so the report's is the one that can be
// that small one.
#ifndef LINECOUNT_COUNT_WALK_READ_BUFFER_H_
#define LINECOUNT_COUNT_WALK_READ_BUFFER_H_

#include <cstddef>
#include <cstdint>

// The alignment within which a read lands at the file offset's own place:
// the system copies into a buffer so placed at full speed, and at half into
// others.
inline constexpr int64_t kReadAlignment = 64;

// This thread's read buffer, made now when it has none: a chunk's, or the
// small one. Throws std::bad_alloc when neither can be had.
char* ReadBuffer();

// The bytes a read into ReadBuffer may take (the two after a chunk and the
// alignment's room come on top).
size_t ReadBufferSize();

// Whether this thread has a read buffer, makes one of size bytes
// (std::bad_alloc when it cannot), and frees it, as a worker ends, with
// the thread's chain of folders (chain.h).
bool HasReadBuffer();
void MakeReadBuffer(size_t size);
void FreeReadBuffer();

#endif  // LINECOUNT_COUNT_WALK_READ_BUFFER_H_
