// The tree of listed directories that the walk holds: its types, below
// every part that uses them, and its memory. A directory keeps no path of
// its own (its parent and its name give it, PathOf, and each thread's chain
// has the one it works in, chain.h); its listing's bytes
// are held against the look-ahead's budget (budget.h) from the listing
// until the report releases it or the listing is discarded.
#ifndef LINECOUNT_COUNT_WALK_TREE_H_
#define LINECOUNT_COUNT_WALK_TREE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "count/walk/budget.h"
#include "platform/mapped_allocator.h"
#include "platform/platform.h"

struct WalkDir;

// Where a piece of work stands: a directory's listing or a file's count.
// Pending work may be taken by a worker or by the report; taken work is
// done by whoever took it, and its results are read once it is done. Who
// moves it from one state to the next is the scheduler's rule (board.h).
enum class TaskState { kPending, kTaken, kDone };

// An entry of a listed directory that the walk counts (a selected regular
// file) or enters (dir is set). Its name is one of its directory's names. A
// file's results are valid once AwaitFile has returned for it.
struct WalkEntry {
  NameRef name;
  std::unique_ptr<WalkDir> dir;
  int64_t size = 0;
  int32_t lines = 0;
  bool failed = false;       // the file could not be read
  bool skipped = false;      // it was no file to count after all
  bool unconfirmed = false;  // taken for a file on the listing's word
  // A worker's read of it failed: it is in no queue, and only the report
  // reads it, with the workers paused where a failure may be a shortage
  // (shortage.h). Written under the scheduler's mutex
  // (board.h), read by the report once it has taken it.
  bool failed_ahead = false;
  std::atomic<TaskState> state{TaskState::kPending};
};

// A listing's entries, a big one in memory that goes back to the system
// whole as it is freed.
using WalkEntries = std::vector<WalkEntry, MappedAllocator<WalkEntry>>;

// A serial that no folder made before has had.
uint64_t NextFolderSerial();

// A directory of the walk. Its entries are valid once AwaitListing has
// returned for it; they are the counted and entered ones, in the order of
// the listing.
struct WalkDir {
  // Told from every other folder of every walk, and from one made later at
  // the same address (chain.h).
  const uint64_t serial = NextFolderSerial();
  std::u16string path;  // of a root only
  bool show = false;
  bool recurse = false;
  WalkDir* parent = nullptr;  // null for a root
  uint32_t index = 0;         // among the parent's entries, or roots
  uint32_t depth = 0;         // 0 for a root
  // A folder it lies in, for going up far in few steps (order.cpp): the
  // skew-binary jumps that PlaceBelow sets, so that any folder above is
  // reached in steps of the logarithm of the depth. Null for a root, and
  // for a folder placed by hand, whose jump is its parent.
  const WalkDir* jump = nullptr;
  DirIdentity identity;
  // The names a root was given, listed by the report already: kept, so that
  // it can be listed again, alike, should the look-ahead be dropped.
  std::optional<NameBlock> names;
  // The names of its own listing, which its entries' names are.
  NameBlock listed;
  WalkEntries entries;
  std::atomic<TaskState> state{TaskState::kPending};
  size_t held_bytes = 0;  // of the entries, against the budget
  bool passed = false;    // the report has passed its listing
  // A worker's listing of it was over budget, or failed (failed_ahead): it is
  // in no queue, and only the report lists it, at its position, so that no
  // worker lists it again; one that failed, with the workers paused where a
  // failure may be a shortage (shortage.h).
  // Written under the scheduler's mutex (board.h), read under it or by the
  // report once it has taken it.
  bool for_report = false;
  bool failed_ahead = false;

  // Frees the folders held below it level by level, never recursing, so
  // that a deep tree costs no stack (tree.cpp).
  ~WalkDir();
};

// Places sub below parent, as its entry index: its parent, index, depth
// and jump.
void PlaceBelow(WalkDir& sub, WalkDir& parent, uint32_t index);

// The path of dir, with "/" between its names; into path, in the room
// path has.
std::u16string PathOf(const WalkDir& dir);
void AssignPathOf(const WalkDir& dir, std::u16string& path);

// Takes dir's entries, and those of every directory below it, off budget
// and frees them.
void DiscardListing(LookAheadBudget& budget, WalkDir& dir);

// Discards every listing below roots that the report has not passed, as
// DiscardListing does, and makes it pending again: the tree's part of the
// board's drop (board.h). Only while no worker runs.
void DiscardLookAhead(LookAheadBudget& budget,
                      std::vector<std::unique_ptr<WalkDir>>& roots);

#endif  // LINECOUNT_COUNT_WALK_TREE_H_
