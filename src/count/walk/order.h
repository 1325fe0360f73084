// The walk's order, defined once. The report prints in this order, and the
// scheduler hands out work in it; both rely on this contract:
//
//   The walk visits its roots in the order given. Visiting a directory
//   means its listing, then each of its kept entries in the order of that
//   listing; an entered directory is visited whole at its position among them
//   before the next entry. EarlierInWalk(a, b) is true exactly when position a
//   is visited before position b.
//
// This file is the order alone, with nothing of who does the work: the
// report's cursor (cursor.h) visits in it, and the queues (queue.h) give
// the earliest pending work by it, so when the report waits at a position,
// everything before it is done or being done, and pending work that the
// report needs is first in its queue.
#ifndef LINECOUNT_COUNT_WALK_ORDER_H_
#define LINECOUNT_COUNT_WALK_ORDER_H_

#include <cstddef>
#include <cstdint>

#include "count/walk/tree.h"

// A position in the walk: entry index of parent, at depth; for a root, root
// index at depth 0 with no parent. A directory's position comes before the
// positions of everything in it.
struct Position {
  const WalkDir* parent;
  uint32_t index;
  uint32_t depth;
};

// The position of dir's listing: where dir is among its parent's entries.
Position PositionOfListing(const WalkDir& dir);

// The position of entry index of dir.
Position PositionOfEntry(const WalkDir& dir, size_t index);

// Whether a is visited before b. Neither comes before itself.
bool EarlierInWalk(Position a, Position b);

#endif  // LINECOUNT_COUNT_WALK_ORDER_H_
