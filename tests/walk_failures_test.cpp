// No failure that a worker meets is final: every failure that a listing, a
// status query, a file's open or its read can give, given through the
// walk's seam to a worker, leaves the walk writing what the one-thread walk
// writes. Given to the one thread it is that walk's own answer, and so it
// is given to the report while workers run, but for a shortage (or, where
// the layer cannot tell shortages apart, any failure), which the report
// meets again with the workers paused.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "test_support.h"
#include "walk_seam.h"

namespace {

// A code that no layer knows.
constexpr int kUnknownCode = 4242;

const std::vector<WalkRoot> kRoots = {{u"Source", true, true, {}},
                                      {u"Libraries/lib", true, true, {}}};

// Folders of files, each with a link to a file beside them, whose status
// the walk asks, since the listing tells it no plain file.
void MakeTree(const fs::path& root) {
  for (int i = 0; i < 20; ++i) {
    const fs::path folder = root / "Source" / Numbered("folder", i);
    for (int j = 0; j < 12; ++j) {
      WriteBytes(folder / (Numbered("f", j) + ".c"),
                 ContentOf(1 + (i + j) % 9, 40));
    }
    WriteBytes(folder / "inner" / "x.h", ContentOf(2 + i % 3, 20));
    fs::create_symlink("inner/x.h", folder / "link.c");
  }
  for (int j = 0; j < 30; ++j) {
    WriteBytes(root / "Libraries/lib" / (Numbered("l", j) + ".cpp"),
               ContentOf(3, 30));
  }
}

// What the one-thread walk makes of a case's failure at its first call.
enum class Alone {
  kFewerLines,   // a folder or an entry left out, the run going on
  kReadFailure,  // the run ends at the first file
  kOutOfMemory,  // the run ends, out of memory
};

struct Case {
  const char* name;
  SeamCall call;
  int error;
  Alone alone;
};

// Each call with the codes it can fail with: a shortage of descriptors and
// of memory, codes the layers know, and one they do not. A status's
// failure is met at the link's, which the one thread then enters as a
// folder of no names.
const Case kCases[] = {
    {"listing, no descriptor", SeamCall::kList, EMFILE, Alone::kFewerLines},
    {"listing, no memory", SeamCall::kList, ENOMEM, Alone::kOutOfMemory},
    {"listing, missing", SeamCall::kList, ENOENT, Alone::kFewerLines},
    {"listing, refused", SeamCall::kList, EACCES, Alone::kFewerLines},
    {"listing, input/output", SeamCall::kList, EIO, Alone::kFewerLines},
    {"listing, unknown", SeamCall::kList, kUnknownCode, Alone::kFewerLines},
    {"status, refused", SeamCall::kStatus, EACCES, Alone::kFewerLines},
    {"status, too many links", SeamCall::kStatus, ELOOP, Alone::kFewerLines},
    {"status, unknown", SeamCall::kStatus, kUnknownCode, Alone::kFewerLines},
    {"open, no descriptor", SeamCall::kOpen, ENFILE, Alone::kReadFailure},
    {"open, no memory", SeamCall::kOpen, ENOMEM, Alone::kOutOfMemory},
    {"open, missing", SeamCall::kOpen, ENOENT, Alone::kReadFailure},
    {"open, refused", SeamCall::kOpen, EACCES, Alone::kReadFailure},
    {"open, unknown", SeamCall::kOpen, kUnknownCode, Alone::kReadFailure},
    {"read, no descriptor", SeamCall::kRead, EMFILE, Alone::kReadFailure},
    {"read, no memory", SeamCall::kRead, ENOMEM, Alone::kOutOfMemory},
    {"read, input/output", SeamCall::kRead, EIO, Alone::kReadFailure},
    {"read, unknown", SeamCall::kRead, kUnknownCode, Alone::kReadFailure},
};

CallFault FaultOf(const Case& c, SeamThread thread) {
  return {thread, c.call, 1, c.error,
          c.call == SeamCall::kStatus ? "link.c" : nullptr};
}

// Whether the report that meets c's failure while workers run does its
// step again, paused, rather than take the failure as its answer.
bool RedoneByTheReport(const Case& c) {
  return FailuresMayBeShortages() || c.error == EMFILE || c.error == ENFILE ||
         c.error == ENOMEM;
}

TEST(WalkFailures, EveryFailureOfAWorkerIsRedoneAndTheReportsIsItsOwn) {
  TempDir root;
  const ScopedCurrentDir inside{root.path};
  MakeTree(root.path);
  const WalkRun alone = RunWalk(kRoots, Workers(0));
  ASSERT_EQ("", alone.failure);
  ASSERT_NE(std::string::npos, alone.lines.find("link.c"));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("a worker's");
      // The report waits for the workers to be ahead of it, so that they
      // meet the failure first.
      SeamPlan plan;
      plan.fault.call_faults[0] = FaultOf(c, {WalkRole::kWorker, kAny});
      plan.hold.report_yields_to_workers = true;
      ExpectAsAlone(kRoots, Workers(4), plan);
      EXPECT_EQ(1, CallFaultsMet());
    }
    {
      SCOPED_TRACE("the report's, while workers run");
      // Workers that find no descriptor leave the report every task, so
      // that its first call of each kind is the one thread's.
      SeamPlan plan;
      plan.fault.call_faults[0] = FaultOf(c, {WalkRole::kReport, 0});
      plan.fault.worker_descriptors = 0;
      if (RedoneByTheReport(c)) {
        ExpectAsAlone(kRoots, Workers(4), plan);
      } else {
        SeamPlan one_thread;
        one_thread.fault.call_faults[0] = plan.fault.call_faults[0];
        ExpectAs(RunWalk(kRoots, Workers(0), one_thread), kRoots, Workers(4),
                 plan);
      }
      EXPECT_EQ(1, CallFaultsMet());
    }
  }
}

