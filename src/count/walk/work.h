// Doing one task that this thread has taken (claim.h), and handing on what
// it made: a listing's directories and files to the queues, and the task
// marked done, with the report woken if it waits for exactly this task
// (the handshake of shared.h). A task that is not done is left as it was
// found, for its taker to give back.
#ifndef LINECOUNT_COUNT_WALK_WORK_H_
#define LINECOUNT_COUNT_WALK_WORK_H_

#include "count/walk/shared.h"

Outcome RunTask(Walk& walk, const Task& task, bool by_report)
    EXCLUDES(walk.mutex);

#endif  // LINECOUNT_COUNT_WALK_WORK_H_
