// Runs the built program against trees and a machine that misbehave: files
// and folders it may not read, links that lead back up, and names no one
// would choose.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include "end_to_end.h"

namespace {

// The user that the program runs as when root drops its rights.
const char kNobody[] = "65534";

std::string Quoted(const fs::path& path) {
  std::string quoted = "'";
  for (char c : path.string()) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// The report lines of out from the k-th on, joined again.
std::string LinesFrom(const std::vector<std::string>& out, size_t k) {
  std::string bytes;
  for (; k < out.size(); ++k) bytes += out[k] + "\r\n";
  return bytes;
}

class Faults : public EndToEnd {
 protected:
  // The words that start the program so that file modes bind it: as root,
  // setpriv down to an unprivileged user; as anyone else, nothing, when a
  // mode of 000 already stops that user's reads. Empty optional, with
  // why_not set, when neither works here.
  std::optional<std::vector<std::string>> Unprivileged() {
    // The run needs to reach the program and its tree.
    OpenToEveryone(root.path);
    const fs::path open_file = root.path / "probe-open";
    const fs::path shut_file = root.path / "probe-shut";
    WriteBytes(open_file, "x");
    WriteBytes(shut_file, "x");
    fs::permissions(open_file, fs::perms::owner_read | fs::perms::group_read |
                                   fs::perms::others_read);
    fs::permissions(shut_file, fs::perms::none);
    std::vector<std::string> before;
    if (geteuid() == 0) {
      before = {"setpriv", std::string("--reuid=") + kNobody,
                std::string("--regid=") + kNobody, "--clear-groups", "--"};
    }
    std::string probe;
    for (const std::string& word : before) probe += word + " ";
    probe += "sh -c 'cat \"$0\" && ! cat \"$1\"' " + Quoted(open_file) + " " +
             Quoted(shut_file) + " >/dev/null 2>&1";
    const int status = std::system(probe.c_str());
    fs::remove(open_file);
    fs::remove(shut_file);
    if (status == 0) return before;
    why_not = geteuid() == 0
                  ? "setpriv is missing or cannot run a command as user " +
                        std::string(kNobody) + " that file modes bind"
                  : "this user reads files of mode 000";
    return std::nullopt;
  }

  // Takes every right away from path until the test ends.
  void Seal(const fs::path& path) {
    fs::permissions(app() / path, fs::perms::none);
    sealed.push_back(app() / path);
  }

  void TearDown() override {
    // Without rights restored, removing the tree fails for anyone but root.
    for (const fs::path& path : sealed) {
      fs::permissions(path, fs::perms::owner_all);
    }
  }

  std::string why_not;
  std::vector<fs::path> sealed;
};

TEST_F(Faults, FileThatCannotBeOpenedEndsTheRunAfterTheLinesBeforeIt) {
  File("Source/ok.c", 3, 20);
  File("Libraries/zz/locked.c", 4, 20);
  const auto before = Unprivileged();
  if (!before) GTEST_SKIP() << why_not;
  Seal("Libraries/zz/locked.c");
  const RunResult result = Run("\n", Output::kCapture, *before);
  EXPECT_EQ(Lines({"ok.c:                        3line     20b", "3", "",
                   "Libraries\\zz", kSeparator}),
            result.out);
  EXPECT_EQ(kReadFailureText, result.err);
  EXPECT_EQ(255, result.status);
}

TEST_F(Faults, FolderThatCannotBeListedCountsZeroAndTheRunGoesOn) {
  File("Source/ok.c", 3, 20);
  File("Source/shut/x.c", 50, 200);
  File("Libraries/shut/y.c", 60, 200);
  File("Samples/shut/z.c", 70, 200);
  const auto before = Unprivileged();
  if (!before) GTEST_SKIP() << why_not;
  for (const char* path : {"Source/shut", "Libraries/shut", "Samples/shut"}) {
    Seal(path);
  }
  const RunResult result = Run("\n", Output::kCapture, *before);
  EXPECT_EQ(Lines({"ok.c:                        3line     20b", "3", "",
                   "Libraries\\shut", kSeparator, "0", ""}) +
                Closing({"Samples\\shut: 0"}, 0, 3, 0, 0, 3),
            result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.status);
}

TEST_F(Faults, FileInAFolderThatMayBeListedButNotSearchedIsPassedOver) {
  // Its listing names the file, whose status cannot be had, then as later:
  // no file to count, on every layer, and the run goes on.
  File("Source/ok.c", 3, 20);
  File("Source/listed/x.c", 50, 200);
  File("Libraries/zz/listed/y.c", 60, 200);
  const auto before = Unprivileged();
  if (!before) GTEST_SKIP() << why_not;
  for (const char* path : {"Source/listed", "Libraries/zz/listed"}) {
    fs::permissions(app() / path, fs::perms::owner_read |
                                      fs::perms::group_read |
                                      fs::perms::others_read);
    sealed.push_back(app() / path);
  }
  const RunResult result = Run("\n", Output::kCapture, *before);
  EXPECT_EQ(Lines({"ok.c:                        3line     20b", "3", "",
                   "Libraries\\zz", kSeparator, "0", ""}) +
                Closing({}, 0, 3, 0, 0, 3),
            result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.status);
}

TEST_F(Faults, NonBlockingStandardStreamsAreWaitedFor) {
  // More report than the output pipe holds.
  std::multiset<std::string> source_lines;
  for (int k = 0; k < 150; ++k) {
    const std::string name = std::to_string(k) + ".c";
    File(fs::path("Source") / name, 2, 10);
    source_lines.insert(FileLine(name, 2, 10));
  }
  const RunResult result = RunOnNonBlockingPipes(
      app() / ProgramUnderTest().filename(), elsewhere(), "\n", "All: 300\r\n");
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.status);
  const std::vector<std::string> out = SplitLines(result.out);
  ASSERT_GE(out.size(), source_lines.size());
  EXPECT_EQ(source_lines, std::multiset<std::string>(
                              out.begin(), out.begin() + source_lines.size()));
  EXPECT_EQ(Lines({"300", ""}) + Closing({}, 0, 300, 0, 0, 300),
            LinesFrom(out, source_lines.size()));
}

TEST_F(Faults, FailureMessageWaitsForAFullNonBlockingStandardError) {
  File("Source/a.c", 3, 20);
  // Input ends before a line end, when standard error is still full.
  const RunResult result =
      RunOnNonBlockingPipes(app() / ProgramUnderTest().filename(), elsewhere(),
                            "", "All: 3\r\n", /*full_error=*/true);
  EXPECT_EQ(Lines({"a.c:                         3line     20b", "3", ""}) +
                Closing({}, 0, 3, 0, 0, 3),
            result.out);
  EXPECT_EQ(kReadFailureText, result.err);
  EXPECT_EQ(255, result.status);
}

TEST_F(Faults, LineThatEndsTheWaitOnATerminalIsTakenWhole) {
  // What a shell would run after the program, were it left on the terminal.
  const std::string kRest = "echo INJECTED\n";
  const struct {
    std::string typed;
    std::string left;
  } kCases[] = {
      // A zero character or a four-byte character ends the wait inside a
      // line: the whole line goes with it.
      {std::string("x\0", 2) + kRest, ""},
      {"\xF0\x9F\x98\x80" + kRest, ""},
      // A line typed ahead of time, after the one that ends the wait, is
      // the terminal's to keep.
      {"\n" + kRest, kRest},
  };
  const std::string report = Lines({"0", ""}) + Closing({}, 0, 0, 0, 0, 0);
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.typed));
    std::string left;
    const RunResult result = RunOnTerminal(
        app() / ProgramUnderTest().filename(), elsewhere(), c.typed, left);
    EXPECT_EQ(report, result.out);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(c.left, left);
  }
}

