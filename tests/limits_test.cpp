// The walk's workers never show under the process's limits either: where
// the one-thread walk lives with a limit on descriptors, on tasks or on
// address space, the run on all processors writes the same bytes and ends
// the same way; and a run that cannot get memory with nothing held ahead
// ends with its own message.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "end_to_end.h"
#include "walk_seam.h"

namespace {

// A uid that nothing else runs as, so that a limit on its tasks counts the
// program's threads alone.
constexpr const char* kLoneUid = "54321";

// Many small folders, a few of them with a file, and the other trees.
void MakeFolders(const fs::path& app) {
  MakeManyFolders(app / "Source", 600, 25);
  for (int i = 0; i < 60; ++i) {
    fs::create_directories(app / "Libraries/lib" / std::to_string(i));
  }
  WriteBytes(app / "Libraries/lib/7/g.h", ContentOf(2, 10));
  WriteBytes(app / "Samples/s/x.cs", ContentOf(4, 30));
}

// Folders of many files each.
void MakeFiles(const fs::path& app) {
  MakeManyFiles(app / "Source", 30, 40);
  for (int j = 0; j < 200; ++j) {
    WriteBytes(app / "Libraries/one" / (Numbered("", j) + ".h"),
               ContentOf(2, 10));
  }
  fs::create_directories(app / "Samples");
}

// Folders of more names than the look-ahead's budget holds, each name 57
// characters, one in a hundred that of a file to count: a worker's listing
// of one runs past the budget and is called off, and the report lists it at
// its place. Made once for the test run, and linked into the test's tree as
// its Source.
constexpr int kHugeFolders = 2;
constexpr int kHugeFolderNames = 50000;

void FillHugeFolders(const fs::path& root) {
  for (int k = 0; k < kHugeFolders; ++k) {
    const fs::path folder = root / "Source" / std::to_string(k);
    fs::create_directories(folder);
    for (int j = 0; j < kHugeFolderNames; ++j) {
      const std::string name = std::string(48, 'n') +
                               std::to_string(100000 + j) +
                               (j % 100 == 0 ? ".c" : ".txt");
      const int fd = open((folder / name).c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd >= 0) close(fd);
    }
  }
}

const fs::path& HugeFolders() {
  static const TempDir made;
  static const bool filled = (FillHugeFolders(made.path), true);
  (void)filled;
  return made.path;
}

void MakeHugeFolders(const fs::path& app) {
  fs::create_directory_symlink(HugeFolders() / "Source", app / "Source");
}

// The words that run a command with its address space limited to kib KiB
// and its stack to 256 KiB.
std::vector<std::string> AddressSpace(long kib) {
  return {
      "sh", "-c",
      "ulimit -s 256 && ulimit -v " + std::to_string(kib) + " && exec \"$@\"",
      "sh"};
}

std::vector<std::string> Joined(std::vector<std::string> first,
                                const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

enum class Limit { kFewDescriptors, kWorkersRunShort, kTasks, kAddressSpace };
enum class Tree { kFolders, kFiles, kHugeFolders };

bool OnDescriptors(Limit limit) {
  return limit == Limit::kFewDescriptors || limit == Limit::kWorkersRunShort;
}

// The words that run a command on one thread on every layer: with four
// descriptors, the standard streams and the report's own, the walk starts
// no worker (WorkerCount), whatever the processors.
const std::vector<std::string> kOneThread = {"prlimit", "--nofile=4"};

class Limits : public EndToEnd,
               public testing::WithParamInterface<std::tuple<Limit, Tree>> {
 protected:
  // The run on one thread under limit: confined to one processor where the
  // limit is one on descriptors, which would undo the four descriptors of
  // kOneThread; with those elsewhere, also where taskset gives no one-
  // thread run.
  RunResult OneThread(const std::vector<std::string>& limit) {
    if (OnDescriptors(std::get<0>(GetParam()))) {
      return Run("\n", Output::kCapture,
                 Joined({"taskset", "-c", FirstProcessor()}, limit));
    }
    return Run("\n", Output::kCapture, Joined(kOneThread, limit));
  }

  // The smallest address space, to 64 KiB, in which the one-thread run
  // writes the whole report and ends with 0.
  long LeastAddressSpace(const RunResult& whole) {
    long fails = 1024, lives = 1 << 20;
    while (lives - fails > 64) {
      const long mid = (fails + lives) / 2;
      const RunResult run = OneThread(AddressSpace(mid));
      (run.status == 0 && run.out == whole.out ? lives : fails) = mid;
    }
    return lives;
  }

  // before, then a limit on descriptors at the smallest count with which
  // the one-thread run writes the whole report.
  std::vector<std::string> LeastDescriptors(
      const std::vector<std::string>& before, const RunResult& whole) {
    for (int count = 4; count < 64; ++count) {
      const std::vector<std::string> words =
          Joined(before, {"prlimit", "--nofile=" + std::to_string(count)});
      const RunResult run = OneThread(words);
      if (run.status == 0 && run.out == whole.out) return words;
    }
    ADD_FAILURE() << "no count of descriptors below 64 lets the run end";
    return {};
  }
};

TEST_P(Limits, AllProcessorsWriteWhatOneWritesUnderTheLimit) {
  const auto [limit, tree] = GetParam();
  if (UnderRunner()) {
    GTEST_SKIP() << "The limits would bind the emulator as much as linecount.";
  }
  if (kSanitized) {
    // Its memory checks open pipes, its reports open files, its leak check
    // starts a task, and it needs far more address space.
    GTEST_SKIP() << "A sanitizer's runtime needs descriptors, tasks and "
                    "address space of its own.";
  }
  if (OnDescriptors(limit) && !ConfinedRunIsOneThread()) {
    GTEST_SKIP() << "taskset gives no one-thread run on this layer, which "
                    "counts every processor of the machine.";
  }
  if (limit == Limit::kTasks && geteuid() != 0) {
    GTEST_SKIP() << "Only root can run the program as a user of its own.";
  }
  const auto make = tree == Tree::kFolders ? MakeFolders
                    : tree == Tree::kFiles ? MakeFiles
                                           : MakeHugeFolders;
  make(app());
  const RunResult whole = Run();
  ASSERT_EQ(0, whole.status) << whole.err;
  std::vector<std::string> words;
  // The limits of the runs on all processors: the one-thread run's, three
  // times over.
  std::vector<std::vector<std::string>> all_limits;
  switch (limit) {
    case Limit::kFewDescriptors:
      // The standard streams, whatever the test's runner leaves open, and
      // one for the walk, as the one-thread walk needs.
      words = LeastDescriptors({}, whole);
      break;
    case Limit::kWorkersRunShort:
      // Three descriptors held from the start: the workers, counted from
      // the limit, find fewer than they count on.
      words = LeastDescriptors(
          {"sh", "-c",
           "exec 3</dev/null 4</dev/null 5</dev/null && exec \"$@\"", "sh"},
          whole);
      break;
    case Limit::kTasks:
      OpenToEveryone(root.path);
      words = {"setpriv",
               std::string("--reuid=") + kLoneUid,
               std::string("--regid=") + kLoneUid,
               "--clear-groups",
               "prlimit",
               "--nproc=3"};
      break;
    case Limit::kAddressSpace: {
      const long least = LeastAddressSpace(whole);
      words = AddressSpace(least + 1024);
      // And once at each of four limits a pool of 64 MiB above that: the
      // promise holds at every limit from the margin up, also where the
      // allocator would have room for a pool of a thread's own that keeps
      // the address space it takes.
      for (long more = 1; more <= 4; ++more) {
        all_limits.push_back(AddressSpace(least + 1024 + (more << 16)));
      }
      break;
    }
  }
  all_limits.insert(all_limits.begin(), 3, words);
  const RunResult alone = OneThread(words);
  EXPECT_EQ(0, alone.status) << alone.err;
  EXPECT_EQ(whole.out, alone.out);
  for (const std::vector<std::string>& all_limit : all_limits) {
    std::string shown;
    for (const std::string& word : all_limit) shown += word + " ";
    SCOPED_TRACE(shown);
    const RunResult all = Run("\n", Output::kCapture, all_limit);
    EXPECT_EQ(alone.out, all.out);
    EXPECT_EQ(alone.err, all.err);
    EXPECT_EQ(alone.status, all.status);
  }
}

std::string NameOfRow(
    const testing::TestParamInfo<std::tuple<Limit, Tree>>& info) {
  const char* kLimits[] = {"FewDescriptors", "WorkersRunShort", "Tasks",
                           "AddressSpace"};
  const char* kTrees[] = {"Folders", "Files", "HugeFolders"};
  return std::string(kLimits[static_cast<int>(std::get<0>(info.param))]) +
         kTrees[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    Walk, Limits,
    testing::Combine(testing::Values(Limit::kFewDescriptors,
                                     Limit::kWorkersRunShort, Limit::kTasks,
                                     Limit::kAddressSpace),
                     testing::Values(Tree::kFolders, Tree::kFiles)),
    NameOfRow);

// Huge folders are a matter of memory alone.
INSTANTIATE_TEST_SUITE_P(WalkHuge, Limits,
                         testing::Combine(testing::Values(Limit::kAddressSpace),
                                          testing::Values(Tree::kHugeFolders)),
                         NameOfRow);

TEST_F(EndToEnd, NoMemoryWithNothingHeldAheadEndsTheRunWithItsMessage) {
  if (UnderRunner() || kSanitized) {
    GTEST_SKIP() << "The address space is the emulator's or the sanitizer's.";
  }
  // One folder whose listing alone needs more memory than the run is given.
  for (int j = 0; j < 30000; ++j) {
    WriteBytes(app() / "Source/wide" / (Numbered("file_number_", j) + ".c"),
               "");
  }
  const RunResult whole = Run();
  ASSERT_EQ(0, whole.status);
  long fails = 1024, lives = 1 << 20;
  const std::vector<std::string>& one = kOneThread;
  while (lives - fails > 64) {
    const long mid = (fails + lives) / 2;
    const RunResult run =
        Run("\n", Output::kCapture, Joined(one, AddressSpace(mid)));
    (run.status == 0 ? lives : fails) = mid;
  }
  // The listing of wide is the first thing the report needs: the one-
  // thread run prints nothing before it fails, and neither may the run on
  // all processors.
  const std::vector<std::string> limit = AddressSpace(lives - 1536);
  const RunResult alone = Run("\n", Output::kCapture, Joined(one, limit));
  EXPECT_EQ(255, alone.status);
  EXPECT_EQ("Out of memory", alone.err);
  EXPECT_EQ("", alone.out);
  const RunResult all = Run("\n", Output::kCapture, limit);
  EXPECT_EQ(alone.status, all.status);
  EXPECT_EQ(alone.err, all.err);
  EXPECT_EQ(alone.out, all.out);
}

// Whether the program under test is linked statically: an ELF file with no
// interpreter among its program headers.
bool LinkedStatically() {
  std::ifstream file(ProgramUnderTest(), std::ios::binary);
  Elf64_Ehdr header{};
  if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) return false;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return false;
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr program_header{};
    file.seekg(header.e_phoff + i * sizeof program_header);
    if (!file.read(reinterpret_cast<char*>(&program_header),
                   sizeof program_header)) {
      return false;
    }
    if (program_header.p_type == PT_INTERP) return false;
  }
  return true;
}

TEST_F(EndToEnd, TightAddressSpaceEndsWithTheReportOrItsMessage) {
  if (UnderRunner() || kSanitized) {
    GTEST_SKIP() << "The address space is the emulator's or the sanitizer's.";
  }
  MakeFiles(app());
  const RunResult whole = Run();
  ASSERT_EQ(0, whole.status) << whole.err;
  // From the least address space in which the run on one processor writes
  // the whole report down to where the system cannot start the program
  // (the loader's own status, 127), on one processor and on all: each run
  // ends with the whole report or with "Out of memory", never by a signal.
  const std::vector<std::string>& one = kOneThread;
  long lives = 1 << 20, fails = 1024;
  while (lives - fails > 16) {
    const long mid = (fails + lives) / 2;
    const RunResult run =
        Run("\n", Output::kCapture, Joined(one, AddressSpace(mid)));
    (run.status == 0 ? lives : fails) = mid;
  }
  // A program linked statically has no loader to refuse it: below what its
  // C and C++ runtimes need to start, their own start-up, before main, dies
  // of the null pointer that a refused allocation gives (a static program
  // of a dozen lines does the same), with nothing written.
  const bool static_program = LinkedStatically();
  for (const bool alone : {true, false}) {
    SCOPED_TRACE(alone ? "one processor" : "all processors");
    int outs = 0;
    for (long kib = lives + 64; kib > 0; kib -= 8) {
      const std::vector<std::string> limit = AddressSpace(kib);
      const RunResult run =
          Run("\n", Output::kCapture, alone ? Joined(one, limit) : limit);
      if (run.status == 127) break;
      if (static_program && outs > 0 && run.status == 128 + SIGSEGV &&
          run.out.empty() && run.err.empty()) {
        break;
      }
      SCOPED_TRACE(kib);
      if (run.status == 0) {
        EXPECT_EQ(whole.out, run.out);
      } else {
        EXPECT_EQ(255, run.status) << run.err;
        EXPECT_EQ("Out of memory", run.err);
        ++outs;
      }
    }
    EXPECT_LT(0, outs);  // the scan reached below the run's need
  }
}

}  // namespace
