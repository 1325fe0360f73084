// The walk's rules for shortages, reached in this process through the
// walk's seam while workers run: descriptors and memory refused to a
// worker or to the report, a big file that changed under its helpers, and
// a worker held between marking a task done and looking at what the report
// awaits. Each walk writes what the one-thread walk writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "allocation_faults.h"
#include "count/dir_counter.h"
#include "count/walk/board.h"
#include "count/walk/pool.h"
#include "count/walk/read_buffer.h"
#include "count/walk/split.h"
#include "count/walk/work.h"
#include "test_support.h"
#include "thread_faults.h"
#include "walk_entries.h"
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

class WalkFaults : public testing::Test {
 protected:
  void SetUp() override {
    MakeFolders(root.path);
    alone = RunWalk(kRoots, Workers(0));
    ASSERT_EQ("", alone.failure);
    ASSERT_NE(std::string::npos, alone.lines.find("x.h"));
  }

  // Runs the walk on workers with plan, and checks that it wrote what the
  // one-thread walk of SetUp wrote.
  SeamCounts WalkAsAlone(const SeamPlan& plan, int workers = 4,
                         size_t budget = kLookAheadBytes) {
    WalkOptions options = Workers(workers);
    options.look_ahead_bytes = budget;
    return ExpectAs(alone, kRoots, options, plan);
  }

  TempDir root;
  ScopedCurrentDir inside{root.path};
  WalkRun alone;
};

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
    plan.fault.descriptor_faults[0] = c.fault;
    plan.hold.report_yields_to_workers = true;
    const SeamCounts counts = WalkAsAlone(plan);
    EXPECT_EQ(1, counts.refused_descriptors[kWorker]);
  }
}

TEST_F(WalkFaults, WorkersShortOfDescriptorsStayWithinWhatTheyFound) {
  // Two descriptors for six workers, and a worker that has opened a file
  // holds it until those refused one have left: the workers that reach for
  // one meanwhile are refused. A worker refused one gives its work back and
  // leaves, so each is refused once, and the last two never are; one that
  // stayed would be refused again at once, for the work it gave back.
  SeamPlan plan;
  plan.fault.worker_descriptors = 2;
  plan.hold.worker_files_held_until_the_refused_leave = true;
  plan.hold.report_yields_to_workers = true;
  const int kWorkers = 6;
  const int64_t refused =
      WalkAsAlone(plan, kWorkers).refused_descriptors[kWorker];
  EXPECT_GE(refused, 1);
  EXPECT_LE(refused, kWorkers - 2);
}

TEST_F(WalkFaults, ReportShortOfDescriptorsWaitsForTheWorkersToCloseTheirs) {
  // The report is refused while any worker holds a descriptor, and a
  // worker holding one then keeps it until the report waits for them: only
  // once the workers have closed all of theirs does the report's open go.
  // Workers' reads are held open until the report waits, and the report's
  // opens and listings wait for a worker's descriptor until it is refused
  // once; a budget of a listing leaves most listings to the report.
  SeamPlan plan;
  plan.fault.report_refused_while_workers_hold = true;
  plan.hold.report_opens_wait_for_a_workers_descriptor = true;
  plan.hold.reads_wait_for_the_report = true;
  EXPECT_GE(WalkAsAlone(plan, 4, 1024).refused_descriptors[kReport], 1);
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
    plan.fault.no_memory = c.thread;
    plan.fault.nth_no_memory = c.nth_allocation;
    plan.fault.no_memory_listing = c.thread;
    plan.fault.nth_no_memory_listing = c.nth_listing;
    plan.hold.report_yields_to_workers = true;
    const int64_t failed_before = AllocationsFailed();
    const SeamCounts counts = WalkAsAlone(plan);
    EXPECT_EQ(1, AllocationsFailed() - failed_before +
                     counts.refused_memory[kWorker]);
  }
}

TEST_F(WalkFaults, ReportShortOfMemoryShedsTheLookAheadAndGoesOnAlone) {
  // The workers have listed every folder when the report's allocations
  // start to fail; they go on failing until what the look-ahead held is
  // freed, which only the drop of the look-ahead does.
  SeamPlan plan;
  plan.hold.report_first_step_after_worker_listings = 30;
  plan.fault.report_short_of_memory = true;
  EXPECT_EQ(1, WalkAsAlone(plan).refused_memory[kReport]);
}

