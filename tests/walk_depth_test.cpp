// Depth costs the walk no stack: the report's visit, the drop of the work
// held ahead of it, the release of listings and the freeing of the tree go
// through a tree thousands of folders deep without recursing, on one
// thread and with workers. Each runs on a thread of its own whose stack is
// measured, and may take no more of it for a deep tree than for a shallow
// one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "count/dir_counter.h"
#include "count/line_counter.h"
#include "count/walk/board.h"
#include "count/walk/chain.h"
#include "count/walk/read_buffer.h"
#include "count/walk/walk.h"
#include "report/file_line.h"
#include "test_support.h"
#include "walk_seam.h"

namespace {

// Far past the levels that a path of the system may hold.
constexpr int kDeep = 5000;
constexpr int kShallow = 10;

// The stack that a deep tree may take beyond a shallow one: a recursion
// takes a hundred bytes and more for each level.
constexpr size_t kMostMoreStack = 64 * 1024;

// The stack of a measured thread: far more than any walk needs, so that
// one that recurses shows what it took rather than crash.
constexpr size_t kMeasuredStack = 16 << 20;
constexpr unsigned char kUntouched = 0xA5;

// The bytes at the low end of stack that still hold kUntouched; read
// without a sanitizer's checks, as they are the stack of a thread that
// has ended.
__attribute__((no_sanitize_address)) size_t UntouchedBytes(
    const unsigned char* stack) {
  size_t k = 0;
  while (k < kMeasuredStack && stack[k] == kUntouched) ++k;
  return k;
}

// Runs body on a thread of its own, and gives the bytes of its stack that
// it used: the stack is filled with kUntouched first, and what no longer
// holds it from the top down was used.
size_t StackUsedBy(const std::function<void()>& body) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* const mapping =
      mmap(nullptr, kMeasuredStack + page, PROT_READ | PROT_WRITE,
           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::runtime_error("mmap failed");
  mprotect(mapping, page, PROT_NONE);  // a guard page below the stack
  unsigned char* const stack = static_cast<unsigned char*>(mapping) + page;
  std::memset(stack, kUntouched, kMeasuredStack);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, stack, kMeasuredStack);
  pthread_t thread;
  const int error = pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        // The read buffer that a walk made on this thread goes with it, as
        // a worker's does.
        FreeReadBuffer();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    munmap(mapping, kMeasuredStack + page);
    throw std::runtime_error("pthread_create failed");
  }
  pthread_join(thread, nullptr);
  const size_t used = kMeasuredStack - UntouchedBytes(stack);
  munmap(mapping, kMeasuredStack + page);
  return used;
}

// What the walk writes of the seam's deep tree (SeamPlan::deep_folders).
std::string DeepTreeLines(int folders, bool bottom_unreadable) {
  std::string lines;
  int32_t total = 0;
  for (int level = 0; level <= folders; ++level) {
    if (level == folders && bottom_unreadable) return lines;
    const int size = level % 9 + 1;
    const int32_t count = CountLines(std::string(size, '\n'));
    for (char16_t unit : FileLineText(u"f.c", count, size)) {
      lines += static_cast<char>(unit);
    }
    lines += '\n';
    total += count;
  }
  return lines + std::to_string(total) + "\n";
}

