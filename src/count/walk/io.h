// The one table of calls through which the walk reaches the file system,
// reads the clock and counts a chunk, and tells who runs it and where it
// stands. The program's table holds the platform's own calls and does
// nothing with the rest, so that each call costs one indirect call. Tests
// set a table of their own, to refuse a descriptor or memory to one thread
// on demand, make reads slow, hold a thread at a named point, and see who
// does the work; a benchmark sets one that does not count.
//
// The table is set before a walk starts (SetWalkIo) and read once by
// StartWalk: every thread of a walk then uses the walk's copy of the
// pointer, which stays as it was for the walk's life.
#ifndef LINECOUNT_COUNT_WALK_IO_H_
#define LINECOUNT_COUNT_WALK_IO_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "count/line_counter.h"
#include "platform/platform.h"

struct Walk;

// Which of the walk's threads runs a call.
enum class WalkRole { kReport, kWorker, kReserve };

// The points of the walk that it names to the table as it passes them.
enum class WalkPoint {
  // The walk has started, on the report's thread, its workers not yet.
  kWalkStarts,
  // The walk is being stopped, on the report's thread.
  kWalkStops,
  // The report has passed a place: a listing, or a file.
  kListingPassed,
  kFilePassed,
  // The report has released a directory: its bytes are off the budget,
  // and idle workers are woken if that took the look-ahead below its low
  // mark; no mutex is held.
  kDirReleased,
  // A task is done: done is stored, and what the report awaits is not yet
  // looked at.
  kTaskDone,
  // The report has stored what it awaits and holds the mutex; the task's
  // state is not yet looked at.
  kAwaitStored,
  // The report is about to wait for a task that is not done; no mutex is
  // held.
  kReportWaits,
  // The report, short of descriptors, holds the workers back and waits for
  // them to close theirs; the mutex is held.
  kReportAwaitsDescriptors,
};

struct WalkIo {
  // ListDirectoryInto, PathStatusOf, LoadFileBytes (the open, the reads and
  // the close of one file), ReadFileAt, OpenSameFile and CloseSameFile.
  ListingEnd (*list)(const std::u16string& dir, NameBlock& names,
                     const std::function<bool(size_t bytes)>& may_go_on);
  PathStatus (*status)(const std::u16string& path);
  int64_t (*load)(const std::u16string& path, char* buffer, size_t buffer_size,
                  const ChunkConsumer& consume);
  size_t (*read_at)(const OpenedFile& file, int64_t offset, char* buffer,
                    size_t size);
  bool (*open_same)(const std::u16string& path, const OpenedFile& file,
                    OpenedFile& mine);
  void (*close_same)(const OpenedFile& mine, const OpenedFile& file);
  // The steady clock, in nanoseconds.
  int64_t (*now)();
  // TallyBytes.
  void (*tally)(LineTally& tally, std::string_view chunk);
  // Called on each thread of a walk as it starts: the report's thread in
  // StartWalk (number 0), each worker and reserve worker with its number
  // among those of its role, from 0.
  void (*thread_starts)(WalkRole role, int number);
  // Called as walk passes point.
  void (*pass)(const Walk& walk, WalkPoint point);
};

// The platform's calls, the steady clock, TallyBytes, and nothing for the
// rest.
const WalkIo& PlatformWalkIo();

// Makes io the table of the walks started from now on; the platform's
// until then. io must outlive them. Only while no walk starts.
void SetWalkIo(const WalkIo& io);

// The table that the next walk takes.
const WalkIo& CurrentWalkIo();

#endif  // LINECOUNT_COUNT_WALK_IO_H_
