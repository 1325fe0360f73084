// The walk's rules for shortages, reached in this process through the
// walk's seam while workers run: descriptors and memory refused to a
// worker or to the report, a big file that changed under its helpers, and
// a worker held between marking a task done and looking at what the report
// awaits. Each walk writes what the one-thread walk writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <string>
#include <vector>

#include "allocation_faults.h"
#include "count/dir_counter.h"
#include "count/walk/claim.h"
#include "count/walk/read_buffer.h"
#include "count/walk/shared.h"
#include "count/walk/split.h"
#include "test_support.h"
#include "walk_seam.h"

namespace {

// Folders of files with long names, nested two deep, in Source and in one
// library.
void MakeFolders(const fs::path& root) {
  for (int i = 0; i < 30; ++i) {
    const fs::path folder = root / "Source" / Numbered("folder", i);
    for (int j = 0; j < 25; ++j) {
      WriteBytes(folder / (Numbered(std::string(40, 'n'), j) + ".c"),
                 ContentOf(1 + (i + j) % 9, 40));
    }
    WriteBytes(folder / "inner" / "x.h", ContentOf(2 + i % 3, 20));
  }
  for (int j = 0; j < 50; ++j) {
    WriteBytes(root / "Libraries/lib" / (Numbered("l", j) + ".cpp"),
               ContentOf(3, 30));
  }
}

const std::vector<WalkRoot> kRoots = {{u"Source", true, true, {}},
                                      {u"Libraries/lib", true, true, {}}};

WalkOptions Workers(int workers) {
  WalkOptions options;
  options.workers = workers;
  return options;
}

class WalkFaults : public testing::Test {
 protected:
  void SetUp() override {
    MakeFolders(root.path);
    alone = RunWalk(kRoots, Workers(0));
    ASSERT_EQ("", alone.failure);
    ASSERT_NE(std::string::npos, alone.lines.find("x.h"));
  }

  // Runs the walk on workers with plan, and checks that it wrote what the
  // one-thread walk wrote.
  SeamCounts ExpectAsAlone(const SeamPlan& plan, int workers = 4,
                           size_t budget = kLookAheadBytes) {
    WalkOptions options = Workers(workers);
    options.look_ahead_bytes = budget;
    const WalkRun run = RunWalk(kRoots, options, plan);
    EXPECT_EQ("", run.failure);
    EXPECT_EQ(alone.lines, run.lines);
    return CountsOfSeam();
  }

