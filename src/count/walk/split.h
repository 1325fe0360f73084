// A big file's split: past its first chunks, the rest of a file is read and
// counted in chunks by its reader and by free workers at once, since reads
// of one file at different offsets go on side by side and many threads
// read and count faster than one.
//
// - The offer: a reader that has read kChunksBeforeSplit full chunks, in a
//   walk with workers, offers the rest to them through the scheduler
//   (ReadHelp, executor.h), which wakes every idle one.
// - The chunks: the split begins two bytes before the end of what the
//   reader has tallied, at the first index whose tests need a byte not yet
//   read; the reader's tally gives up the two bytes it holds. Chunk k
//   begins k chunks on from there and is read together with the two bytes
//   after it, and whoever takes it counts the indices that begin in it, so
//   that every index is counted once, by whichever thread read its chunk,
//   and the hits add up in any order to those of the bytes in order. A
//   chunk read short holds the end of the file: its last index has the
//   closing zero two places on, and it ends the split. Chunks taken past
//   the end hold no byte and add nothing.
// - The help: a free worker that the scheduler gives the first open offer
//   takes chunks until the split ends, reading through a handle of its own
//   that is the very file the reader reads (OpenSameFile), and leaves. A
//   helper that cannot have the file closes the offer: it has changed, or
//   there is no descriptor to spare, and the next helper would fare no
//   better.
// - The wait: the reader returns only once no helper holds the split any
//   longer, whatever ended it (the file's end, a failed read, the walk's
//   stop), since the split lives on the reader's stack.
#ifndef LINECOUNT_COUNT_WALK_SPLIT_H_
#define LINECOUNT_COUNT_WALK_SPLIT_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "count/line_counter.h"
#include "count/walk/executor.h"
#include "platform/platform.h"

// A file of more chunks than this is split when the walk has workers and
// its reader reads whole chunks (SplitsNow): not through a reserve's buffer
// or the small one (read_buffer.h).
inline constexpr uint32_t kChunksBeforeSplit = 4;

// The rest of a big file being split. Its progress is atomics that its
// reader and its helpers share, each taking the next chunk and adding its
// hits; the rest is set by the reader before the offer and only read.
struct Split {
  const std::u16string* path = nullptr;  // of the file, for its helpers
  OpenedFile file;                       // the reader's handle
  int64_t base = 0;                      // where chunk 0 begins
  std::atomic<uint64_t> next{0};         // the next chunk to take
  std::atomic<bool> ended{false};        // a chunk held the end of the file
  std::atomic<uint32_t> hits{0};         // of the chunks counted
  std::atomic<bool> failed{false};       // a read failed
};

// Whether a reader that has just read its chunks-th chunk, of chunk_size
// bytes, splits the rest of the file now, in a walk with workers or not
// (has_workers).
bool SplitsNow(bool has_workers, uint32_t chunks, size_t chunk_size);

// A read of a split that failed in a helper, not in its reader: the
// reader's answer is not its own (TaskContext::failure_final).
struct HelperFailure : RunFailure {
  HelperFailure() : RunFailure(kReadFailure) {}
};

// Counts the rest of the file at path, whose reader has tallied its first
// tallied bytes into tally through file, with the workers that join
// through help: adds the rest's hits to tally, which then holds no byte, so
// that FinishTally gives the file's count. Fails with kReadFailure when the
// reader's read failed, with HelperFailure when a helper's did, and throws
// Stopped when the walk stopped meanwhile.
void CountRestSplit(const TaskContext& context, ReadHelp& help,
                    const std::u16string& path, const OpenedFile& file,
                    int64_t tallied, LineTally& tally);

// Helps split, given to this thread by the scheduler, with a whole chunk's
// read buffer: counts chunks of it through io until it ends, the walk
// stops (stop) or a read fails (which fails the split). True when its
// offer is to be closed: the split has ended, or the file could not be
// had here (another file at the path, no descriptor or no memory to open
// it), as it would not be for the next helper either.
bool HelpSplit(const WalkIo& io, StopToken stop, Split& split);

#endif  // LINECOUNT_COUNT_WALK_SPLIT_H_