TEST(WalkDepth, DeepTreeIsWalkedOnTheStackOfAShallowOne) {
  const struct {
    const char* what;
    int workers;
    bool bottom_unreadable;
  } kCases[] = {
      {"one thread", 0, false},
      {"workers", 4, false},
      // The run ends with the whole chain held, which is freed then.
      {"one thread, the last file unreadable", 0, true},
      {"workers, the last file unreadable", 4, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    size_t used[2] = {};
    const int folders[2] = {kShallow, kDeep};
    for (int k = 0; k < 2; ++k) {
      SeamPlan plan;
      plan.fault.deep_folders = folders[k];
      plan.fault.deep_bottom_unreadable = c.bottom_unreadable;
      WalkRun run;
      used[k] = StackUsedBy([&] {
        run = RunWalk({{u"Deep", true, true, {}}}, Workers(c.workers), plan);
      });
      EXPECT_EQ(DeepTreeLines(folders[k], c.bottom_unreadable), run.lines);
      EXPECT_EQ(c.bottom_unreadable ? kReadFailure : "", run.failure);
    }
    EXPECT_LE(used[1], used[0] + kMostMoreStack)
        << "stack taken by a tree " << kDeep << " folders deep: " << used[1]
        << " bytes; " << kShallow << " deep: " << used[0];
  }
}

TEST(WalkDepth, EachFileCostsTheSameStepsAndPathUnitsAtAnyDepth) {
  // The steps from a folder to its parent that the walk takes (its order,
  // the folders it is in, its paths) and the units of the paths it writes
  // come to a few for each file, however deep the chain: each thread goes
  // down it once, and writes each name of it once. Going up it for every
  // file would take hundreds at 200 folders and twice that at 400.
  for (const int workers : {0, 4}) {
    const uint64_t threads = static_cast<uint64_t>(workers) + 1;
    const uint64_t most_steps_per_file = 4 * threads + 4;
    const uint64_t most_units_per_file = 6 * threads + 6;
    for (const int folders : {200, 400}) {
      SCOPED_TRACE(testing::Message()
                   << workers << " workers, " << folders << " folders");
      ChainCosts costs;
      SeamPlan plan;
      plan.fault.deep_folders = folders;
      CountChainCosts(&costs);
      const WalkRun run =
          RunWalk({{u"Deep", true, true, {}}}, Workers(workers), plan);
      CountChainCosts(nullptr);
      EXPECT_EQ(DeepTreeLines(folders, false), run.lines);
      const uint64_t files = static_cast<uint64_t>(folders) + 1;
      EXPECT_LE(costs.steps.load(), most_steps_per_file * files);
      EXPECT_LE(costs.path_units.load(), most_units_per_file * files);
    }
  }
}

// A chain of levels folders below top, each named "d" and the only folder
// of the one above it; each from depth first_file on holds a file f.c.
const std::vector<WalkRoot> kChainRoots = {{u"Chain", true, true, {}}};

void MakeChain(const fs::path& top, int levels, int first_file) {
  fs::path folder = top;
  for (int level = 0; level < levels; ++level) {
    fs::create_directories(folder);
    if (level >= first_file) {
      WriteBytes(folder / "f.c", ContentOf(1 + level % 5, 12));
    }
    folder /= "d";
  }
}

TEST(WalkDepth, EachFileOfARealChainCostsTheSystemTheSameAtAnyDepth) {
  // The system is handed a file's name, and the name of each folder once
  // for each thread that goes down to it: a whole path would have it
  // resolve every folder of the chain again for each file, hundreds of
  // units a file at 100 folders deep and twice that at 200.
  for (const int workers : {0, 4}) {
    const int64_t threads = workers + 1;
    for (const int levels : {100, 200}) {
      SCOPED_TRACE(testing::Message()
                   << workers << " workers, " << levels << " folders");
      TempDir root;
      ScopedCurrentDir inside{root.path};
      MakeChain(root.path / "Chain", levels, 0);
      ExpectAsAlone(kChainRoots, Workers(workers), SeamPlan());
      EXPECT_LE(SystemPathUnits(), (4 * threads + 16) * levels);
    }
  }
}

TEST(WalkDepth, LinkBackUpADeepChainIsNotEnteredAgain) {
  // A link from 19 folders deep to the one 16 deep, on a thread that holds
  // the whole chain: the folders deeper than the first few are told by the
  // chain's map, not looked through.
  for (const int workers : {0, 4}) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    TempDir root;
    ScopedCurrentDir inside{root.path};
    MakeChain(root.path / "Chain", 20, 0);
    fs::path bottom = root.path / "Chain";
    for (int level = 0; level < 19; ++level) bottom /= "d";
    fs::create_directory_symlink("../../..", bottom / "up");
    const WalkRun run = RunWalk(kChainRoots, Workers(workers));
    EXPECT_EQ("", run.failure);
    EXPECT_EQ(20u, static_cast<size_t>(
                       std::count(run.lines.begin(), run.lines.end(), '\n')) -
                       1);
  }
}

