// The walk's workers never show: on generated trees, with and without a
// file that ends the run, the program run on one processor and on all of
// them writes the same bytes and ends the same way, and so does CountDir
// on any number of workers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "count/dir_counter.h"
#include "count/line_counter.h"
#include "count/walk/read_buffer.h"
#include "end_to_end.h"
#include "report/file_line.h"
#include "report/report.h"
#include "walk_seam.h"

namespace {

// A tree of about entries entries below root: Source, libraries and
// samples, nested folders, counted and passed-over names, empty folders,
// links back up the walk and to folders that are missing, and a few files
// of several MiB; with failing set, one selected file near the middle of
// Source that cannot be opened (its name holds "::").
void MakeTree(const fs::path& root, int entries, bool failing, unsigned seed) {
  std::mt19937 random(seed);
  const auto pick = [&](int n) { return static_cast<int>(random() % n); };
  const char* kNames[] = {"a.c",   "b.h",   "c.cpp",        "d.cs",
                          "e.s",   "f.asm", "g.bmx",        "h.vurn",
                          "i.txt", "J.C",   "Quorvane.bmx", ".k.c"};
  std::vector<fs::path> folders = {"Source",        "Libraries/one",
                                   "Libraries/two", "Libraries/three",
                                   "Samples/s1",    "Samples/s2"};
  for (const fs::path& folder : folders) fs::create_directories(root / folder);
  for (int i = 0; i < entries; ++i) {
    const fs::path& at = folders[pick(static_cast<int>(folders.size()))];
    const int kind = pick(20);
    if (kind < 3) {
      const char* kFolders[] = {"sub", "Test", "bin", "deep", ".git", "x.c"};
      const fs::path folder =
          at / (std::string(kFolders[pick(6)]) + std::to_string(i % 7));
      fs::create_directories(root / folder);
      folders.push_back(folder);
    } else if (kind == 3) {
      std::error_code ignored;
      fs::create_directory_symlink(pick(2) ? ".." : "../../missing",
                                   root / at / ("up" + std::to_string(i)),
                                   ignored);
    } else {
      const std::string name = std::to_string(i) + kNames[pick(12)];
      std::string content = ContentOf(1 + pick(40), 100 + pick(3000));
      if (pick(300) == 0) content = ContentOf(5000, 3 << 20);
      WriteBytes(root / at / name, content);
    }
  }
  for (const char* file : {"Samples/common.c", "Libraries/loose.c"}) {
    WriteBytes(root / file, ContentOf(3, 20));
  }
  fs::create_directories(root / "Libraries/empty");
  if (failing) {
    WriteBytes(root / "Source" / "sub0" / "m::x.c", ContentOf(2, 10));
    WriteBytes(root / "Source" / "zz" / "after.c", ContentOf(2, 10));
  }
}

class Threads : public EndToEnd,
                public testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(Threads, OneProcessorAndAllGiveTheSameReport) {
  const auto [entries, failing] = GetParam();
  if (failing && UnderWine()) {
    GTEST_SKIP() << "A Windows name cannot hold \"::\".";
  }
  if (!ConfinedRunIsOneThread()) {
    GTEST_SKIP() << "taskset gives no one-thread run on this layer, which "
                    "counts every processor of the machine.";
  }
  MakeTree(app(), entries, failing, 17u + entries);
  const RunResult alone =
      Run("\n", Output::kCapture, {"taskset", "-c", FirstProcessor()});
  EXPECT_EQ(failing ? 255 : 0, alone.status);
  EXPECT_EQ(failing ? kReadFailureText : "", alone.err);
  if (!failing) {
    EXPECT_NE(std::string::npos, alone.out.find("Libraries\\two"));
  }
  // Several runs on all processors: the timing differs, the report not.
  for (int run = 0; run < 3; ++run) {
    const RunResult all = Run();
    EXPECT_EQ(alone.out, all.out);
    EXPECT_EQ(alone.err, all.err);
    EXPECT_EQ(alone.status, all.status);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, Threads,
    testing::Combine(testing::Values(300, 3000), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<int, bool>>& info) {
      return std::to_string(std::get<0>(info.param)) + "Entries" +
             (std::get<1>(info.param) ? "Failing" : "Whole");
    });

TEST_F(EndToEnd, HundredsOfRunsEachEndWithTheStatusOfTheirWay) {
  // The end of a run on all processors, after a whole report and after
  // each way a run can fail, meets its workers ending at any moment: a
  // fault there that comes once in 60 runs shows here all but surely
  // (270 runs that complete, 40 of each failure), four runs at a time.
  // Labelled slow: about a minute under Wine. Under an emulator that runs
  // this test too (qemu), whose every start is slow and which forks a
  // process of several threads badly, a tenth of them, one at a time.
  const bool emulated = UnderRunner() && !UnderWine();
  const int share = emulated ? 10 : 1;
  for (int k = 0; k < 2000; ++k) {
    File(
        fs::path("Source") / Numbered("d", k / 100) / (Numbered("f", k) + ".c"),
        1 + k % 5, 40);
  }
  File("Samples/s/x.cs", 2, 10);
  const RunResult whole = Run();
  ASSERT_EQ(0, whole.status) << whole.err;
  const struct {
    const char* way;
    std::optional<std::string> input;
    Output output;
    bool unreadable;  // a file that cannot be read, in Libraries
    int runs;
    int status;
    std::string err;
  } kWays[] = {
      {"a whole report", "\n", Output::kCapture, false, 270, 0, ""},
      {"standard input that ends", "", Output::kCapture, false, 40, 255,
       kReadFailureText},
      {"a refused write", "\n", Output::kFull, false, 40, 255,
       kWriteFailureText},
      {"a file that cannot be read", "\n", Output::kCapture, true, 40, 255,
       kReadFailureText},
  };
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.way);
    if (way.unreadable) File("Libraries/zz/a::b.c", 3, 20);
    const int at_once = emulated ? 1 : 4;
    const int count = way.runs / share;
    std::vector<RunResult> results(count);
    for (int first = 0; first < count; first += at_once) {
      if (at_once == 1) {
        results[first] = Run(way.input, way.output);
        continue;
      }
      std::vector<std::thread> runs;
      for (int k = first; k < std::min(first + at_once, count); ++k) {
        runs.emplace_back([&, k] { results[k] = Run(way.input, way.output); });
      }
      for (std::thread& run : runs) run.join();
    }
    // Wine, rarely (about once in 2,000 runs, four at a time), ends a run
    // with status 1 and nothing on standard error, whatever the program
    // wrote before: no status of the program's own, which never ends with
    // 1. Such a run, under Wine alone, is run again, once.
    for (RunResult& result : results) {
      if (UnderWine() && result.status == 1 && result.err.empty()) {
        std::printf("Wine ended a run with status 1: run again\n");
        result = Run(way.input, way.output);
      }
    }
    int unexpected = 0;
    for (const RunResult& result : results) {
      if (result.status != way.status || result.err != way.err ||
          (way.status == 0 && result.out != whole.out)) {
        if (++unexpected == 1) {
          ADD_FAILURE() << "status " << result.status << ", standard error \""
                        << result.err << "\"";
        }
      }
    }
    EXPECT_EQ(0, unexpected) << "of " << count << " runs";
  }
}

