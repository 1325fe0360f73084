// Listing one directory of the walk into its entries: an executor
// (executor.h).
#ifndef LINECOUNT_COUNT_WALK_LIST_DIR_H_
#define LINECOUNT_COUNT_WALK_LIST_DIR_H_

#include "count/walk/budget.h"
#include "count/walk/executor.h"
#include "count/walk/tree.h"

// Lists dir into its entries, which hold its counted and entered names
// (listing.h), with the bytes they take held against the budget through
// hold, the budget's hold for this one listing, as it reads. Unless
// by_report, it stops where the budget refuses it, or when the walk
// stops: kOverBudget, nothing kept. A shortage of descriptors is kNoDescriptor,
// and any other failure of the listing or of a status it asks is kFailed,
// nothing kept, unless it is final here (context.failure_final): then the
// listing is what the one-thread walk makes of it, empty or the names read
// until it failed, each status as it came. Throws std::bad_alloc, with
// nothing held or kept, when memory runs out.
Outcome ListDir(const TaskContext& context, WalkDir& dir,
                LookAheadBudget::Listing& hold, bool by_report);

#endif  // LINECOUNT_COUNT_WALK_LIST_DIR_H_