TEST_F(Faults, WriteRefusedByTheFileSizeLimitEndsTheRunWithItsMessage) {
  if (UnderRunner()) {
    GTEST_SKIP() << "The limit would bind the runner's own files as well.";
  }
  for (int k = 0; k < 2000; ++k) {  // a report of more than a block
    File(fs::path("Source") / (std::to_string(k) + ".c"), 2, 10);
  }
  const std::string report = Run().out;
  ASSERT_GT(report.size(), 70000u);
  // Inside the first block, and past it.
  for (size_t limit : {4096, 70000}) {
    SCOPED_TRACE(limit);
    const RunResult result =
        Run("\n", Output::kCapture,
            {"prlimit", "--fsize=" + std::to_string(limit), "--"});
    EXPECT_EQ(report.substr(0, limit), result.out);
    EXPECT_EQ(kWriteFailureText, result.err);
    EXPECT_EQ(255, result.status);
  }
}

// Makes the folder name in the open folder dir and returns it open.
int MakeDirAt(int dir, const std::string& name) {
  mkdirat(dir, name.c_str(), 0755);
  const int made = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
  if (made < 0) throw std::runtime_error("cannot make " + name);
  return made;
}

// Writes bytes to the file name in the open folder dir.
void WriteAt(int dir, const std::string& name, std::string_view bytes,
             mode_t mode = 0644) {
  const int file =
      openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (file < 0 ||
      write(file, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
    throw std::runtime_error("cannot write " + name);
  }
  close(file);
}

// err without the lines that a sanitizer's runtime writes at start ("==" and
// the process id, a note, a line end): it looks the executable up through
// /proc itself, and says so when it cannot. The program's own messages
// have no line end.
std::string WithoutRuntimeNotes(std::string err) {
  while (err.starts_with("==") && err.find('\n') != std::string::npos) {
    err.erase(0, err.find('\n') + 1);
  }
  return err;
}

TEST_F(Faults, ProgramBeyondThePathLimitCountsItsOwnTree) {
  if (UnderRunner()) {
    GTEST_SKIP() << "The runner, not the program, is what the system starts.";
  }
  // A start folder whose path is longer than the system takes, with a tree
  // of its own, and the program in app beside it, started as app/linecount.
  fs::path start = root.path / "long";
  int dir = MakeDirAt(AT_FDCWD, start.string());
  while (start.string().size() <= PATH_MAX) {
    const std::string name(250, 'n');
    const int inner = MakeDirAt(dir, name);
    close(dir);
    dir = inner;
    start /= name;
  }
  const int source = MakeDirAt(dir, "Source");
  WriteAt(source, "decoy.c", ContentOf(99, 400));
  close(source);
  const int app_dir = MakeDirAt(dir, "app");
  const fs::path program = ProgramUnderTest().filename();
  WriteAt(app_dir, program.string(), ReadBytes(ProgramUnderTest()), 0755);
  const int app_source = MakeDirAt(app_dir, "Source");
  WriteAt(app_source, "a.c", ContentOf(3, 20));
  close(app_source);
  close(app_dir);
  close(dir);

  const RunResult result = RunProgram("app" / program, start, "\n");
  EXPECT_EQ(Lines({"a.c:                         3line     20b", "3", ""}) +
                Closing({}, 0, 3, 0, 0, 3),
            result.out);
  EXPECT_EQ("", WithoutRuntimeNotes(result.err));
  EXPECT_EQ(0, result.status);
}

TEST_F(Faults, ManyLinkCyclesAtOnceEndWithTheRightTotals) {
  File("Source/f.c", 3, 20);
  File("Source/sub/g.c", 4, 20);
  File("Source/x/a.c", 5, 20);
  File("Source/z/b.c", 6, 20);
  File("Libraries/lib/h.c", 7, 20);
  File("Samples/s/t.c", 2, 20);
  fs::create_directories(app() / "Source/sub/deep");
  const std::pair<const char*, const char*> kLinks[] = {
      // The status query is never asked about these names, yet the walk
      // enters them, so only the directories' identities stop it.
      {"Source/sub/<up", ".."},
      {"Source/>here", "."},
      {"Libraries/lib/<loop>", "."},
      {"Samples/s/<me>", "."},
      // The program's own folder: entered once, and Source is on the walk.
      {"Source/sub/deep/>top", "../../.."},
      {"Libraries/lib/up", ".."},
      // Two folders that lead into each other: each is walked from the
      // other once, so a.c and b.c count twice.
      {"Source/x/y", "../z"},
      {"Source/z/w", "../x"},
  };
  for (const auto& [link, target] : kLinks) {
    fs::create_directory_symlink(target, app() / link);
  }
  const RunResult result = Run();
  const std::vector<std::string> out = SplitLines(result.out);
  const std::multiset<std::string> source_lines = {
      "f.c:                         3line     20b",
      "g.c:                         4line     20b",
      "a.c:                         5line     20b",
      "a.c:                         5line     20b",
      "b.c:                         6line     20b",
      "b.c:                         6line     20b"};
  ASSERT_GE(out.size(), source_lines.size());
  EXPECT_EQ(source_lines, std::multiset<std::string>(
                              out.begin(), out.begin() + source_lines.size()));
  EXPECT_EQ(Lines({"29", "", "Libraries\\lib", kSeparator,
                   "h.c:                         7line     20b", "7", ""}) +
                Closing({"Samples\\s: 2"}, 0, 29, 7, 2, 38),
            LinesFrom(out, source_lines.size()));
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.status);
}

