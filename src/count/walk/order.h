// The walk's order, defined once. The report prints in this order, and the
// scheduler hands out work in it; both rely on this contract:
//
//   The walk visits its roots in the order given. Visiting a directory
//   means its listing, then each of its kept entries in the order of that
//   listing; an entered directory is visited whole at its place among them
//   before the next entry. EarlierInWalk(a, b) is true exactly when place a
//   is visited before place b.
//
// VisitInOrder is that visit, and the report's only way through the walk.
// The scheduler's queues give the earliest pending work by EarlierInWalk,
// so when the report waits at a place, everything before it is done or
// being done, and pending work that the report needs is first in its queue.
#ifndef LINECOUNT_COUNT_WALK_ORDER_H_
#define LINECOUNT_COUNT_WALK_ORDER_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "count/walk/walk.h"

// A place in the walk: entry index of parent, at depth; for a root, root
// index at depth 0 with no parent. A directory's place comes before the
// places of everything in it.
struct Place {
  const WalkDir* parent;
  uint32_t index;
  uint32_t depth;
};

// The place of dir's listing: where dir is among its parent's entries.
Place PlaceOfListing(const WalkDir& dir);

// The place of entry index of dir.
Place PlaceOfEntry(const WalkDir& dir, size_t index);

// Whether a is visited before b. Neither comes before itself.
bool EarlierInWalk(Place a, Place b);

// Visits dir as the contract says, waiting for each listing and count at
// its place, and hands each counted file of it, in order, to on_file with
// its directory and entry. Each entered directory is released once passed.
// Fails with kReadFailure at a file that cannot be read. on_file is run
// again when it cannot get memory and the look-ahead could be freed: it
// must do nothing that shows before it has the memory it needs.
using CountedFileVisitor =
    std::function<void(const WalkDir& dir, const WalkEntry& entry)>;
void VisitInOrder(Walk& walk, WalkDir& dir, const CountedFileVisitor& on_file);

#endif  // LINECOUNT_COUNT_WALK_ORDER_H_
