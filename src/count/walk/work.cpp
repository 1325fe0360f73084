#include "count/walk/work.h"

#include "count/walk/file_count.h"
#include "count/walk/list_dir.h"

Outcome RunTask(WorkBoard& board, const Task& task, WalkRole role) {
  const bool ahead = board.HasWorkers();
  const TaskContext context{board.io(), board.stop_token(),
                            board.ShortageFinal(role), board.FailureFinal(role),
                            ahead};
  const bool by_report = role == WalkRole::kReport;
  Outcome outcome;
  if (task.listing) {
    {
      // The budget's hold and mark for this listing alone, let go of
      // before its work is published.
      LookAheadBudget::Listing hold(board.budget(), *task.dir, ahead,
                                    by_report);
      const LookAheadBudget::ReportListing report_lists(board.budget(),
                                                        by_report && ahead);
      outcome = ListDir(context, *task.dir, hold, by_report);
    }
    if (outcome == Outcome::kDone && ahead) board.PublishListing(*task.dir);
  } else {
    outcome =
        CountFile(context, board, *task.dir, task.dir->entries[task.index]);
  }
  if (outcome == Outcome::kDone) board.MarkDone(task);
  return outcome;
}
