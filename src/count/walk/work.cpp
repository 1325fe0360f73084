/*
 * Runs one task on the calling thread, a directory through ListDir under the budget's guards or a
 * file through CountFile; only kDone reaches the board.
 */
#include "count/walk/work.h"

#include "count/walk/file_count.h"
#include "count/walk/list_dir.h"

Outcome RunTask(WorkBoard& board, const Task& task, WalkRole role,
                SlowFirstReads& first_reads, ReadHelp& help) {
  const TaskContext context = board.ContextFor(role, first_reads);
  const bool by_report = role == WalkRole::kReport;
  Outcome outcome;
  if (task.listing) {
    {
      // The budget's hold and mark for this listing alone, let go of
      // before its work is published.
      LookAheadBudget::Listing hold(board.budget(), *task.dir,
                                    context.has_workers, by_report);
      // Declared after hold, so it ends first; its flag is false for a worker's listing.
      const LookAheadBudget::ReportListing report_lists(
          board.budget(), by_report && context.has_workers);
      outcome = ListDir(context, *task.dir, hold, by_report);
    }
    if (outcome == Outcome::kDone && context.has_workers) {
      board.PublishListing(*task.dir);
    }
  } else {
    outcome =
        CountFile(context, help, *task.dir, task.dir->entries[task.index]);
  }
  // Comes after PublishListing, so that a throw there leaves the task unmarked. Once it is marked,
  // the report may pass and release the directory, so task is not used again.
  if (outcome == Outcome::kDone) board.MarkDone(task);
  return outcome;
}
