#include "count/walk/cursor.h"

#include <new>

#include "count/walk/shortage.h"

namespace {

// Runs step until it has gone through, relieving each shortage it meets
// while the workers hold what it lacks; a shortage that is final goes
// on out.
template <typename Step>
void RunStep(Walk& walk, const Step& step) {
  ShortageRelief relief(walk);
  for (;;) {
    try {
      step();
      return;
    } catch (const std::bad_alloc&) {
      if (!relief.Relieve(Shortage::kMemory)) throw;
    } catch (const ReportShort& shortage) {
      if (!relief.Relieve(shortage.what)) throw;
    }
  }
}

}  // namespace

void VisitInOrder(Walk& walk, WalkDir& dir, const CountedFileVisitor& on_file) {
  RunStep(walk, [&] { AwaitListing(walk, dir); });
  for (size_t i = 0; i < dir.entries.size(); ++i) {
    WalkEntry& entry = dir.entries[i];
    if (entry.dir) {
      VisitInOrder(walk, *entry.dir, on_file);
      ReleaseDir(walk, entry.dir);
      continue;
    }
    RunStep(walk, [&] { AwaitFile(walk, dir, i); });
    if (entry.skipped) continue;
    if (entry.failed) Fail(kReadFailure);
    RunStep(walk, [&] { on_file(dir, entry); });
  }
}

void RunReportStep(Walk& walk, const std::function<void()>& step) {
  RunStep(walk, step);
}