TEST(WalkDepth, FolderThatCannotBeHeldIsReachedByItsWholePath) {
  // Whatever keeps a folder from being held, the walk takes whole paths
  // there, and writes what the one-thread walk does.
  TempDir root;
  ScopedCurrentDir inside{root.path};
  MakeChain(root.path / "Chain", 12, 0);
  const struct {
    const char* what;
    WalkRole role;
    int workers;
    int nth;
    int error;
  } kCases[] = {
      {"no descriptor, a worker", WalkRole::kWorker, 4, 1, EMFILE},
      {"no memory, a worker", WalkRole::kWorker, 4, 2, ENOMEM},
      {"refused, a worker", WalkRole::kWorker, 4, 3, EACCES},
      {"gone, the report alone", WalkRole::kReport, 0, 1, ENOENT},
      {"no descriptor, the report alone", WalkRole::kReport, 0, 4, EMFILE},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    SeamPlan plan;
    plan.fault.call_faults[0] = {
        {c.role, kAny}, SeamCall::kHold, c.nth, c.error};
    plan.hold.report_yields_to_workers = c.workers > 0;
    ExpectAsAlone(kChainRoots, Workers(c.workers), plan);
    EXPECT_EQ(1, CallFaultsMet());
  }
}

TEST(WalkDepth, ShortageMetThroughAHeldFolderIsAskedAgainByTheWholePath) {
  // A worker refused a descriptor for a file it opens, or a folder it lists,
  // through the folder it holds lets go of that folder and asks again by
  // the whole path: it goes on with that task, where one short of
  // descriptors would give its work back and leave it to the report. Files
  // are only where folders are held, and a worker's fifth listing is at
  // least that deep.
  TempDir root;
  ScopedCurrentDir inside{root.path};
  MakeChain(root.path / "Chain", 30, 4);
  const struct {
    const char* what;
    DescriptorFault fault;
  } kCases[] = {
      {"a file's open", {{WalkRole::kWorker, kAny}, 0, 1}},
      {"a listing", {{WalkRole::kWorker, kAny}, 5, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    SeamPlan plan;
    plan.fault.descriptor_faults[0] = c.fault;
    plan.hold.report_yields_to_workers = true;
    const SeamCounts counts = ExpectAsAlone(kChainRoots, Workers(1), plan);
    EXPECT_EQ(1, counts.refused_descriptors[kWorker]);
    if (c.fault.nth_open > 0) {
      EXPECT_LE(c.fault.nth_open, counts.files[kWorker]);
    } else {
      EXPECT_LE(c.fault.nth_list, counts.listings[kWorker]);
    }
  }
}

// Makes each of names a folder below the one before, from top on, with
// each of files in the last: by descriptors, as a path past the system's
// limit can be made only so.
void MakeByDescriptors(const fs::path& top,
                       const std::vector<std::string>& names,
                       const std::vector<std::string>& files) {
  fs::create_directories(top);
  int at = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  for (const std::string& name : names) {
    ASSERT_EQ(0, mkdirat(at, name.c_str(), 0755)) << name;
    const int below = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(at);
    ASSERT_GE(below, 0);
    at = below;
  }
  for (const std::string& file : files) {
    const int fd = openat(at, file.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(2, write(fd, "a\n", 2));
    close(fd);
  }
  close(at);
}

// The holds of folders that HoldCounted has made.
std::atomic<int> folders_held{0};

bool HoldCounted(const HeldFolder& from, const std::u16string& path,
                 size_t from_length, HeldFolder& folder) {
  const bool held = HoldFolder(from, path, from_length, folder);
  if (held) folders_held.fetch_add(1);
  return held;
}

// What CountDir of dir writes through io: each file's line, the total or
// the failure.
std::string CountedThrough(const std::u16string& dir, int workers,
                           const WalkIo& io) {
  std::string lines;
  try {
    const int32_t total = CountDir(
        dir, true, true,
        [&lines](const std::u16string& name, int32_t count, int64_t size) {
          for (const char16_t unit : FileLineText(name, count, size)) {
            lines += static_cast<char>(unit);
          }
          lines += '\n';
        },
        workers, &io);
    return lines + std::to_string(total);
  } catch (const RunFailure& failure) {
    return lines + failure.what();
  }
}

TEST(WalkDepth, FoldersHeldKeepTheRulesOfWholePaths) {
  // Through a held folder, a name holding '<' or '>', or below a folder
  // whose name holds one, is of no kind that is counted, a file whose path
  // holds "::", in its name or a folder's, cannot be read, and a name whose
  // whole path is past the system's limit is of no kind, as on whole
  // paths: PATH_MAX bytes with its end, which the whole path of the last
  // folder here and a name of 70 bytes come within, and one of 71 do not.
  // The folders above each rule's are held first, so that the rule's is
  // held from them; a read failure ends a tree, so each has one rule.
  TempDir root;
  ScopedCurrentDir inside{root.path};
  MakeByDescriptors(root.path / "Angles", {"d", "d", "d", "p<q", "d"}, {"f.c"});
  MakeByDescriptors(root.path / "Angles", {"e", "e", "e", "e"},
                    {"f.c", "x<y>.c"});
  MakeByDescriptors(root.path / "Colons", {"d", "d", "d", "x::y", "d"},
                    {"f.c"});
  MakeByDescriptors(root.path / "ColonName", {"e", "e", "e", "e"},
                    {"a::b.c", "f.c"});
  const std::string near(68, 'x');
  MakeByDescriptors(root.path / "Long",
                    std::vector<std::string>(20, std::string(200, 'n')),
                    {"f.c", near + ".c", near + "y.c"});
  WalkIo whole = PlatformWalkIo();
  whole.hold = nullptr;
  WalkIo held = PlatformWalkIo();
  held.hold = HoldCounted;
  for (const char16_t* const dir :
       {u"Angles", u"Colons", u"ColonName", u"Long"}) {
    for (const int workers : {0, 4}) {
      SCOPED_TRACE(testing::Message() << workers << " workers");
      folders_held = 0;
      const std::string through_held = CountedThrough(dir, workers, held);
      EXPECT_LT(0, folders_held.load());
      EXPECT_EQ(CountedThrough(dir, workers, whole), through_held);
    }
  }
  const std::string long_lines = CountedThrough(u"Long", 0, held);
  EXPECT_NE(std::string::npos, long_lines.find(near + ".c"));
  EXPECT_EQ(std::string::npos, long_lines.find(near + "y.c"));
}

TEST(WalkDepth, DeepLookAheadIsDroppedAndFreedOnTheStackOfAShallowOne) {
  // The report has passed a chain of folders, and below the last of them
  // workers have listed as many more ahead of it: the drop frees those,
  // each off the budget, and the tree is freed at the walk's end.
  size_t used[2] = {};
  const int folders[2] = {kShallow, kDeep};
  for (int k = 0; k < 2; ++k) {
    bool dropped = false;
    int64_t held = -1;
    used[k] = StackUsedBy([&] {
      auto board = std::make_unique<WorkBoard>(PlatformWalkIo(), 1,
                                               kLookAheadBytes, kMostHeldBytes);
      std::vector<std::unique_ptr<WalkDir>> roots;
      auto root = std::make_unique<WalkDir>();
      WalkDir* ahead = nullptr;
      WalkDir* at = root.get();
      for (int level = 0; level < 2 * folders[k]; ++level) {
        at->passed = level <= folders[k];
        at->state = TaskState::kDone;
        at->entries = WalkEntries(1);
        auto sub = std::make_unique<WalkDir>();
        sub->parent = at;
        sub->depth = at->depth + 1;
        if (!at->passed) {
          LookAheadBudget::Listing listing(board->budget(), *at, true, false);
          at->held_bytes = listing.Keep(100);
          if (!ahead) ahead = at;
        }
        at->entries[0].dir = std::move(sub);
        at = at->entries[0].dir.get();
      }
      roots.push_back(std::move(root));
      board->DropLookAhead(roots);
      dropped =
          ahead->entries.empty() && ahead->state.load() == TaskState::kPending;
      held = board->budget().held();
      roots.clear();
      board.reset();
    });
    EXPECT_TRUE(dropped) << folders[k];
    EXPECT_EQ(0, held) << folders[k];
  }
  EXPECT_LE(used[1], used[0] + kMostMoreStack)
      << "stack taken by a tree " << 2 * kDeep << " folders deep: " << used[1]
      << " bytes; " << 2 * kShallow << " deep: " << used[0];
}

}  // namespace