// Standard output of fn, which writes to the descriptor itself: what it
// collects is handed over before the descriptor is put back.
std::string OutputOf(const std::function<void()>& fn) {
  TempDir scratch;
  const fs::path file = scratch.path / "out";
  const int saved = dup(STDOUT_FILENO);
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  std::exception_ptr failure;
  try {
    fn();
  } catch (...) {
    failure = std::current_exception();
  }
  FlushOutput();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  if (failure) std::rethrow_exception(failure);
  return ReadBytes(file);
}

TEST(CountDirWorkers, AnyNumberGivesTheSameLinesTotalAndFailure) {
  TempDir root;
  ScopedCurrentDir inside{root.path};
  MakeTree(root.path, 2000, false, 5);
  MakeTree(root.path / "Failing", 2000, true, 6);
  for (const char* dir : {"Source", "Libraries", "Failing/Source"}) {
    SCOPED_TRACE(dir);
    std::u16string path(dir, dir + std::strlen(dir));
    std::string failure_alone;
    int32_t total_alone = 0;
    const std::string alone = OutputOf([&] {
      try {
        total_alone = CountDir(path, true, true, PrintFileLine, 0, &SeamIo(),
                               &SeamHooks());
      } catch (const std::runtime_error& failure) {
        failure_alone = failure.what();
      }
    });
    EXPECT_EQ(std::string(dir).starts_with("Failing") ? kReadFailureText : "",
              failure_alone);
    for (int workers : {1, 2, 7, 32}) {
      std::string failure;
      int32_t total = 0;
      const std::string out = OutputOf([&] {
        try {
          total = CountDir(path, true, true, PrintFileLine, workers, &SeamIo(),
                           &SeamHooks());
        } catch (const std::runtime_error& caught) {
          failure = caught.what();
        }
      });
      EXPECT_EQ(alone, out) << workers << " workers";
      EXPECT_EQ(failure_alone, failure);
      if (failure.empty()) {
        EXPECT_EQ(total_alone, total);
      }
    }
  }
}