TEST(WalkFailures, EveryFailureOnOneThreadIsItsAnswer) {
  TempDir root;
  const ScopedCurrentDir inside{root.path};
  MakeTree(root.path);
  const WalkRun alone = RunWalk(kRoots, Workers(0));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SeamPlan plan;
    plan.fault.call_faults[0] = FaultOf(c, {WalkRole::kReport, 0});
    const WalkRun run = RunWalk(kRoots, Workers(0), plan);
    EXPECT_EQ(1, CallFaultsMet());
    switch (c.alone) {
      case Alone::kFewerLines:
        EXPECT_EQ("", run.failure);
        EXPECT_LT(run.lines.size(), alone.lines.size());
        break;
      case Alone::kReadFailure:
        EXPECT_EQ(kReadFailure, run.failure);
        EXPECT_EQ("", run.lines);
        break;
      case Alone::kOutOfMemory:
        EXPECT_EQ(kOutOfMemory, run.failure);
        EXPECT_EQ("", run.lines);
        break;
    }
  }
}

TEST(WalkFailures, AFileThatCannotBeReadCostsOneMoreOpenThanOnOneThread) {
  // A worker that cannot read a file gives it to the report, which pauses
  // the workers before it opens it, since what failed may be short of what
  // they hold: its one open is then final. Each file here cannot be read
  // and its status cannot be had, so that the walk passes over it.
  TempDir root;
  const ScopedCurrentDir inside{root.path};
  MakeTree(root.path);
  constexpr int kGone = 20;
  for (int i = 0; i < kGone; ++i) {
    WriteBytes(root.path / "Source" / Numbered("folder", i) / "gone.c",
               ContentOf(2, 10));
  }
  SeamPlan plan;
  plan.fault.gone_files = true;
  // Where the listing tells no plain file (the generic layer), each one's
  // status is asked first, and none is opened.
  const WalkRun one = RunWalk(kRoots, Workers(0), plan);
  const int64_t opens_alone = GoneFileOpens();
  EXPECT_EQ(kLinuxLayer ? kGone : 0, opens_alone);
  plan.hold.report_yields_to_workers = true;
  const WalkRun run = RunWalk(kRoots, Workers(4), plan);
  EXPECT_EQ(one.failure, run.failure);
  EXPECT_EQ(one.lines, run.lines);
  EXPECT_LE(GoneFileOpens(), 2 * opens_alone);
}

}  // namespace
