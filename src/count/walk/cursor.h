// The report's cursor: its one way through the walk, on the walk's public
// side (walk.h). It visits each directory in the walk's order (order.h):
// its listing, then each kept entry in the order of that listing, an
// entered directory whole at its position, released once passed. At each
// position it waits for the listing or the count, which the walk does here
// when no worker has begun it.
//
// Each of the report's steps (a wait, a file handed on, a line of the
// report) runs through the cursor, the one place that runs a step again
// when a shortage was relieved (shortage.h): a step must do nothing that
// shows before it has the memory it needs.
#ifndef LINECOUNT_COUNT_WALK_CURSOR_H_
#define LINECOUNT_COUNT_WALK_CURSOR_H_

#include <functional>

#include "count/walk/walk.h"

// Visits dir as above, and hands each counted file of it, in order, to
// on_file with its directory and entry. Fails with kReadFailure at a file
// that cannot be read.
using CountedFileVisitor =
    std::function<void(const WalkDir& dir, const WalkEntry& entry)>;
void VisitInOrder(Walk& walk, WalkDir& dir, const CountedFileVisitor& on_file);

// Runs step, one of the report's own between visits, on the report's
// thread. Throws std::bad_alloc when memory runs short with nothing held
// ahead.
void RunReportStep(Walk& walk, const std::function<void()>& step);

#endif  // LINECOUNT_COUNT_WALK_CURSOR_H_