  TempDir root;
  ScopedCurrentDir inside{root.path};
  WalkRun alone;
};

constexpr int kReport = 0, kWorker = 1, kReserve = 2;

TEST_F(WalkFaults, DescriptorRefusedToAWorkerIsGivenBack) {
  // The worker gives its work back, unread, and it is done again.
  const struct {
    const char* name;
    DescriptorFault fault;
  } kCases[] = {
      {"first listing", {{WalkRole::kWorker, kAny}, 1, 0}},
      {"first open", {{WalkRole::kWorker, kAny}, 0, 1}},
      {"later open", {{WalkRole::kWorker, kAny}, 0, 5}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SeamPlan plan;
    plan.descriptor_faults[0] = c.fault;
    plan.report_yields_to_workers = true;
    const SeamCounts counts = ExpectAsAlone(plan);
    EXPECT_EQ(1, counts.refused_descriptors[kWorker]);
  }
}

TEST_F(WalkFaults, WorkersShortOfDescriptorsStayWithinWhatTheyFound) {
  // Two descriptors for six workers: a worker refused one gives its work
  // back and leaves, so the refusals end, at most one for each.
  SeamPlan plan;
  plan.worker_descriptors = 2;
  plan.report_yields_to_workers = true;
  // Whether three workers reach for a descriptor at once is up to the
  // scheduler: a loaded machine may run a walk through with two at a time,
  // so the walk is run again until one is refused.
  const int kWorkers = 6;
  int64_t refused = 0;
  for (int run = 0; run < 20 && refused == 0; ++run) {
    refused = ExpectAsAlone(plan, kWorkers).refused_descriptors[kWorker];
    EXPECT_LE(refused, kWorkers);
  }
  EXPECT_GE(refused, 1) << "no worker ever met a shortage";
}

TEST_F(WalkFaults, ReportShortOfDescriptorsWaitsForTheWorkersToCloseTheirs) {
  // The report is refused while any worker holds a descriptor, and a
  // worker holding one then keeps it until the report waits for them: only
  // once the workers have closed all of theirs does the report's open go.
  // Workers' reads are held open until the report waits, and a budget of
  // a listing leaves most listings to the report.
  SeamPlan plan;
  plan.report_short_while_workers_hold = true;
  plan.reads_wait_for_the_report = true;
  int64_t refused = 0;
  for (int run = 0; run < 5 && refused == 0; ++run) {
    refused = ExpectAsAlone(plan, 4, 1024).refused_descriptors[kReport];
  }
  EXPECT_GE(refused, 1) << "the report never met a shortage";
}

TEST_F(WalkFaults, MemoryRefusedToAWorkerEndsItAndItsWorkIsDoneByOthers) {
  const struct {
    const char* name;
    SeamThread thread;
    int64_t nth_allocation;
    int nth_listing;
  } kCases[] = {
      {"allocation while it works", {WalkRole::kWorker, kAny}, 40, 0},
      {"its first allocation", {WalkRole::kWorker, kAny}, 1, 0},
      {"listing", {WalkRole::kWorker, kAny}, 0, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SeamPlan plan;
    plan.no_memory = c.thread;
    plan.nth_no_memory = c.nth_allocation;
    plan.no_memory_listing = c.thread;
    plan.nth_no_memory_listing = c.nth_listing;
    plan.report_yields_to_workers = true;
    const int64_t failed_before = AllocationsFailed();
    const SeamCounts counts = ExpectAsAlone(plan);
    EXPECT_EQ(1, AllocationsFailed() - failed_before +
                     counts.refused_memory[kWorker]);
  }
}

TEST_F(WalkFaults, ReportShortOfMemoryShedsTheLookAheadAndGoesOnAlone) {
  // The workers have listed every folder when the report's allocations
  // start to fail; they go on failing until what the look-ahead held is
  // freed, which only the shed does.
  SeamPlan plan;
  plan.report_short_of_memory_after_listings = 30;
  const SeamCounts counts = ExpectAsAlone(plan);
  EXPECT_EQ(1, counts.refused_memory[kReport]);
}

TEST_F(WalkFaults, OneThreadShortOfMemoryEndsTheWalkWhereItRanShort) {
  // With nothing held ahead there is nothing to shed: the walk ends with
  // the shortage, at the same place each time.
  SeamPlan plan;
  plan.no_memory = {WalkRole::kReport, 0};
  plan.nth_no_memory = 400;
  const WalkRun first = RunWalk(kRoots, Workers(0), plan);
  const WalkRun again = RunWalk(kRoots, Workers(0), plan);
  EXPECT_EQ(kOutOfMemory, first.failure);
  EXPECT_EQ(first.failure, again.failure);
  EXPECT_EQ(first.lines, again.lines);
  EXPECT_LT(first.lines.size(), alone.lines.size());
}

TEST_F(WalkFaults, HelpersOfAFileThatChangedTakeNoChunk) {
  // OpenSameFile finds another file at the path: the helper leaves, and
  // the reader counts every chunk itself.
  const std::string big = ContentOf(9000, 12 * kReadChunkSize + 7);
  WriteBytes("Big/big.c", big);
  const std::vector<WalkRoot> roots = {{u"Big", true, false, {}}};
  const WalkRun one = RunWalk(roots, Workers(0));
  SeamPlan plan;
  plan.file_changed_for_helpers = true;
  plan.reader_waits_for_a_helper = true;
  const WalkRun run = RunWalk(roots, Workers(4), plan);
  EXPECT_EQ("", run.failure);
  EXPECT_EQ(one.lines, run.lines);
  const SeamCounts counts = CountsOfSeam();
  EXPECT_GE(counts.helper_joins, 1);
  EXPECT_EQ(0, counts.helper_chunks);
}

TEST_F(WalkFaults, ReadThatFailsInAHelperFailsTheFile) {
  // As a read that fails in the file's own reader does: the run ends.
  WriteBytes("Big/big.c", ContentOf(9000, 12 * kReadChunkSize + 7));
  SeamPlan plan;
  plan.helper_reads_fail = true;
  plan.reader_waits_for_a_helper = true;
  const WalkRun run = RunWalk({{u"Big", true, false, {}}}, Workers(4), plan);
  EXPECT_EQ(kReadFailure, run.failure);
  EXPECT_EQ("", run.lines);
  EXPECT_GE(CountsOfSeam().helper_chunks, 1);
}

TEST_F(WalkFaults, WorkerHeldBetweenDoneAndTheReportsAwaitLosesNoWake) {
  // A worker that has stored done waits until the report has stored what
  // it awaits: the report then sees done, or the worker sees it awaited.
  SeamPlan plan;
  plan.done_waits_for_await = true;
  ExpectAsAlone(plan, 2);
}

TEST_F(WalkFaults, FileWhoseStatusCannotBeHadIsPassedOver) {
  // Taken for a file on the listing's word, it cannot be read and its
  // status cannot be had then, as in a folder that may be listed but not
  // searched: the walk passes over it, on one thread and on many alike,
  // and the run goes on.
  WriteBytes("Source/folder3/gone.c", ContentOf(5, 20));
  WriteBytes("Libraries/lib/alsogone.c", ContentOf(5, 20));
  SeamPlan plan;
  plan.gone_files = true;
  for (int workers : {0, 4}) {
    SCOPED_TRACE(workers);
    const WalkRun run = RunWalk(kRoots, Workers(workers), plan);
    EXPECT_EQ("", run.failure);
    EXPECT_EQ(alone.lines, run.lines);
  }
}

TEST_F(WalkFaults, FileSwappedAfterItsListingIsTheReadFailureAtItsPlace) {
  // Taken for a file by the listing's word or by its status then, it is
  // gone by its open, or something else has taken its place: the report
  // stops where its line would have come, on one thread and on many alike.
  const struct {
    const char* what;
    SwapIn swap;
  } kCases[] = {
      {"gone", SwapIn::kGone},
      {"fifo", SwapIn::kFifo},
      {"character device", SwapIn::kDevice},
      {"folder", SwapIn::kFolder},
      {"link to /dev/zero", SwapIn::kLinkToZero},
      {"link to /dev/null", SwapIn::kLinkToNull},
  };
  const fs::path file = "Source/folder3/swapped.c";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.swap == SwapIn::kDevice &&
        mknod("device", S_IFCHR | 0644, makedev(1, 3)) != 0) {
      std::printf("no character device without the right to make one\n");
      continue;
    }
    fs::remove("device");
    for (int workers : {0, 4}) {
      SCOPED_TRACE(workers);
      fs::remove(file);
      WriteBytes(file, ContentOf(5, 20));
      const WalkRun whole = RunWalk(kRoots, Workers(0));
      const size_t at = whole.lines.find("swapped.c:");
      ASSERT_NE(std::string::npos, at);
      SeamPlan plan;
      plan.swap_in = c.swap;
      const WalkRun run = RunWalk(kRoots, Workers(workers), plan);
      EXPECT_EQ(kReadFailure, run.failure);
      EXPECT_EQ(whole.lines.substr(0, at), run.lines);
    }
  }
}

TEST_F(WalkFaults, WalkIsGoneOnlyOnceEveryWorkerHasEnded) {
  // At its end and when a failure ends it (a file that cannot be opened:
  // its name holds "::"), while workers read ahead: the process that ends
  // then must meet no thread of the walk still ending.
  WriteBytes("Source/folder20/m::x.c", ContentOf(2, 10));
  SeamPlan plan;
  plan.workers_linger_as_they_end = true;
  const struct {
    std::u16string dir;
    std::string failure;
  } kCases[] = {{u"Libraries", ""}, {u"Source", kReadFailure}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.failure.empty() ? "at its end" : "at a failure");
    const ScopedPlan in_force(plan);
    std::string failure;
    try {
      CountDir(c.dir, true, true, nullptr, 4);
    } catch (const std::runtime_error& caught) {
      failure = caught.what();
    }
    EXPECT_EQ(c.failure, failure);
    const SeamCounts counts = CountsOfSeam();
    EXPECT_LT(0, counts.started[kWorker]);
    EXPECT_EQ(counts.started[kWorker] + counts.started[kReserve],
              counts.ended[kWorker] + counts.ended[kReserve]);
  }
}

