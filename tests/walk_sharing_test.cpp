// Whether the walk's work is shared as it should be, seen through the
// walk's seam by counting tasks, never by timing them: workers do most of
// the work of a tree of many folders, free workers help with a big file,
// reserve workers start when reads are slow and only then, and the budget
// holds the look-ahead back.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "count/dir_counter.h"
#include "count/line_counter.h"
#include "count/walk/board.h"
#include "count/walk/budget.h"
#include "count/walk/pool.h"
#include "count/walk/slow_reads.h"
#include "count/walk/split.h"
#include "count/walk/tree.h"
#include "test_support.h"
#include "walk_seam.h"

namespace {

// Many small folders, a few of them with a file, and folders of files.
void MakeTree(const fs::path& root) {
  MakeManyFolders(root / "Source", 300, 5);
  MakeManyFiles(root / "Source", 10, 20);
}

const std::vector<WalkRoot> kSource = {{u"Source", true, true, {}}};

class WalkSharing : public testing::Test {
 protected:
  TempDir root;
  ScopedCurrentDir inside{root.path};
};

TEST_F(WalkSharing, WorkersDoMostOfTheTasksOfManyFolders) {
  // The report waits for the workers to be ahead of it each time it would
  // wait: workers that never take work leave it waiting.
  MakeTree(root.path);
  SeamPlan plan;
  plan.hold.report_yields_to_workers = true;
  const SeamCounts counts = ExpectAsAlone(kSource, Workers(4), plan);
  EXPECT_GT(counts.tasks(WalkRole::kWorker), counts.tasks(WalkRole::kReport));
  EXPECT_EQ(4, counts.started[kWorker]);
}

TEST_F(WalkSharing, WorkersStartOnlyOnceTheWalkHasWorkToShare) {
  // A walk of a few files is done sooner by the report alone than with
  // threads started for it: its workers start, all of them, only once the
  // walk has found kWorkToShare tasks (the root and its files here), or a
  // folder below a root, at the report's next wait; or with the walk, when
  // asked to (the tests').
  const struct {
    const char* name;
    int files;
    int started;
    bool at_once = false;
    int folders = 0;
  } kCases[] = {
      {"an empty folder", 0, 0},
      {"a few files", 5, 0},
      {"a task short of work to share", kWorkToShare - 2, 0},
      {"work to share", kWorkToShare - 1, 4},
      {"a folder", 0, 4, false, 1},
      {"an empty folder, the workers at once", 0, 4, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("Source");
    fs::create_directories("Source");
    for (int k = 0; k < c.files; ++k) {
      WriteBytes(fs::path("Source") / (Numbered("f", k) + ".c"),
                 ContentOf(2, 10));
    }
    for (int k = 0; k < c.folders; ++k) {
      fs::create_directories(fs::path("Source") / Numbered("d", k));
    }
    WalkOptions options = Workers(4);
    options.workers_at_once = c.at_once;
    EXPECT_EQ(c.started,
              ExpectAsAlone(kSource, options, SeamPlan{}).started[kWorker]);
  }
}

TEST_F(WalkSharing, ABigFileStartsTheWorkersToHelpCountIt) {
  // A folder of one big file is two tasks, far from work enough to share,
  // but a file of more chunks than its reader reads before a split is: the
  // report, reading it, starts the workers, and a helper counts a chunk.
  // Its reader waits for that chunk: a split that starts no worker leaves
  // it waiting.
  const std::string big = ContentOf(9000, 12 * kReadChunkSize + 5);
  WriteBytes("Big/big.c", big);
  const std::vector<WalkRoot> roots = {{u"Big", true, false, {}}};
  WalkOptions options = Workers(4);
  options.workers_at_once = false;
  SeamPlan plan;
  plan.hold.reader_waits_for_a_helper = true;
  const SeamCounts counts = ExpectAsAlone(roots, options, plan);
  EXPECT_EQ(4, counts.started[kWorker]);
  EXPECT_GE(counts.helper_chunks, 1);
}

TEST_F(WalkSharing, FreeWorkersHelpCountABigFile) {
  // Its reader waits for a helper's first chunk: a split that no free
  // worker joins leaves it waiting. The report lets the workers rest at
  // each position, so that the split is offered to workers that all wait
  // for work: only the offer's wake brings one to it. A file split just
  // after the whole chunks its reader reads first is split too.
  for (const size_t chunks : {size_t{12}, size_t{kChunksBeforeSplit}}) {
    SCOPED_TRACE(chunks);
    const std::string big = ContentOf(9000, chunks * kReadChunkSize + 5);
    WriteBytes("Big/big.c", big);
    const std::vector<WalkRoot> roots = {{u"Big", true, false, {}}};
    SeamPlan plan;
    plan.hold.reader_waits_for_a_helper = true;
    plan.hold.report_waits_for_the_budget_wake = true;
    const SeamCounts counts = ExpectAsAlone(roots, Workers(4), plan);
    EXPECT_GE(counts.helper_chunks, 1);
    EXPECT_EQ(0, counts.helper_handles_open) << "a helper kept its handle";
  }
}

TEST_F(WalkSharing, ReserveWorkersStartWhenReadsAreSlowAndNotOtherwise) {
  // Workers' reads are held until the report has waited, so the report
  // waits often; reads are slow on the seam's clock, or take no time. The
  // report's first wait comes once a worker has read three files, slow
  // ones in a row on one thread when reads are slow, which is when reads
  // count as waiting for the disk. A first read of just the slow mark
  // (kSlowFirstRead) is slow: on one worker, whose reads alone move the clock
  // then, each of its first three takes exactly that.
  MakeTree(root.path);
  const struct {
    const char* name;
    int64_t read_nanoseconds;
    int workers;
    int reserves;
  } kCases[] = {{"slow", 1'000'000, 2, 4},
                {"at the bound", kSlowFirstRead, 1, 4},
                {"fast", 0, 2, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SeamPlan plan;
    plan.fault.read_nanoseconds = c.read_nanoseconds;
    plan.hold.reads_wait_for_the_report = true;
    plan.hold.report_first_wait_after_worker_files = 3;
    EXPECT_EQ(
        c.reserves,
        ExpectAsAlone(kSource, Workers(c.workers, 4), plan).started[kReserve]);
  }
}

TEST_F(WalkSharing, ReserveWorkersReadWhileReadsAreSlow) {
  // As above with slow reads; then the workers' reads are held until a
  // reserve has read a file, so the files left are the reserves' to take:
  // reserves that leave without reading, or never take a file while reads
  // are slow, read none.
  MakeTree(root.path);
  SeamPlan plan;
  plan.fault.read_nanoseconds = 1'000'000;
  plan.hold.reads_wait_for_the_report = true;
  plan.hold.report_first_wait_after_worker_files = 3;
  plan.hold.worker_reads_wait_for_a_reserve = true;
  const SeamCounts counts = ExpectAsAlone(kSource, Workers(2, 4), plan);
  EXPECT_EQ(4, counts.started[kReserve]);
  EXPECT_GE(counts.files[kReserve], 1) << "no reserve read a file";
}

TEST_F(WalkSharing, SmallBudgetHoldsTheLookAheadBack) {
  // Listings of a few hundred bytes to a few KiB: a budget of 16 KiB lets
  // the workers list only some folders ahead of the report.
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      const fs::path folder =
          root.path / "Source" / Numbered("d", i) / Numbered("e", j);
      WriteBytes(folder / "a.c", ContentOf(2, 10));
      WriteBytes(folder / "b.c", ContentOf(3, 10));
    }
  }
  WalkOptions options = Workers(4);
  options.look_ahead_bytes = 16384;
  // The report lets the workers rest before each position it passes, so
  // that they list as far ahead as the budget lets them every time.
  SeamPlan plan;
  plan.hold.report_waits_for_the_budget_wake = true;
  const SeamCounts counts = ExpectAsAlone(kSource, options, plan);
  // Of the 111 listings, all of which workers free of the budget list
  // before the report has passed one (some 15 to 17 with it).
  EXPECT_LE(counts.most_listings_ahead, 40);
  EXPECT_GE(counts.listings[kWorker], 1);
}

TEST_F(WalkSharing, ReleasesBelowTheBudgetsLowMarkWakeTheWorkers) {
  // 30 folders of four files with long names, some 700 bytes of listing
  // each, side by side in Source, whose own listing holds less than the
  // wake mark of a budget of 16 KiB. One worker, so that the folders it
  // lists ahead are the next ones in the walk's order, none over budget
  // for another's: once it rests past the budget, the report releases those
  // folders one by one and takes the held bytes below the wake mark before
  // it comes to a folder not listed, with many still pending. After that
  // release the report waits until the worker has begun a listing: a
  // worker that the release does not wake leaves it waiting until the
  // watchdog ends the test.
  const std::string long_name(40, 'n');
  for (int i = 0; i < 30; ++i) {
    for (int k = 0; k < 4; ++k) {
      WriteBytes(root.path / "Source" / Numbered("e", i) /
                     (Numbered(long_name, k) + ".c"),
                 ContentOf(1 + k, 10));
    }
  }
  WalkOptions options = Workers(1);
  options.look_ahead_bytes = 16384;
  SeamPlan plan;
  plan.hold.report_waits_for_the_budget_wake = true;
  EXPECT_GE(ExpectAsAlone(kSource, options, plan).releases_below_wake_mark, 1);
}

TEST_F(WalkSharing, AListingOverTheBoundIsTheReportsAlone) {
  // One folder of 2,000 files with long names, some 200 KiB of listing,
  // under a budget of 4 KiB and a bound of 32 KiB on what may be held. The
  // report rests the workers before each place it passes, so a worker lists
  // the folder, past the budget, and is stopped at the bound. The folder is
  // then the report's to list: a worker that took it again would be
  // stopped again, over and over, until the seam ends the run; a report
  // that did not list it would wait until the watchdog does.
  const std::string long_name(40, 'n');
  for (int k = 0; k < 2000; ++k) {
    WriteBytes(root.path / "Source" / "big" / (Numbered(long_name, k) + ".c"),
               "");
  }
  WalkOptions options = Workers(4);
  options.look_ahead_bytes = 4096;
  options.most_held_bytes = 32768;
  SeamPlan plan;
  plan.hold.report_waits_for_the_budget_wake = true;
  const SeamCounts counts = ExpectAsAlone(kSource, options, plan);
  EXPECT_EQ(1, counts.called_off[kWorker]);
  EXPECT_EQ(0, counts.listings[kWorker] + counts.listings[kReport] - 2);
  EXPECT_GE(counts.listings[kReport], 1);  // the folder, and Source maybe
}

TEST_F(WalkSharing, NoListingRunsPastTheBudgetWhileTheReportLists) {
  // The report lists the first root, of one file, itself, while the one
  // worker lists the second, 2,000 long names, past the budget of 4 KiB
  // and far within the bound: the worker is stopped, as the two listings
  // would be held at once, and the report lists the second root too.
  const std::string long_name(40, 'n');
  WriteBytes(root.path / "Small" / "a.c", ContentOf(2, 10));
  for (int k = 0; k < 2000; ++k) {
    WriteBytes(root.path / "Big" / (Numbered(long_name, k) + ".c"), "");
  }
  const std::vector<WalkRoot> roots = {{u"Small", true, true, {}},
                                       {u"Big", true, true, {}}};
  WalkOptions options = Workers(1);
  options.look_ahead_bytes = 4096;
  options.most_held_bytes = 64 << 20;
  SeamPlan plan;
  plan.hold.worker_lists_while_the_report_does = true;
  const SeamCounts counts = ExpectAsAlone(roots, options, plan);
  EXPECT_EQ(1, counts.called_off[kWorker]);
  EXPECT_EQ(2, counts.listings[kReport]);
}

// What the last walk through CountedStop held when it stopped, once every
// running worker had come to wait for work: the workers running, and the
// tasks taken and not finished (none: every worker that waits has finished
// its batch, so the room kept for tasks taken is the queues' own again).
std::atomic<int> running_at_stop{0};
std::atomic<size_t> out_at_stop{0};

// The seam's hooks, but for the walk's stop, which first waits, under the
// seam's watchdog, until every running worker waits for work. Made at its
// first use, after the seam's own.
const WalkHooks* CountedStop() {
  static const WalkHooks hooks = [] {
    WalkHooks counted = SeamHooks();
    counted.walk_stops = [](const WalkProbe& walk) {
      WalkSnapshot seen = walk.Snapshot(false);
      while (seen.idle < seen.running) {
        std::this_thread::yield();
        seen = walk.Snapshot(false);
      }
      running_at_stop.store(seen.running);
      out_at_stop.store(seen.listings_out + seen.files_out);
      SeamHooks().walk_stops(walk);
    };
    return counted;
  }();
  return &hooks;
}

TEST_F(WalkSharing, AtTheStopEveryWorkerWaitsInThePoolWithNothingTaken) {
  // Two workers more than may have a whole read buffer: they make none,
  // and stay in the pool to list folders until the walk stops. Every task
  // that a worker took is finished by then.
  MakeManyFolders(root.path / "Source", 40, 4);
  const ScopedPlan none{SeamPlan()};
  constexpr int kWorkers = kMostWorkerBuffers + 2;
  const int32_t alone =
      CountDir(u"Source", false, true, nullptr, 0, &SeamIo(), &SeamHooks());
  EXPECT_EQ(alone, CountDir(u"Source", false, true, nullptr, kWorkers,
                            &SeamIo(), CountedStop()));
  EXPECT_EQ(kWorkers, running_at_stop.load());
  EXPECT_EQ(0u, out_at_stop.load());
}

TEST_F(WalkSharing, AWorkerWithNoMemoryForATaskLeavesThePool) {
  // The first listing of a worker has no memory: that worker gives it back
  // and leaves, and the three others work on to the walk's stop. The
  // report lets the workers rest at each place it passes, so they list.
  MakeTree(root.path);
  const int32_t alone =
      CountDir(u"Source", false, true, nullptr, 0, &SeamIo(), &SeamHooks());
  SeamPlan plan;
  plan.fault.no_memory_listing = {WalkRole::kWorker, kAny};
  plan.fault.nth_no_memory_listing = 1;
  plan.hold.report_waits_for_the_budget_wake = true;
  const ScopedPlan in_force(plan);
  EXPECT_EQ(alone, CountDir(u"Source", false, true, nullptr, 4, &SeamIo(),
                            CountedStop()));
  EXPECT_EQ(1, CountsOfSeam().refused_memory[kWorker]);
  EXPECT_EQ(3, running_at_stop.load());
}

TEST(LookAheadBudget, AdmitsOneListingPastTheBudgetWhileTheReportListsNone) {
  LookAheadBudget budget(1000, 3000);
  WalkDir a, b, c;
  LookAheadBudget::Listing first(budget, a, true, /*by_report=*/false);
  LookAheadBudget::Listing second(budget, b, true, /*by_report=*/false);
  EXPECT_TRUE(first.To(600));
  EXPECT_TRUE(second.To(300));
  EXPECT_TRUE(budget.MayStartListing());
  EXPECT_TRUE(first.To(700));  // 1000 held: the budget, reached
  EXPECT_FALSE(budget.MayStartListing());
  // Past the budget: the first to get there runs on, alone.
  EXPECT_TRUE(first.To(800));
  EXPECT_FALSE(budget.MayStartListing());
  EXPECT_FALSE(second.To(400));
  EXPECT_TRUE(first.To(1200));
  {
    // Not while the report lists; the report's own listing runs on.
    const LookAheadBudget::ReportListing report_lists(budget, true);
    LookAheadBudget::Listing report(budget, c, true, /*by_report=*/true);
    EXPECT_FALSE(first.To(1300));
    EXPECT_TRUE(report.To(2500));
  }
  // Up to the most held in all (the second's 400 still held), not past it.
  EXPECT_TRUE(first.To(2000));
  EXPECT_TRUE(first.To(2600));  // 3000 held: the most, not past it
  EXPECT_FALSE(first.To(2700));
  EXPECT_EQ(3100, budget.held());
}

TEST(LookAheadBudget, AListingOfAWalkWithoutWorkersHoldsNothing) {
  // With no workers nothing is held ahead: a listing charges nothing, and
  // goes on past any bound.
  LookAheadBudget budget(1000, 3000);
  WalkDir dir;
  LookAheadBudget::Listing listing(budget, dir, false, /*by_report=*/false);
  EXPECT_TRUE(listing.To(5000));
  EXPECT_EQ(0u, listing.Keep(6000));
  EXPECT_EQ(0, budget.held());
}

TEST(LookAheadBudget, ReleaseBelowTheWakeMarkWakesOnce) {
  LookAheadBudget budget(1000, 3000);
  WalkDir dir;
  LookAheadBudget::Listing listing(budget, dir, true, /*by_report=*/false);
  listing.Keep(900);
  EXPECT_EQ(750, budget.WakeMark());
  EXPECT_FALSE(budget.TakeOff(100));  // 800 held: above the mark
  EXPECT_FALSE(budget.TakeOff(50));   // 750: at it, not below
  EXPECT_TRUE(budget.TakeOff(50));    // 700: crossed it
  EXPECT_FALSE(budget.TakeOff(100));  // 600: below it already
  EXPECT_EQ(600, budget.held());
}

TEST(SlowReads, ANoteWakesTheReservesJustWhenReadsWereNotSlowBeforeIt) {
  // A note's answer agrees with AreSlow at the note's time, up to the last
  // nanosecond of the slow reads' time.
  SlowReads reads;
  EXPECT_FALSE(reads.AreSlow(0));
  EXPECT_TRUE(reads.Note(0));
  const int64_t last = kSlowReadsLast - 1;
  EXPECT_TRUE(reads.AreSlow(last));
  EXPECT_FALSE(reads.Note(last));
  EXPECT_FALSE(reads.AreSlow(last + kSlowReadsLast));
  EXPECT_TRUE(reads.Note(last + kSlowReadsLast));
}

TEST(WorkerCount, OnePerProcessorWithinTheDescriptorLimitAndNoneOnOne) {
  // This thread narrowed to two processors and to descriptor limits, then
  // put back: one worker per processor, fewer when the limit leaves fewer
  // than one each beside the three standard streams and the report's own;
  // then reserves, two for each worker, with what the limit leaves; none
  // of either on one processor.
  cpu_set_t all;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof all, &all));
  rlimit limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "Needs two processors.";
  if (!ConfinedRunIsOneThread()) {
    GTEST_SKIP() << "The processor count here is not the affinity mask's.";
  }
  const auto confine = [&](int processors) {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0, left = processors; cpu < CPU_SETSIZE && left > 0; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &some);
        --left;
      }
    }
    return sched_setaffinity(0, sizeof some, &some);
  };
  ASSERT_EQ(0, confine(2));
  const struct {
    rlim_t descriptors;
    int workers;
    int reserves;
  } kCases[] = {
      {5, 1, 0}, {6, 2, 0}, {7, 2, 1}, {9, 2, 3}, {10, 2, 4}, {1000, 2, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.descriptors);
    if (c.descriptors > limit.rlim_max) continue;
    rlimit narrowed = limit;
    narrowed.rlim_cur = c.descriptors;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &narrowed));
    EXPECT_EQ(c.workers, WorkerCount());
    EXPECT_EQ(c.reserves, ReserveWorkerCount(WorkerCount()));
  }
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
  ASSERT_EQ(0, confine(1));
  EXPECT_EQ(0, WorkerCount());
  EXPECT_EQ(0, ReserveWorkerCount(0));
  ASSERT_EQ(0, sched_setaffinity(0, sizeof all, &all));
}

}  // namespace