TEST_F(WalkFaults, OneThreadShortOfMemoryEndsTheWalkWhereItRanShort) {
  // With nothing held ahead there is nothing to drop: the walk ends with
  // the shortage, at the same place each time.
  SeamPlan plan;
  plan.fault.no_memory = {WalkRole::kReport, 0};
  plan.fault.nth_no_memory = 400;
  const WalkRun first = RunWalk(kRoots, Workers(0), plan);
  const WalkRun again = RunWalk(kRoots, Workers(0), plan);
  EXPECT_EQ(kOutOfMemory, first.failure);
  EXPECT_EQ(first.failure, again.failure);
  EXPECT_EQ(first.lines, again.lines);
  EXPECT_LT(first.lines.size(), alone.lines.size());
}

TEST_F(WalkFaults, HelpersOfAFileThatChangedTakeNoChunk) {
  // OpenSameFile finds another file at the path, or has no memory for the
  // path's bytes: the helper leaves, and the reader counts every chunk
  // itself.
  const std::string big = ContentOf(9000, 12 * kReadChunkSize + 7);
  WriteBytes("Big/big.c", big);
  const std::vector<WalkRoot> roots = {{u"Big", true, false, {}}};
  const WalkRun one = RunWalk(roots, Workers(0));
  for (const bool out_of_memory : {false, true}) {
    SCOPED_TRACE(out_of_memory ? "no memory" : "changed");
    SeamPlan plan;
    plan.fault.file_changed_for_helpers = !out_of_memory;
    plan.fault.helpers_out_of_memory_at_open = out_of_memory;
    plan.hold.reader_waits_for_a_helper = true;
    const WalkRun run = RunWalk(roots, Workers(4), plan);
    EXPECT_EQ("", run.failure);
    EXPECT_EQ(one.lines, run.lines);
    const SeamCounts counts = CountsOfSeam();
    EXPECT_GE(counts.helper_joins, 1);
    EXPECT_EQ(0, counts.helper_chunks);
  }
}

TEST_F(WalkFaults, ReadThatFailsInAHelperFailsTheFile) {
  // As a read that fails in the file's own reader does, it fails the
  // file's read there; no worker's failure is final, so the report reads
  // the file again with the workers paused, which help no split, and the
  // run goes on as on one thread. The reader returns only once its helper
  // has left the split, which lives on its stack.
  WriteBytes("Big/big.c", ContentOf(9000, 12 * kReadChunkSize + 7));
  const std::vector<WalkRoot> roots = {{u"Big", true, false, {}}};
  const WalkRun one = RunWalk(roots, Workers(0));
  SeamPlan plan;
  plan.fault.helper_reads_fail = true;
  plan.hold.reader_waits_for_a_helper = true;
  plan.hold.helpers_leave_once_the_split_ends = true;
  const WalkRun run = RunWalk(roots, Workers(4), plan);
  EXPECT_EQ("", run.failure);
  EXPECT_EQ(one.lines, run.lines);
  EXPECT_GE(CountsOfSeam().helper_chunks, 1);
  EXPECT_EQ(0, CountsOfSeam().helper_handles_open);
}

TEST_F(WalkFaults, WorkersThatCannotBeStartedAreNotNeeded) {
  // Of four workers, two or none can be started: the walk goes on with
  // those that did, or is the one-thread walk. The report lets the workers
  // rest at each place it passes, which it can only while the board counts
  // as running just the workers that started.
  for (int allowed : {2, 0}) {
    SCOPED_TRACE(allowed);
    SeamPlan plan;
    plan.hold.report_waits_for_the_budget_wake = true;
    const RefusedThreads refused(0, allowed);
    EXPECT_EQ(allowed, WalkAsAlone(plan).started[kWorker]);
  }
}

TEST_F(WalkFaults, WorkerHeldBetweenDoneAndTheReportsAwaitLosesNoWake) {
  // A worker that has stored done waits until the report has stored what
  // it awaits: the report then sees done, or the worker sees it awaited.
  // With one worker the report's next wait is for the worker's task, or
  // for the next one it has taken.
  SeamPlan plan;
  plan.hold.done_waits_for_await = true;
  WalkAsAlone(plan, 1);
}