TEST_F(WalkFaults, ReportWithoutItsReadBufferReadsWithASmallOne) {
  // A file of line ends of every kind across many small reads, and big
  // enough to be split where a whole chunk's buffer is had.
  std::string big;
  for (int k = 0; k < 120000; ++k) big += k % 3 == 0 ? "ab\r\n" : "c\n\r";
  WriteBytes("Source/folder4/big.c", big);
  const WalkRun whole = RunWalk(kRoots, Workers(0));
  ASSERT_EQ("", whole.failure);
  SeamPlan plan;
  plan.report_has_no_read_buffer = true;
  const int64_t failed_before = AllocationsFailed();
  // On a thread of its own, as the walk's threads are started: this one
  // made its read buffer in SetUp. It frees what it made as it ends.
  struct Walks {
    const SeamPlan& plan;
    WalkRun runs[2];
  } walks{plan, {}};
  ThreadHandle thread;
  ASSERT_TRUE(StartThread(
      [](void* argument) {
        Walks& walks = *static_cast<Walks*>(argument);
        for (int k = 0; k < 2; ++k) {
          walks.runs[k] = RunWalk(kRoots, Workers(4 * k), walks.plan);
        }
        FreeReadBuffer();
      },
      &walks, thread));
  JoinThread(thread);
  for (const WalkRun& run : walks.runs) {
    EXPECT_EQ("", run.failure);
    EXPECT_EQ(whole.lines, run.lines);
  }
  EXPECT_LE(1, AllocationsFailed() - failed_before);
}

