#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/mapped_allocator.h"
#include "platform/output_block.h"
#include "platform/start_path.h"
#include "platform/text_codec.h"
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include "test_support.h"
#include "thread_faults.h"

namespace {

class PlatformTest : public testing::Test {
 protected:
  TempDir root;
  ScopedCurrentDir inside{root.path};
};

// LoadFileBytes of path through a buffer of a chunk's size, each chunk
// handed to consume.
int64_t LoadChunks(const std::u16string& path,
                   const std::function<void(std::string_view)>& consume) {
  std::vector<char> buffer(kReadChunkSize);
  return LoadFileBytes(path, buffer.data(), buffer.size(),
                       [&](std::string_view chunk, const OpenedFile&) {
                         consume(chunk);
                         return AfterChunk::kReadOn;
                       });
}

std::string LoadWhole(const std::u16string& path, int64_t* size = nullptr) {
  std::string content;
  const int64_t got =
      LoadChunks(path, [&](std::string_view chunk) { content.append(chunk); });
  if (size) *size = got;
  return content;
}

void ExpectReadFailure(const std::u16string& path) {
  try {
    LoadWhole(path);
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(kReadFailure, failure.what());
  }
}

TEST_F(PlatformTest, ListDirectoryGivesEveryNameButDotAndDotDot) {
  WriteBytes("d/.hidden", "");
  WriteBytes("d/file.c", "");
  fs::create_directory("d/sub");
  std::vector<std::u16string> names = ListDirectory(u"d");
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::u16string>{u".hidden", u"file.c", u"sub"}),
            names);
  EXPECT_TRUE(ListDirectory(u"missing").empty());
  EXPECT_TRUE(ListDirectory(u"d/file.c").empty());
}

TEST_F(PlatformTest,
       ListingOfAFolderThatCannotBeListedFailsAndAnEmptyOneIsListed) {
  // Both give no names; only the end tells the walk which it was.
  fs::create_directory("empty");
  WriteBytes("file.c", "x");
  const auto go_on = [](size_t) { return true; };
  NameBlock names;
  EXPECT_EQ(ListingEnd::kListed, ListDirectoryInto(u"empty", names, go_on));
  EXPECT_EQ(0u, names.size());
  for (const std::u16string dir : {u"missing", u"file.c"}) {
    SCOPED_TRACE(NameBytesOfText(dir));
    EXPECT_EQ(ListingEnd::kFailed, ListDirectoryInto(dir, names, go_on));
    EXPECT_EQ(0u, names.size());
  }
}

TEST_F(PlatformTest, ListingShowsAPlainFileOnlyForARegularFileThatIsNoLink) {
  WriteBytes("d/file.c", "x");
  fs::create_directory("d/sub");
  fs::create_symlink("file.c", "d/link.c");
  fs::create_symlink("sub", "d/link_to_dir");
  std::vector<char> plain_files;
  const std::vector<std::u16string> names = ListDirectory(u"d", plain_files);
  ASSERT_EQ(4u, names.size());
  ASSERT_EQ(names.size(), plain_files.size());
  for (size_t i = 0; i < names.size(); ++i) {
    // The generic layer's listing tells no kind: each status is asked.
    EXPECT_EQ(kLinuxLayer && names[i] == u"file.c", plain_files[i] != 0)
        << NameBytesOfText(names[i]);
  }
}

TEST_F(PlatformTest, KindOfPathFollowsLinksAndRefusesAngleBrackets) {
  WriteBytes("f.c", "x");
  fs::create_directory("d");
  fs::create_directory_symlink("d", "link_to_dir");
  fs::create_symlink("missing", "dangling.c");
  WriteBytes("a<b.c", "x");
  fs::create_directory("c>d");
  EXPECT_EQ(PathKind::kFile, KindOfPath(u"f.c"));
  EXPECT_EQ(PathKind::kDirectory, KindOfPath(u"d"));
  EXPECT_EQ(PathKind::kDirectory, KindOfPath(u"link_to_dir"));
  EXPECT_EQ(PathKind::kOther, KindOfPath(u"dangling.c"));
  EXPECT_EQ(PathKind::kOther, KindOfPath(u"missing"));
  EXPECT_EQ(PathKind::kOther, KindOfPath(u"a<b.c"));
  EXPECT_EQ(PathKind::kOther, KindOfPath(u"c>d"));
  EXPECT_EQ(PathKind::kOther, KindOfPath(u"/dev/null"));
}

