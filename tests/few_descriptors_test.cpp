// The program on all processors under limits that leave it little, where
// Wine's own needs weigh: descriptors too few for a worker each, run many
// times, where every run writes the report of a run without the limit
// (under Wine each thread holds descriptors of its own for its talk with
// Wine's server, and the Windows layer knows the limit only by measuring
// what is free); and, under Wine, an address space just above what the
// one-thread run needs, where every run writes the one-thread run's report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "end_to_end.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

// The limit is the program's: Wine's server, which a program under Wine
// starts when none runs, would be bound by it too, and could not start. A
// Wine program is kept running, outside the limit, while the object lives,
// and Wine's server with it: Wine's command interpreter, reading commands
// from a pipe that is closed only as the object goes.
class WineServerKept {
 public:
  WineServerKept() {
    const std::string runner = std::getenv("LINECOUNT_RUNNER");
    waiting_ = popen((runner + " cmd /k >/dev/null 2>&1").c_str(), "w");
    if (!waiting_) ADD_FAILURE() << "Wine's cmd could not be started";
  }
  ~WineServerKept() {
    if (waiting_) pclose(waiting_);
  }
  WineServerKept(const WineServerKept&) = delete;
  WineServerKept& operator=(const WineServerKept&) = delete;

 private:
  FILE* waiting_ = nullptr;
};

TEST_F(EndToEnd, FewDescriptorsOnAllProcessorsGiveTheWholeReportEveryRun) {
  if (UnderRunner() && !UnderWine()) {
    GTEST_SKIP() << "The limit would bind the emulator as much as linecount.";
  }
  if (kSanitized) {
    GTEST_SKIP() << "A sanitizer's runtime needs descriptors of its own.";
  }
  // 1,200 files in 40 folders, 4,000 lines.
  for (int k = 0; k < 1200; ++k) {
    const fs::path folder =
        k < 900 ? fs::path("Source") / Numbered("d", k / 30)
                : fs::path("Libraries") / "lib" / Numbered("d", k / 30);
    File(folder / (Numbered("f", k) + ".c"), k % 3 == 0 ? 6 : 2, 20);
  }
  std::optional<WineServerKept> server;
  if (UnderWine()) server.emplace();
  const RunResult whole = Run();
  ASSERT_EQ(0, whole.status) << whole.err;
  ASSERT_NE(std::string::npos, whole.out.find("All: 4000\r\n"));
  // Under Wine, 16 leave room for no worker, and the others for a few.
  const struct {
    int descriptors;
    int runs;
  } kLimits[] = {{16, 20}, {24, 5}, {32, 5}, {40, 5}, {52, 5}};
  for (const auto& limit : kLimits) {
    const std::string nofile = "--nofile=" + std::to_string(limit.descriptors);
    for (int run = 0; run < limit.runs; ++run) {
      SCOPED_TRACE(nofile + ", run " + std::to_string(run));
      const RunResult limited =
          Run("\n", Output::kCapture, {"prlimit", nofile});
      EXPECT_EQ(0, limited.status);
      EXPECT_EQ("", limited.err);
      EXPECT_TRUE(whole.out == limited.out) << limited.out.substr(0, 200);
    }
  }
}

TEST_F(EndToEnd, UnderWineJustAboveTheOneThreadNeedOfAddressSpaceAllRunAsOne) {
  // Near the need, Wine leaves the process no room, at some limits even at
  // its start, for the library that the C library loads when a thread
  // ends; a thread ending there, by itself or stopped by the process's
  // end, aborts the process after its report. Which limits those are
  // depends on how Wine lays out its memory: they come a few hundred KiB
  // wide, every 1,536 KiB, so the runs cover more than that.
  if (!UnderWine()) {
    GTEST_SKIP() << "Limits.AddressSpace* covers the other layers.";
  }
  if (ProcessorCount() < 2) GTEST_SKIP() << "One processor runs one thread.";
  // 1,600 files in 40 folders, 4,800 lines.
  for (int k = 0; k < 1600; ++k) {
    File(fs::path("Source") / Numbered("d", k / 40) / (Numbered("f", k) + ".c"),
         1, 3);
  }
  const WineServerKept server;
  const auto address_space = [](long kib) {
    return std::vector<std::string>{"prlimit",
                                    "--as=" + std::to_string(kib << 10)};
  };
  const std::vector<std::string> one_thread = {"taskset", "-c",
                                               FirstProcessor()};
  const RunResult whole = Run();
  ASSERT_EQ(0, whole.status) << whole.err;
  // The one-thread run's need, to 64 KiB: Wine itself takes most of it.
  long fails = 1 << 20, lives = 4 << 20;
  while (lives - fails > 64) {
    const long mid = (fails + lives) / 2;
    std::vector<std::string> words = one_thread;
    for (const std::string& word : address_space(mid)) words.push_back(word);
    const RunResult run = Run("\n", Output::kCapture, words);
    (run.status == 0 && run.out == whole.out ? lives : fails) = mid;
  }
  for (long above = 1024; above < 1024 + 2048; above += 256) {
    const std::vector<std::string> limit = address_space(lives + above);
    SCOPED_TRACE(limit[1]);
    std::vector<std::string> words = one_thread;
    for (const std::string& word : limit) words.push_back(word);
    const RunResult alone = Run("\n", Output::kCapture, words);
    const RunResult all = Run("\n", Output::kCapture, limit);
    EXPECT_EQ(alone.status, all.status);
    EXPECT_EQ(alone.err, all.err);
    EXPECT_TRUE(alone.out == all.out) << all.out.substr(0, 200);
  }
}

}  // namespace
