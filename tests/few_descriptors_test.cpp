// The program on all processors under limits on descriptors that leave
// too few for a worker each, run many times: every run writes the report
// of a run without the limit. Under Wine each thread holds descriptors of
// its own for its talk with Wine's server, and the Windows layer knows the
// limit only by measuring what is free.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "end_to_end.h"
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

}  // namespace