TEST_F(PlatformTest, IdentityOfSeesThroughLinks) {
  fs::create_directory("d");
  fs::create_directory("e");
  fs::create_directory_symlink("d", "link");
  EXPECT_EQ(IdentityOf(u"d"), IdentityOf(u"link"));
  EXPECT_NE(IdentityOf(u"d"), IdentityOf(u"e"));
  EXPECT_EQ(DirIdentity{}, IdentityOf(u"missing"));
}

TEST_F(PlatformTest, LoadFileBytesGivesEveryByteUnchangedAndTheSize) {
  std::string bytes;
  // Longer than one read, with CR LF pairs and zero bytes on the way.
  for (int k = 0; k < 300000; ++k)
    bytes += static_cast<char>("a\r\n\0x"[k % 5]);
  WriteBytes("big.c", bytes);
  int64_t size = 0;
  EXPECT_EQ(bytes, LoadWhole(u"big.c", &size));
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), size);
  WriteBytes("empty.c", "");
  EXPECT_EQ("", LoadWhole(u"empty.c", &size));
  EXPECT_EQ(0, size);
}

TEST_F(PlatformTest, LoadFileBytesFailsOnMissingFilesAndDoubleColons) {
  WriteBytes("a::b.c", "x");
  ExpectReadFailure(u"a::b.c");
  ExpectReadFailure(u"missing.c");
}