TEST_F(Faults, HostileNamesAreCountedAsThemselvesAndShownByteForByte) {
  const std::string kLongest(253, 'm');  // with ".c", the system's maximum
  const std::string kLongestStray(253, '\xE9');
  std::string longest_stray_shown;
  for (int k = 0; k < 253; ++k) longest_stray_shown += "\xC3\xA9";
  const struct {
    std::string path;   // below Source
    std::string shown;  // the name as the report line writes it
    size_t units;       // its width
  } kCounted[] = {
      {"l\nf.c", "l\nf.c", 5},
      {"c\rr.c", "c\rr.c", 5},
      {"\x1b[31mred.c", "\x1b[31mred.c", 10},
      {"\x01\x02\x1f\x7f.c", "\x01\x02\x1f\x7f.c", 6},
      // A byte that is not UTF-8 shows as the character of its value.
      {"\xF6.c", "\xC3\xB6.c", 3},
      {"\xF0\x9F\x98\x80.c", "\xED\xA0\xBD\xED\xB8\x80.c", 4},
      {kLongest + ".c", kLongest + ".c", 255},
      {kLongestStray + ".c", longest_stray_shown + ".c", 255},
      {"-n.c", "-n.c", 4},
      {"--help.c", "--help.c", 8},
      {"\xE9t\xE9/\xFF.h", "\xC3\xBF.h", 3},
      {"-rf/-.c", "-.c", 3},
      {"\x1b/\n.c", "\n.c", 3},
      {std::string(255, 'd') + "/in.c", "in.c", 4},
  };
  // Files that add nothing and end nothing: a name holding '<' or '>' is
  // never counted, "::" fails only in a path that is read.
  const char* kNotCounted[] = {"a<b.c", "in>side/x.c", "a::b.txt", ".::/x.c",
                               "::"};
  std::multiset<std::string> source_lines;
  int total = 0, lines = 2;
  for (const auto& c : kCounted) {
    File(fs::path("Source") / c.path, lines, 100);
    source_lines.insert(FileLine(c.shown, lines, 100, c.units));
    total += lines++;
  }
  for (const char* path : kNotCounted) {
    File(fs::path("Source") / path, 1000, 2000);
  }
  File("Libraries/\x1b\xF6\n/k.c", 11, 40);
  File("Libraries/<lib>/k.c", 1000, 2000);
  File("Samples/\xF6/s.c", 13, 40);
  File("Samples/>s/s.c", 1000, 2000);
  File("Samples/-/s.c", 17, 40);
  std::vector<std::string> samples;
  for (const std::string& name : ListedNames(app() / "Samples")) {
    if (name == "\xF6") samples.push_back("Samples\\\xC3\xB6: 13");
    if (name == "-") samples.push_back("Samples\\-: 17");
  }

  const RunResult result = Run();
  const std::vector<std::string> out = SplitLines(result.out);
  ASSERT_GE(out.size(), source_lines.size());
  EXPECT_EQ(source_lines, std::multiset<std::string>(
                              out.begin(), out.begin() + source_lines.size()));
  EXPECT_EQ(
      Lines({std::to_string(total), "", "Libraries\\\x1b\xC3\xB6\n", kSeparator,
             "k.c:                        11line     40b", "11", ""}) +
          Closing(samples, 0, total, 11, 30, total + 41),
      LinesFrom(out, source_lines.size()));
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.status);
}

}  // namespace
