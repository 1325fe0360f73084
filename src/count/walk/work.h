// Doing one task that a thread of role has taken from the board, and
// telling the board what came of it: a listing done is published (its
// directories and files queued) and a task done is marked done (the
// handshake of board.h). A task that is not done is left as it was found,
// its outcome returned, for its taker to give back or do again. What the
// task runs with is the board's word (WorkBoard::ContextFor).
#ifndef LINECOUNT_COUNT_WALK_WORK_H_
#define LINECOUNT_COUNT_WALK_WORK_H_

#include "count/walk/board.h"

// Does task through its executor (list_dir.h, file_count.h), timing its
// first read in first_reads, the thread's own, a file's read asking help
// of the scheduler (the board, or what the report puts before it). Throws
// what the executor throws (Stopped, std::bad_alloc), and std::bad_alloc
// when a listing cannot be published, the task then not done.
Outcome RunTask(WorkBoard& board, const Task& task, WalkRole role,
                SlowFirstReads& first_reads, ReadHelp& help);

#endif  // LINECOUNT_COUNT_WALK_WORK_H_