TEST_F(WalkFaults, FileWhoseStatusCannotBeHadIsPassedOver) {
  // Taken for a file on the listing's word, it cannot be read and its
  // status cannot be had then, as in a folder that may be listed but not
  // searched: the walk passes over it, on one thread and on many alike,
  // and the run goes on.
  WriteBytes("Source/folder3/gone.c", ContentOf(5, 20));
  WriteBytes("Libraries/lib/alsogone.c", ContentOf(5, 20));
  SeamPlan plan;
  plan.fault.gone_files = true;
  for (int workers : {0, 4}) {
    SCOPED_TRACE(workers);
    const WalkRun run = RunWalk(kRoots, Workers(workers), plan);
    EXPECT_EQ("", run.failure);
    EXPECT_EQ(alone.lines, run.lines);
  }
}

TEST_F(WalkFaults, FileSwappedAfterItsListingIsTheReadFailureAtItsPlace) {
  // Taken for a file by the listing's word or by its status then, it is
  // gone by its open, or something else has taken its place, whose status
  // may not be had either (a link that loops or leads through a file, an
  // entry whose lookup is refused or fails in a folder that may be
  // searched): the report stops where its line would have come, on one
  // thread and on many alike.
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
      {"link to itself", SwapIn::kSelfLink},
      {"link through a file", SwapIn::kLinkThroughFile},
      {"its lookup refused", SwapIn::kRefusedLookup},
      {"its lookup failing", SwapIn::kFailedLookup},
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
      plan.fault.swap_in = c.swap;
      const WalkRun run = RunWalk(kRoots, Workers(workers), plan);
      EXPECT_EQ(kReadFailure, run.failure);
      EXPECT_EQ(whole.lines.substr(0, at), run.lines);
    }
  }
}

TEST_F(WalkFaults, WalkStoppedJoinedIsGoneOnlyOnceEveryWorkerHasEnded) {
  // A walk in a process that goes on after it (CountDir's) is stopped
  // joined: at its end, when a failure ends it (a file that cannot be
  // opened: its name holds "::") while workers read ahead, and with every
  // worker parked since it left, short of descriptors, its stop returns
  // only once each has ended, the parked ones woken.
  WriteBytes("Source/folder20/m::x.c", ContentOf(2, 10));
  const struct {
    const char* way;
    std::u16string dir;
    std::string failure;
    int worker_descriptors;
  } kCases[] = {
      {"at its end", u"Libraries", "", INT_MAX},
      {"at a failure", u"Source", kReadFailure, INT_MAX},
      {"with the workers parked", u"Libraries", "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.way);
    SeamPlan plan;
    plan.hold.workers_linger_as_they_end = true;
    plan.fault.worker_descriptors = c.worker_descriptors;
    // So that a worker is refused, and parks, before the report does the
    // work itself.
    plan.hold.report_yields_to_workers = c.worker_descriptors == 0;
    const ScopedPlan in_force(plan);
    std::string failure;
    try {
      CountDir(c.dir, true, true, nullptr, 4, &SeamIo(), &SeamHooks());
    } catch (const std::runtime_error& caught) {
      failure = caught.what();
    }
    EXPECT_EQ(c.failure, failure);
    const SeamCounts counts = CountsOfSeam();
    EXPECT_LT(0, counts.started[kWorker]);
    if (c.worker_descriptors == 0) {
      EXPECT_LT(0, counts.parked[kWorker]);
    }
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
  plan.fault.report_has_no_read_buffer = true;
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
        plan.hold.reader_waits_for_a_helper = true;
        plan.fault.worker_descriptors = 0;
        RunWalk({{u"Big", true, false, {}}}, Workers(2), plan);
      },
      testing::ExitedWithCode(1),
      "WalkThatMakesNoProgressEndsTheTestWithItsState: the walk made no "
      "progress for 1 s\n  queues: .*busy.*\n.*budget.*the report awaits");
}