TEST_F(PlatformTest, LoadFileBytesRefusesWhatTookAFilesPlaceAfterItsKind) {
  // The walk asks a file's kind before it opens it; whatever has taken the
  // file's place by then must neither block the open nor be read for ever.
  const struct {
    const char* what;
    std::function<void()> swap;
  } kCases[] = {
      {"fifo", [] { ASSERT_EQ(0, mkfifo("f.c", 0644)); }},
      {"endless device", [] { fs::create_symlink("/dev/zero", "f.c"); }},
      {"empty device", [] { fs::create_symlink("/dev/null", "f.c"); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteBytes("f.c", "x");
    ASSERT_EQ(PathKind::kFile, KindOfPath(u"f.c"));
    fs::remove("f.c");
    c.swap();
    // Should the open block on the fifo, a writer comes and goes after a
    // while, so that the test ends.
    std::atomic<bool> done = false;
    std::thread unblock([&] {
      for (int k = 0; k < 200 && !done; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (done) return;
      const int fd = open("f.c", O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    });
    std::string outcome = "read to its end";
    try {
      size_t seen = 0;
      LoadChunks(u"f.c", [&](std::string_view chunk) {
        seen += chunk.size();
        if (seen > (1 << 20)) throw std::logic_error("read on past 1 MiB");
      });
    } catch (const std::exception& failure) {
      outcome = failure.what();
    }
    done = true;
    unblock.join();
    EXPECT_EQ(kReadFailure, outcome);
    fs::remove("f.c");
  }
}

// Puts standard output on the file at path while it lives.
struct OutputTo {
  explicit OutputTo(const char* path) : saved(dup(STDOUT_FILENO)) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  ~OutputTo() {
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
  int saved;
};

TEST_F(PlatformTest, OutputIsCollectedUntilFlushedOrABlockIsFull) {
  OutputTo out("out");
  PrintLine(u"first");
  PrintPrompt(u"> ");
  EXPECT_EQ("", ReadBytes("out"));
  FlushOutput();
  EXPECT_EQ("first\r\n> ", ReadBytes("out"));
  // Lines of 100 bytes: the one that fills the block goes out with it.
  const std::u16string line(98, u'x');
  const size_t to_fill = (kOutputBlockSize + 99) / 100;
  for (size_t k = 1; k < to_fill; ++k) PrintLine(line);
  EXPECT_EQ(9u, ReadBytes("out").size());
  PrintLine(line);
  EXPECT_EQ(9 + 100 * to_fill, ReadBytes("out").size());
  PrintLine(u"last");
  FlushOutput();
  FlushOutput();  // nothing is left to write twice
  EXPECT_TRUE(ReadBytes("out").ends_with("x\r\nlast\r\n"));
  EXPECT_EQ(9 + 100 * to_fill + 6, ReadBytes("out").size());
}

TEST_F(PlatformTest, RefusedFlushFailsOnceAndDropsWhatItHeld) {
  {
    OutputTo full("/dev/full");
    PrintLine(u"refused");
    try {
      FlushOutput();
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(kWriteFailure, failure.what());
    }
    FlushOutput();
  }
  OutputTo out("out");
  PrintLine(u"next");
  FlushOutput();
  EXPECT_EQ("next\r\n", ReadBytes("out"));
}

TEST(ThreadStack, RefusedStackIsAskedAgainDoubledUpToTheMost) {
  // The system refuses the first two stacks as too small: the thread
  // starts with the third, each asked with twice the one before. Refused
  // as too small each time, the stack is asked for up to the most and the
  // thread does not start; refused for any other reason, it is not asked
  // again.
  std::atomic<bool> ran{false};
  const auto run = [](void* argument) {
    static_cast<std::atomic<bool>*>(argument)->store(true);
  };
  ThreadHandle thread;
  {
    const RefusedThreads refused(2, kAllThreads);
    ASSERT_TRUE(StartThread(run, &ran, thread));
    JoinThread(thread);
    const std::vector<size_t> asked = refused.Asked();
    ASSERT_EQ(3u, asked.size());
    EXPECT_LE(kThreadStackSize, asked[0]);
    EXPECT_EQ(2 * asked[0], asked[1]);
    EXPECT_EQ(2 * asked[1], asked[2]);
  }
  EXPECT_TRUE(ran.load());
  {
    const RefusedThreads refused(kAllThreads, kAllThreads);
    EXPECT_FALSE(StartThread(run, &ran, thread));
    const std::vector<size_t> asked = refused.Asked();
    ASSERT_LE(2u, asked.size());
    for (size_t k = 1; k < asked.size(); ++k) {
      EXPECT_EQ(2 * asked[k - 1], asked[k]);
    }
    EXPECT_LE(asked[asked.size() - 2], kMostThreadStackSize / 2);
    EXPECT_GT(asked.back(), kMostThreadStackSize / 2);
  }
  const RefusedThreads refused(0, 0);
  EXPECT_FALSE(StartThread(run, &ran, thread));
  EXPECT_EQ(1u, refused.Asked().size());
}

// Sets the environment variable name to value while it lives.
struct ScopedEnvironment {
  ScopedEnvironment(const char* name, const std::string& value) : name(name) {
    if (const char* was = std::getenv(name)) previous = was;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (previous) {
      setenv(name, previous->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  const char* name;
  std::optional<std::string> previous;
};

TEST_F(PlatformTest, StartPathGivesTheExecutableWithItsLinksFollowed) {
  // What Linux without /proc, and the generic layer, make of the path the
  // program was started by.
  WriteBytes("real/prog", "");
  chmod("real/prog", 0755);
  fs::create_directories("links");
  fs::create_symlink("../real/prog", "links/prog");
  fs::create_directory_symlink("../real", "links/folder");
  WriteBytes("prog", "");  // in the start folder, and no program
  const ScopedEnvironment path("PATH", (root.path / "none").string() + "::" +
                                           (root.path / "links").string());
  const std::string real = fs::canonical("real/prog").string();
  const std::string here = fs::canonical("prog").string();
  const struct {
    const char* started_as;
    bool searched;
    std::string executable;
  } kCases[] = {
      {"links/prog", false, real},
      {"./links/folder/prog", true, real},
      {"links/../links/folder/prog", false, real},
      // A bare name: on PATH, past the start folder's file that is no
      // program; or, not searched, in the start folder.
      {"prog", true, real},
      {"prog", false, here},
      // What cannot be resolved stays as it is.
      {"missing/prog", false, "missing/prog"},
      {"", true, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.started_as) + (c.searched ? " searched" : ""));
    EXPECT_EQ(c.executable,
              NameBytesOfText(ExecutableOfStartPath(c.started_as, c.searched)));
  }
  EXPECT_EQ(u"", ExecutableOfStartPath(nullptr, true));
}

TEST_F(PlatformTest, BackslashesInNamesAreOrdinaryCharacters) {
  WriteBytes("a\\b.c", "backslash");
  WriteBytes("a/b.c", "slash");
  EXPECT_EQ("backslash", LoadWhole(u"a\\b.c"));
  EXPECT_EQ(PathKind::kFile, KindOfPath(u"a\\b.c"));
}

TEST_F(PlatformTest, NamesThatAreNotUtf8OpenTheFilesTheyName) {
  WriteBytes("d/\xF6.c", "latin");
  WriteBytes("d/\xC3\xB6.c", "utf8");
  for (const std::u16string& name : ListDirectory(u"d")) {
    const std::u16string shown = ShownText(name);
    EXPECT_EQ(u"\u00f6.c", shown);
    EXPECT_EQ(PathKind::kFile, KindOfPath(u"d/" + name));
    EXPECT_EQ(name[0] == 0xDCF6 ? "latin" : "utf8", LoadWhole(u"d/" + name));
  }
}

#if defined(__GLIBC__)
// The process's address space, in KiB (VmSize).
int64_t AddressSpaceKiB() {
  FILE* const status = fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  int64_t kib = -1;
  while (fgets(line, sizeof line, status)) {
    if (sscanf(line, "VmSize: %" SCNd64, &kib) == 1) break;
  }
  fclose(status);
  return kib;
}

// How many pools the C library's allocator has made so far.
int AllocatorPools() {
  char* text = nullptr;
  size_t size = 0;
  FILE* const out = open_memstream(&text, &size);
  if (!out) return -1;
  malloc_info(0, out);
  fclose(out);
  const std::string info(text, size);
  free(text);
  int pools = 0;
  for (size_t at = info.find("<heap nr="); at != std::string::npos;
       at = info.find("<heap nr=", at + 1)) {
    ++pools;
  }
  return pools;
}
#endif

TEST(PlatformAllocator, UnderAnAddressSpaceLimitTheThreadsShareOnePool) {
#if defined(__GLIBC__)
  if (UnderRunner()) {
    GTEST_SKIP() << "The address-space limit would bind the emulator.";
  }
  if (kSanitized || AllocatorPools() < 1) {
    // A sanitizer's allocator is its own, and its shadow memory needs far
    // more address space than any limit here.
    GTEST_SKIP() << "The allocator is not the C library's own.";
  }
  // A pool of a thread's own takes 64 MiB of address space and keeps it;
  // under a limit, the threads must use the one they share. In a process
  // of its own, whose pools are not yet made.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rlimit limit;
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = rlim_t{8} << 30;  // room for pools, were they made
        setrlimit(RLIMIT_AS, &limit);
        ShareAllocatorPools();
        for (int k = 0; k < 4; ++k) {
          std::thread([] { free(malloc(64)); }).join();
        }
        const int pools = AllocatorPools();
        std::_Exit(pools == 1 ? 0 : 10 + pools);
      },
      testing::ExitedWithCode(0), "");
#else
  GTEST_SKIP() << "The allocator's pools are the C library's affair.";
#endif
}

TEST(PlatformAllocator, ABigArrayOfTheWalkGoesBackWholeWhenFreed) {
#if defined(__GLIBC__)
  if (!kLinuxLayer || kSanitized || UnderRunner()) {
    GTEST_SKIP() << "The address space told is the C library's heap's.";
  }
  // In a process of its own, whose address space nothing else moves. The
  // heap would keep a freed block of 2 MiB below a later one (once a block
  // of that size has been freed, the C library takes such blocks from its
  // heap): a mapping of its own goes back whole.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Kept apart from the compiler, which may drop a malloc and its free.
        char* volatile warm = static_cast<char*>(malloc(size_t{4} << 20));
        warm[0] = 1;
        free(warm);
        const int64_t before = AddressSpaceKiB();
        MappedAllocator<char> allocator;
        char* const big = allocator.allocate(size_t{2} << 20);
        big[0] = 1;
        char* volatile after = static_cast<char*>(malloc(size_t{64} << 10));
        after[0] = 1;
        allocator.deallocate(big, size_t{2} << 20);
        const int64_t grown = AddressSpaceKiB() - before;
        free(after);
        std::_Exit(grown < 1024 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
#else
  GTEST_SKIP() << "The address space told is the C library's heap's.";
#endif
}

}  // namespace