// Waits up to seconds for done() to hold; whether it did.
bool AwaitFor(int seconds, const std::function<bool()>& done) {
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What RunReportWhileHeld saw.
struct HeldRun {
  std::atomic<bool> returned{false};
  bool ended = false;  // the report returned while the reads were held
  SeamCounts held;     // the seam's counts then
  std::string report, failure;
};

// Runs the report on 4 workers through the seam, on a thread of its own
// (as the walk's threads are started, which frees what it made as it
// ends), waits up to 10 s for it to return, then lets the held reads go on
// and waits for it.
void RunReportWhileHeld(HeldRun& run) {
  ThreadHandle thread;
  EXPECT_TRUE(StartThread(
      [](void* argument) {
        HeldRun& run = *static_cast<HeldRun*>(argument);
        run.report = OutputOf([&] {
          try {
            RunReport({4, /*wait=*/false, &SeamIo(), &SeamHooks(),
                       /*workers_at_once=*/true});
          } catch (const std::runtime_error& caught) {
            run.failure = caught.what();
          }
        });
        FreeReadBuffer();
        run.returned.store(true);
      },
      &run, thread));
  // In milliseconds, were it not for a wait for the held worker.
  run.ended = AwaitFor(10, [&] { return run.returned.load(); });
  run.held = CountsOfSeam();
  ReleaseHeldReads();
  JoinThread(thread);
}

TEST(ReportWalk, EndsWhateverAWorkerIsDoingWithNoWorkerEnding) {
  // The report's end, and a failure's, wait for no worker: with one held
  // in its read of a file until after the run, the run ends all the same,
  // where the one-thread run ends. At a failure the file is one that the
  // one-thread run never reaches (the failure comes first); at the end of
  // a report, its count is done and the worker is held before it goes on.
  // No worker ends, or is ending, when the run has ended, nor once the
  // held one goes on: each parks, as the process's end must find them
  // (under Wine a thread that is ending then may crash it).
  const struct {
    const char* way;
    HeldRead held;
    const char* first;  // Source's one file
    std::string failure;
  } kWays[] = {
      {"at the end of a report", HeldRead::kOnceDone, "a.c", ""},
      {"at a failure", HeldRead::kInTheRead, "fail::x.c", kReadFailure},
  };
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.way);
    TempDir root;
    ScopedCurrentDir inside{root.path};
    WriteBytes(root.path / "Source" / way.first, ContentOf(2, 10));
    WriteBytes(root.path / "Libraries/lib/held.c", ContentOf(3, 20));
    WriteBytes(root.path / "Samples/s/b.c", ContentOf(4, 20));
    SeamPlan plan;
    plan.hold.held_read = way.held;
    plan.hold.workers_linger_as_they_end = true;
    const ScopedPlan in_force(plan);
    HeldRun run;
    RunReportWhileHeld(run);
    EXPECT_TRUE(run.ended) << "the run ended only once the held read went on";
    EXPECT_EQ(1, run.held.held_reads);
    EXPECT_EQ(way.failure, run.failure);
    EXPECT_EQ(way.failure.empty(),
              run.report.find("All: ") != std::string::npos);
    // The held worker parks once it goes on; then, after more than a
    // lingering thread's end takes, none has ended.
    EXPECT_TRUE(AwaitFor(
        10, [&] { return CountsOfSeam().parked[1] > run.held.parked[1]; }));
    std::this_thread::sleep_for(
        std::chrono::milliseconds(3 * kLingerMilliseconds));
    const SeamCounts counts = CountsOfSeam();
    EXPECT_LT(0, counts.started[1]);
    EXPECT_EQ(0, counts.ended[1] + counts.ended[2]);
  }
}

TEST(CountDirWorkers, BigFilesCountAsTheirBytesInOrder) {
  // Past its first chunks a big file is read and counted chunk by chunk by
  // several threads: line ends across every chunk border, and ends of the
  // file at every place near one, must count as the plain loop counts them.
  TempDir root;
  ScopedCurrentDir inside{root.path};
  constexpr size_t kChunk = kReadChunkSize;
  std::mt19937 random(11);
  const char kBytes[] = {'\r', '\n', '\0', 'a'};
  for (size_t chunks : {4, 5, 7}) {
    for (int end = -3; end <= 3; ++end) {
      const size_t size = chunks * kChunk + end;
      std::string content(size, 'x');
      for (size_t border = kChunk - 2; border < size; border += kChunk) {
        for (size_t at = border - 3; at < border + 3 && at < size; ++at) {
          content[at] = kBytes[random() % 4];
        }
      }
      for (size_t at = size - 3; at < size; ++at) {
        content[at] = kBytes[random() % 4];
      }
      SCOPED_TRACE(size);
      WriteBytes("Big/big.c", content);
      const int32_t expected = CountLines(content);
      for (int workers : {0, 1, 4}) {
        EXPECT_EQ(expected, CountDir(u"Big", /*show=*/false, /*recurse=*/false,
                                     nullptr, workers, &SeamIo(), &SeamHooks()))
            << workers;
      }
    }
  }
}

}  // namespace