TEST_F(WalkFaults,
       OnlyTheReportWithTheWorkersPausedOrGoneTakesAShortageAsFinal) {
  // The workers have no descriptor at all: each gives its work back and
  // leaves, and the report does it all. A descriptor refused to the report
  // while workers are there pauses them, and its step runs again; refused
  // again, with them paused, the shortage is final, as it is at once on
  // one thread, and before the workers have started (a folder of two
  // files, no work to share): the file cannot be read, the folder is
  // listed empty.
  WriteBytes("Flat/one.c", ContentOf(2, 10));
  WriteBytes("Flat/two.c", ContentOf(3, 10));
  const std::vector<WalkRoot> flat = {{u"Flat", true, false, {}}};
  const struct {
    const char* name;
    int workers;
    int nth_list[2];
    int nth_open[2];
    int refused;
    bool lazy = false;  // the workers start once there is work to share,
                        // on the flat folder
  } kCases[] = {
      {"an open refused, the workers still to start",
       4,
       {0, 0},
       {1, 0},
       1,
       true},
      {"an open refused, the workers there", 4, {0, 0}, {1, 0}, 1},
      {"an open refused again, the workers paused", 4, {0, 0}, {1, 2}, 2},
      {"an open refused on one thread", 0, {0, 0}, {1, 0}, 1},
      {"a listing refused again, the workers paused", 4, {1, 2}, {0, 0}, 2},
      {"a listing refused on one thread", 0, {1, 0}, {0, 0}, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // On one thread, the shortage that the case ends with.
    SeamPlan one;
    const int last = c.refused - 1;
    one.fault.descriptor_faults[0] = {{WalkRole::kReport, 0},
                                      c.nth_list[last] > 0 ? 1 : 0,
                                      c.nth_open[last] > 0 ? 1 : 0};
    const std::vector<WalkRoot>& roots = c.lazy ? flat : kRoots;
    const WalkRun expected = RunWalk(roots, Workers(0), one);
    SeamPlan plan;
    plan.fault.worker_descriptors = 0;
    for (int k = 0; k < 2; ++k) {
      plan.fault.descriptor_faults[k] = {
          {WalkRole::kReport, 0}, c.nth_list[k], c.nth_open[k]};
    }
    WalkOptions options = Workers(c.workers);
    options.workers_at_once = !c.lazy;
    const WalkRun run = RunWalk(roots, options, plan);
    EXPECT_EQ(c.refused, CountsOfSeam().refused_descriptors[kReport]);
    const bool relieved = c.refused == 1 && c.workers > 0 && !c.lazy;
    EXPECT_EQ(relieved ? "" : expected.failure, run.failure);
    EXPECT_EQ(relieved ? alone.lines : expected.lines, run.lines);
  }
}

TEST(WalkMutex, AssertHeldEndsTheRunWhereTheMutexIsFree) {
  // The test builds check the board's claims that its mutex is held.
#if !defined(LINECOUNT_CHECK_LOCKS)
  GTEST_SKIP() << "Built without LINECOUNT_CHECK_LOCKS: a mutex keeps no "
                  "holder to check.";
#endif
  if (UnderRunner()) {
    GTEST_SKIP() << "The death test's child is started again as a program, "
                    "which an emulator would have to start.";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Mutex mutex;
  {
    MutexLock lock(mutex);
    mutex.AssertHeld();
  }
  EXPECT_DEATH(mutex.AssertHeld(), "a mutex is not held where it must be");
}

// Helpers' attempts to open a split's file through kChangedFileIo.
std::atomic<int> helper_opens{0};

// A table whose clock stands still, on which a split's helpers find that
// the file has changed, and which notes nothing.
const WalkIo kChangedFileIo = {
    .open_same =
        [](const std::u16string&, const OpenedFile&, OpenedFile& mine) {
          helper_opens.fetch_add(1);
          mine = {-1, {}};
          return false;
        },
    .now = [] { return int64_t{1'000'000'000'000}; },
};

TEST(WalkRoles, OnlyAWorkerWithAWholeReadBufferHelpsASplit) {
  // A chunk and the two bytes after it need a whole chunk's buffer, which
  // reserves do not have: reserves started while a split is on offer and
  // reads wait for the disk look for work, pass the split by and wait.
  WorkBoard board(kChangedFileIo, 1, kLookAheadBytes, kMostHeldBytes);
  const WatchedBoard watched(board);
  const std::u16string path = u"big.c";
  Split split;
  split.path = &path;
  board.OfferSplit(split);
  board.NoteSlowRead();
  WorkerPool pool(4);
  const std::shared_ptr<int> owner = std::make_shared<int>(0);
  pool.Start(owner, board, 0);
  pool.StartReservesIfSlow(board);
  // A thread of the pool waits for work only once it has passed the split.
  for (WalkSnapshot seen = board.Snapshot(false);
       seen.running == 0 || seen.idle < seen.running;
       seen = board.Snapshot(false)) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  EXPECT_EQ(0, helper_opens.load()) << "a reserve helped a split";
  board.EndSplit(split);
  pool.Stop(board, WorkersEnd::kJoined);
}

TEST(WorkerPool, AStartShortOfMemoryStartsFewerAndThrowsNothing) {
  // Each allocation of a start of two workers fails in turn: the start
  // gives how many it started, each of them the pool's to stop and join.
  for (int64_t nth = 1; nth <= 6; ++nth) {
    SCOPED_TRACE(nth);
    WorkBoard board(PlatformWalkIo(), 2, kLookAheadBytes, kMostHeldBytes);
    const WatchedBoard watched(board);
    WorkerPool pool(0);
    const std::shared_ptr<int> owner = std::make_shared<int>(0);
    int started = -1;
    FailAllocationAfter(nth);
    try {
      started = pool.Start(owner, board, 2);
    } catch (const std::bad_alloc&) {
    }
    StopAllocationFaults();
    EXPECT_LE(0, started) << "the start threw, its threads not the pool's";
    board.WorkersStarted(std::max(started, 0));
    pool.Stop(board, WorkersEnd::kJoined);
    EXPECT_EQ(1, owner.use_count()) << "a thread of the start still runs";
  }
}

// The names of files f0, f1 and on.
std::vector<std::u16string> FileNames(int files) {
  std::vector<std::u16string> names;
  for (int k = 0; k < files; ++k) {
    const std::string name = Numbered("f", k);
    names.emplace_back(name.begin(), name.end());
  }
  return names;
}

TEST(WorkBoard, PausedWorkersTakeNoNewWork) {
  // A worker that asks for work while the workers are paused waits, the
  // listing left pending, until they are let on.
  WorkBoard board(PlatformWalkIo(), 1, kLookAheadBytes, kMostHeldBytes);
  const WatchedBoard watched(board);
  std::vector<std::unique_ptr<WalkDir>> roots;
  roots.push_back(std::make_unique<WalkDir>());
  board.QueueRoots(roots);
  board.PauseWorkers();
  struct Asker {
    WorkBoard& board;
    std::atomic<int> asked{0};
    NextWork first = NextWork::kStop, then = NextWork::kStop;
  } asker{board};
  ThreadHandle thread;
  ASSERT_TRUE(StartThread(
      [](void* argument) {
        Asker& a = *static_cast<Asker*>(argument);
        Batch batch;
        Split* split = nullptr;
        a.first = a.board.TakeNext(batch, WalkRole::kWorker, split);
        a.asked = 1;
        a.then = a.board.TakeNext(batch, WalkRole::kWorker, split);
        a.board.EndBatch(batch);
      },
      &asker, thread));
  // Until the worker waits, or has taken the listing.
  while (board.Snapshot(false).idle == 0 && asker.asked == 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  EXPECT_EQ(1u, board.Snapshot(false).listings_pending);
  board.ResumeWorkers();
  JoinThread(thread);
  EXPECT_EQ(NextWork::kLookAgain, asker.first);
  EXPECT_EQ(NextWork::kTasks, asker.then);
}

// A table that reads one file, "m/f0", whose open finds no descriptor
// free, and notes nothing.
const WalkIo kNoDescriptorIo = {
    .list =
        [](const std::u16string&, NameBlock&,
           const std::function<bool(size_t)>&) {
          return ListingEnd::kNoDescriptor;
        },
    .status =
        [](const std::u16string&) {
          return PathStatus{PathKind::kFile, {}};
        },
    .load = [](const std::u16string&, char*, size_t,
               const ChunkConsumer&) -> int64_t { throw DescriptorShortage(); },
    .now = [] { return int64_t{0}; },
};

TEST(WorkBoard, AWorkersShortageIsItsOwnEvenWithTheWorkersPaused) {
  // A worker may still be doing the rest of its batch while the report
  // has the workers paused: a shortage it meets then is no result, and its
  // task is left as it was, to be given back; the report's own is final.
  WorkBoard board(kNoDescriptorIo, 1, kLookAheadBytes, kMostHeldBytes);
  const WatchedBoard watched(board);
  board.PauseWorkers();
  WalkDir dir;
  dir.path = u"m";
  SetEntries(dir, FileNames(1));
  const Task file = Task::File(dir, 0);
  SlowFirstReads reads;
  EXPECT_EQ(Outcome::kNoDescriptor,
            RunTask(board, file, WalkRole::kWorker, reads, board));
  EXPECT_FALSE(dir.entries[0].failed);
  EXPECT_EQ(TaskState::kPending, dir.entries[0].state.load());
  EXPECT_EQ(Outcome::kNoDescriptor, RunTask(board, Task::Listing(dir),
                                            WalkRole::kReserve, reads, board));
  EXPECT_EQ(Outcome::kDone,
            RunTask(board, file, WalkRole::kReport, reads, board));
  EXPECT_TRUE(dir.entries[0].failed);
  board.ResumeWorkers();
  FreeReadBuffer();
}

TEST(WorkBoard, MarkingDoneWakesTheReportAsleepOnTheTask) {
  // The report sleeps on a task that a worker has taken; the worker then
  // marks it done, and that alone must wake it: the report gets no other
  // wake-up, and the watchdog ends the test if it sleeps on.
  WorkBoard board(PlatformWalkIo(), 1, kLookAheadBytes, kMostHeldBytes);
  const WatchedBoard watched(board);
  WalkDir dir;
  SetEntries(dir, FileNames(1));
  const Task task = Task::File(dir, 0);
  task.state().store(TaskState::kTaken);
  struct Report {
    WorkBoard& board;
    const Task& task;
  } report{board, task};
  ThreadHandle thread;
  ASSERT_TRUE(StartThread(
      [](void* argument) {
        Report& r = *static_cast<Report*>(argument);
        EXPECT_FALSE(r.board.AwaitTask(r.task));
      },
      &report, thread));
  while (!board.ReportAwaits()) std::this_thread::yield();
  // The report holds the mutex from what it awaits to its sleep.
  board.Snapshot(/*try_only=*/false);
  board.MarkDone(task);
  JoinThread(thread);
}

TEST(WorkBoard, WorkTakenGoesBackWithoutAllocating) {
  // A worker's batch of files goes back, as when it runs short, while
  // allocations fail: room for it was kept as it was taken.
  WorkBoard board(PlatformWalkIo(), 1, kLookAheadBytes, kMostHeldBytes);
  const WatchedBoard watched(board);
  WalkDir dir;
  SetEntries(dir, FileNames(40));
  board.PublishListing(dir);
  Batch batch;
  Split* split = nullptr;
  MakeReadBuffer(kReadChunkSize);  // files go only to a worker with one
  ASSERT_EQ(NextWork::kTasks, board.TakeNext(batch, WalkRole::kWorker, split));
  FreeReadBuffer();
  ASSERT_GE(batch.tasks.size(), 2u);
  const int64_t failed_before = AllocationsFailed();
  FailAllocationAfter(1);
  EXPECT_NO_THROW(board.EndBatch(batch));
  StopAllocationFaults();
  EXPECT_EQ(failed_before, AllocationsFailed());
  EXPECT_EQ(40u, board.Snapshot(false).files_pending);
}

TEST(WorkBoard, DropFreesTheListingsAheadOfTheReportAndLeavesItsOwn) {
  // A root the report has passed, with a folder a worker has listed ahead
  // of it: the drop frees that listing, off the budget, and makes it
  // pending again; the report's own listing stays.
  WorkBoard board(PlatformWalkIo(), 1, kLookAheadBytes, kMostHeldBytes);
  const WatchedBoard watched(board);
  auto root = std::make_unique<WalkDir>();
  root->passed = true;
  root->state = TaskState::kDone;
  root->entries = WalkEntries(2);
  root->entries[0].dir = std::make_unique<WalkDir>();
  WalkDir& ahead = *root->entries[0].dir;
  ahead.parent = root.get();
  ahead.depth = 1;
  ahead.entries = WalkEntries(3);
  ahead.state = TaskState::kDone;
  {
    LookAheadBudget::Listing listing(board.budget(), ahead, true, false);
    ahead.held_bytes = listing.Keep(300);
  }
  std::vector<std::unique_ptr<WalkDir>> roots;
  roots.push_back(std::move(root));
  board.DropLookAhead(roots);
  EXPECT_TRUE(ahead.entries.empty());
  EXPECT_EQ(TaskState::kPending, ahead.state.load());
  EXPECT_EQ(0, board.budget().held());
  EXPECT_EQ(2u, roots[0]->entries.size());
  EXPECT_FALSE(board.HasWorkers());
}

}  // namespace
