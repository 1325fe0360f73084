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
    } catch (const ReliefNeeded& needed) {
      if (!relief.Relieve(needed.what)) throw;
    }
  }
}

}  // namespace

void VisitInOrder(Walk& walk, WalkDir& dir, const CountedFileVisitor& on_file) {
  // Depth first without recursion, so that depth costs no stack: the
  // folders being visited are the chain of parents from the one at hand,
  // at, back up to dir, and where each of them stands is the index of the
  // folder below it.
  WalkDir* at = &dir;
  size_t i = 0;
  RunStep(walk, [&] { AwaitListing(walk, *at); });
  for (;;) {
    if (i == at->entries.size()) {
      if (at == &dir) return;
      WalkDir& parent = *at->parent;
      i = at->index;
      ReleaseDir(walk, parent.entries[i].dir);
      at = &parent;
      ++i;
      continue;
    }
    WalkEntry& entry = at->entries[i];
    if (entry.dir) {
      at = entry.dir.get();
      i = 0;
      RunStep(walk, [&] { AwaitListing(walk, *at); });
      continue;
    }
    RunStep(walk, [&] { AwaitFile(walk, *at, i); });
    if (entry.failed) Fail(kReadFailure);
    if (!entry.skipped) RunStep(walk, [&] { on_file(*at, entry); });
    ++i;
  }
}

void RunReportStep(Walk& walk, const std::function<void()>& step) {
  RunStep(walk, step);
}
