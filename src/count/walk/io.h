// The walk's seam: the table of calls through which one walk reaches the
// file system, reads the clock and counts a chunk, and tells who runs it
// and where it stands. Each walk is given its table in its options
// (WalkOptions::io); the program's walks take the platform's, which holds
// the platform's own calls and does nothing with the notes, so that each
// call costs one indirect call. Tests give theirs, to refuse a descriptor
// or memory to one thread on demand, make reads slow, hold a thread at a
// named point, and see who does the work; a benchmark gives one that does
// not count. A walk's threads use its table for its whole life.
#ifndef LINECOUNT_COUNT_WALK_IO_H_
#define LINECOUNT_COUNT_WALK_IO_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "count/line_counter.h"
#include "platform/platform.h"

// Which of the walk's threads runs a call: the report's, a worker, or a
// reserve worker (pool.h).
enum class WalkRole { kReport, kWorker, kReserve };

// The points of the walk that it names to the table as it passes them.
enum class WalkPoint {
  // The walk has started, on the report's thread, its workers not yet.
  kWalkStarts,
  // The walk is being stopped, on the report's thread.
  kWalkStops,
  // The report has passed a position of the walk: a listing, or a file.
  kListingPassed,
  kFilePassed,
  // The report has released a directory: its bytes are off the budget,
  // and idle workers are woken if that took the look-ahead below its wake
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
  // The report, short of descriptors, pauses the workers and waits for
  // them to close theirs; the mutex is held.
  kReportAwaitsDescriptors,
  // A big file's reader ends its split: the offer is not yet closed, nor
  // its helpers waited for; no mutex is held.
  kSplitEnds,
  // A worker or reserve that takes no work again, having given back all it
  // held, is about to park until a joined stop lets it end (for good,
  // after a parked stop); on its own thread, no mutex held.
  kWorkerParks,
};

// What the scheduler's state is at one moment, as counts (board.h).
struct WalkSnapshot {
  bool whole = false;  // the counts under the mutex were had
  // Under the mutex.
  size_t listings_pending = 0;
  size_t files_pending = 0;
  int busy = 0;     // workers doing work
  int idle = 0;     // workers waiting for work
  int running = 0;  // workers started and not parked
  bool paused = false;
  size_t splits_offered = 0;
  // Without it.
  int workers = 0;  // the walk's workers: 0 for the one-thread walk
  bool stop = false;
  int64_t held_bytes = 0;  // of the look-ahead's budget
  size_t budget_bytes = 0;
  int64_t wake_mark = 0;
  // What the report awaits: nothing it sleeps on (-1), or the state of
  // that task.
  int awaited = -1;
};

// How a table's notes look at the walk that passes a point.
class WalkProbe {
 public:
  // The snapshot, waiting for the mutex; with try_only, not waiting for
  // it: the counts under it are then left out (whole is false) when it is
  // held.
  virtual WalkSnapshot Snapshot(bool try_only) const = 0;
  // Whether the report has stored a task it awaits. Needs no mutex.
  virtual bool ReportAwaits() const = 0;

 protected:
  ~WalkProbe() = default;
};

struct WalkIo {
  // The file system, as ListDirectoryInto, PathStatusOf, LoadFileBytes
  // (the open, the reads and the close of one file), ReadFileAt,
  // OpenSameFile and CloseSameFile: each gives and throws what that call
  // does when it cannot (platform.h). list: kNoDescriptor when no
  // descriptor is free, kCutShort when may_go_on said no, std::bad_alloc
  // when memory runs out. status: kind kOther when there is no status. load:
  // DescriptorShortage when no descriptor is free, RunFailure when the file
  // cannot be opened or read. read_at: RunFailure. open_same: false, mine
  // holding nothing, when the file at path is no longer file or no
  // descriptor is free.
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
  // The clock: the steady clock, in nanoseconds. Never fails.
  int64_t (*now)();
  // The counter: TallyBytes. Never fails.
  void (*tally)(LineTally& tally, std::string_view chunk);
  // The notes, which never fail. thread_starts is called on each thread of
  // a walk as it starts: the report's thread in StartWalk (number 0), each
  // worker and reserve worker with its number among those of its role,
  // from 0. pass is called as the walk, seen through probe, passes point.
  void (*thread_starts)(WalkRole role, int number);
  void (*pass)(const WalkProbe& probe, WalkPoint point);
  // Folders held for the calls relative to them, as HoldFolder,
  // LetGoOfFolder, ListHeldFolder, PathStatusInFolder and LoadFileInFolder:
  // each gives and throws what its call on the whole path does (above), and
  // hold gives false when the folder cannot be held. A table without hold
  // (null) holds none: the walk takes whole paths.
  bool (*hold)(const HeldFolder& from, const std::u16string& path,
               size_t from_length, HeldFolder& folder) = nullptr;
  void (*let_go)(HeldFolder& folder) = nullptr;
  ListingEnd (*list_held)(
      const HeldFolder& folder, const std::u16string& dir, NameBlock& names,
      const std::function<bool(size_t bytes)>& may_go_on) = nullptr;
  PathStatus (*status_in)(const HeldFolder& folder, const std::u16string& path,
                          size_t name_at) = nullptr;
  int64_t (*load_in)(const HeldFolder& folder, const std::u16string& path,
                     size_t name_at, char* buffer, size_t buffer_size,
                     const ChunkConsumer& consume) = nullptr;
};

// The platform's calls, the steady clock, TallyBytes, and no notes.
const WalkIo& PlatformWalkIo();

#endif  // LINECOUNT_COUNT_WALK_IO_H_