TEST_F(WalkFaults, WalkThatMakesNoProgressEndsTheTestWithItsState) {
  if (UnderRunner()) {
    GTEST_SKIP() << "The death test's child is started again as a program, "
                    "which an emulator would have to start.";
  }
  // A big file's reader waits for a helper that no descriptor is left for.
  WriteBytes("Big/big.c", ContentOf(9000, 12 * kReadChunkSize));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("LINECOUNT_STALL_SECONDS", "1", 1);
        SeamPlan plan;
        plan.reader_waits_for_a_helper = true;
        plan.worker_descriptors = 0;
        RunWalk({{u"Big", true, false, {}}}, Workers(2), plan);
      },
      testing::ExitedWithCode(1),
      "WalkThatMakesNoProgressEndsTheTestWithItsState: the walk made no "
      "progress for 1 s\n  queues: .*busy.*\n.*budget.*the report awaits");
}

TEST(WalkRoles, ReserveWorkerLeavesASplitOnOfferAlone) {
  // A reserve's read buffer is too small for a chunk: a split on offer is
  // no work for it, whatever its buffer, and stays open for the workers.
  const WalkOptions options;
  Walk walk(options);
  const std::u16string path = u"Big/big.c";
  Split split;
  split.path = &path;
  split.walk = &walk;
  walk_role = WalkRole::kReserve;
  MakeReadBuffer(kReadChunkSize);
  {
    MutexLock lock(walk.mutex);
    walk.splits.push_back({&split});
    EXPECT_FALSE(HelpOfferedSplit(walk));
    EXPECT_EQ(0, walk.splits[0].helpers);
    EXPECT_TRUE(walk.splits[0].open);
  }
  FreeReadBuffer();
  walk_role = WalkRole::kReport;
}

TEST(WalkShortage, OnlyTheReportWithTheWorkersQuietOrGoneTakesItForAResult) {
  WalkOptions options;
  options.workers = 2;
  Walk walk(options);
  const struct {
    WalkRole role;
    int workers;
    bool quiet;
    bool result;
  } kCases[] = {
      {WalkRole::kReport, 2, false, false}, {WalkRole::kReport, 2, true, true},
      {WalkRole::kReport, 0, false, true},  {WalkRole::kWorker, 2, true, false},
      {WalkRole::kReserve, 2, true, false},
  };
  for (const auto& c : kCases) {
    walk_role = c.role;
    walk.workers = c.workers;
    walk.quiet = c.quiet;
    EXPECT_EQ(c.result, ShortageIsResult(walk))
        << static_cast<int>(c.role) << " " << c.workers << " " << c.quiet;
  }
  walk_role = WalkRole::kReport;
}

TEST(WalkShortage, QuietWorkersTakeNoNewWork) {
  WalkOptions options;
  options.workers = 1;
  Walk walk(options);
  WalkDir dir;
  std::vector<Task> batch;
  MutexLock lock(walk.mutex);
  walk.lists.Reserve(1);
  walk.lists.Add(Task::Listing(dir));
  walk.quiet = true;
  EXPECT_FALSE(TakeWork(walk, batch, /*may_read=*/true));
  walk.quiet = false;
  EXPECT_TRUE(TakeWork(walk, batch, /*may_read=*/true));
  EXPECT_EQ(1u, batch.size());
}

TEST(WalkShortage, ShedFreesTheListingsAheadOfTheReportAndLeavesItsOwn) {
  // A root the report has reached, with a folder a worker has listed ahead
  // of it: the shed frees that listing, off the budget, and makes it
  // pending again; the report's own listing stays.
  WalkOptions options;
  options.workers = 1;
  Walk walk(options);
  auto root = std::make_unique<WalkDir>();
  root->reached = true;
  root->state = TaskState::kDone;
  root->entries = WalkEntries(2);
  root->entries[0].dir = std::make_unique<WalkDir>();
  WalkDir& ahead = *root->entries[0].dir;
  ahead.parent = root.get();
  ahead.depth = 1;
  ahead.entries = WalkEntries(3);
  ahead.state = TaskState::kDone;
  {
    LookAheadBudget::Listing listing(walk.budget, ahead, true, false);
    listing.Keep(300);
    ahead.charged = 300;
  }
  walk.roots.push_back(std::move(root));
  DropLookAhead(walk);
  EXPECT_TRUE(ahead.entries.empty());
  EXPECT_EQ(TaskState::kPending, ahead.state.load());
  EXPECT_EQ(0, walk.budget.held());
  EXPECT_EQ(2u, walk.roots[0]->entries.size());
}

}  // namespace
