// Runs the built program beside fixture trees, started from another folder,
// and compares its standard output, standard error and exit status.
#include "end_to_end.h"

#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "count/selection.h"
#include "count/walk/board.h"
#include "held_files.h"
#include "platform/platform.h"

namespace {

TEST_F(EndToEnd, ReportsTheTreeBesideTheProgram) {
  File("Source/main.bmx", 24, 812);
  File("Source/Quorvane.bmx", 5, 40);
  File("Source/readme.txt", 5, 40);
  File("Source/gui/window.c", 9, 230);
  File("Source/bin/tool.c", 5, 40);
  File("Libraries/audio/mixer.cpp", 31, 905);
  File("Libraries/audio/mixer.h", 12, 301);
  File("Libraries/notes.txt", 5, 40);
  File("Libraries/net/sock.c", 18, 522);
  File("Samples/hello/hello.bmx", 7, 100);
  File("Samples/shapes/draw.bmx", 15, 100);
  File("Samples/shapes/Test/t.bmx", 5, 100);
  File("Samples/intro.bmx", 4, 100);
  File("Samples/logo.png", 5, 100);

  const std::map<std::string, std::vector<std::string>> kLinesOf = {
      {"main.bmx", {"main.bmx:                   24line    812b"}},
      {"gui", {"window.c:                    9line    230b"}},
      {"mixer.cpp", {"mixer.cpp:                  31line    905b"}},
      {"mixer.h", {"mixer.h:                    12line    301b"}},
      {"sock.c", {"sock.c:                     18line    522b"}},
      {"hello", {"Samples\\hello: 7"}},
      {"shapes", {"Samples\\shapes: 15"}},
  };
  // The lines each listed entry of dir contributes, in listing order.
  const auto in_order = [&](const fs::path& dir) {
    std::vector<std::string> lines;
    for (const std::string& name : ListedNames(app() / dir)) {
      if (auto found = kLinesOf.find(name); found != kLinesOf.end()) {
        lines.insert(lines.end(), found->second.begin(), found->second.end());
      }
    }
    return lines;
  };
  std::vector<std::string> expected = in_order("Source");
  expected.insert(expected.end(), {"33", ""});
  for (const std::string& name : ListedNames(app() / "Libraries")) {
    if (name == "notes.txt") continue;
    expected.insert(expected.end(), {"Libraries\\" + name, kSeparator});
    const std::vector<std::string> files = in_order("Libraries/" + name);
    expected.insert(expected.end(), files.begin(), files.end());
    expected.insert(expected.end(), {name == "audio" ? "43" : "18", ""});
  }
  const RunResult result = Run();
  EXPECT_EQ(Lines(expected) + Closing(in_order("Samples"), 4, 33, 61, 26, 120),
            result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.status);
}

TEST_F(EndToEnd, EmptyFolderGivesZeroes) {
  const RunResult result = Run();
  EXPECT_EQ(Lines({"0", ""}) + Closing({}, 0, 0, 0, 0, 0), result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.status);
}

// Sorts lines [from, from + count) of lines, whose order is the listing's.
void SortRange(std::vector<std::string>& lines, size_t from, size_t count) {
  ASSERT_LE(from + count, lines.size());
  std::sort(lines.begin() + from, lines.begin() + from + count);
}

// Every row of the selection in every kind of folder: Source and a folder
// below it, a library and a folder below it, Samples itself, a sample folder
// and a folder below it. A name that is passed over would add 1000 lines.
TEST_F(EndToEnd, SelectsTheSameNamesInEveryFolder) {
  const struct {
    const char* name;
    bool counted;
  } kFiles[] = {
      {"a.cs", true},         {"b.vurn", true},
      {"c.s", true},          {"d.asm", true},
      {"e.c", true},          {"f.cpp", true},
      {"g.h", true},          {"h.bmx", true},
      {".c", true},           {".hidden.h", true},
      {"Test.c", true},       {"x.b.c", true},
      {"quorvane.bmx", true}, {"Quorvane.bmx.c", true},
      {"i.hpp", false},       {"j.cc", false},
      {"k.C", false},         {"l.CPP", false},
      {"m.S", false},         {"n.h~", false},
      {"o.Bmx", false},       {"Quorvane.bmx", false},
      {"noext", false},       {"trailing.", false},
      {"notes.txt", false},   {"p.c.txt", false},
  };
  // Folders below the top level, each holding one file that is counted.
  const struct {
    const char* name;
    bool entered;
  } kDirs[] = {
      {".git", false}, {"Txt", false}, {"Libraries", false}, {"Samples", false},
      {"bin", false},  {"obj", false}, {"Test", false},      {"Tests", true},
      {"test", true},  {"BIN", true},  {"dir.c", true},
  };
  // The rows cover the program's tables: a name added to one needs a row.
  std::set<std::u16string> counted_extensions, skipped_dirs;
  for (const auto& file : kFiles) {
    if (file.counted)
      counted_extensions.insert(ExtensionOf(TextOfBytes(file.name)));
  }
  for (const auto& dir : kDirs) {
    if (!dir.entered && dir.name[0] != '.')
      skipped_dirs.insert(TextOfBytes(dir.name));
  }
  EXPECT_EQ(std::set<std::u16string>(std::begin(kCountedExtensions),
                                     std::end(kCountedExtensions)),
            counted_extensions);
  EXPECT_EQ(std::set<std::u16string>(std::begin(kSkippedDirs),
                                     std::end(kSkippedDirs)),
            skipped_dirs);

  // The lines and the total of each folder; its index sets the files' size,
  // so that every line is one of its own.
  const char* kFolders[] = {
      "Source",  "Source/sub", "Libraries/lib", "Libraries/lib/sub",
      "Samples", "Samples/s",  "Samples/s/sub"};
  std::vector<std::string> lines[std::size(kFolders)];
  int totals[std::size(kFolders)] = {};
  for (size_t f = 0; f < std::size(kFolders); ++f) {
    const fs::path folder = kFolders[f];
    const size_t size = 200 + f;
    for (size_t k = 0; k < std::size(kFiles); ++k) {
      const int count = kFiles[k].counted ? 2 + static_cast<int>(k) : 1000;
      File(folder / kFiles[k].name, count, kFiles[k].counted ? size : 2000);
      if (!kFiles[k].counted) continue;
      lines[f].push_back(FileLine(kFiles[k].name, count, size));
      totals[f] += count;
    }
    // Folders directly in Samples are sample folders of their own.
    if (folder == "Samples") continue;
    for (size_t k = 0; k < std::size(kDirs); ++k) {
      const int count = kDirs[k].entered ? 50 + static_cast<int>(k) : 1000;
      File(folder / kDirs[k].name / "in.c", count,
           kDirs[k].entered ? size : 2000);
      if (!kDirs[k].entered) continue;
      lines[f].push_back(FileLine("in.c", count, size));
      totals[f] += count;
    }
  }

  std::vector<std::string> expected = lines[0];
  expected.insert(expected.end(), lines[1].begin(), lines[1].end());
  const size_t source_lines = expected.size();
  const int source = totals[0] + totals[1], library = totals[2] + totals[3];
  expected.insert(expected.end(),
                  {std::to_string(source), "", "Libraries\\lib", kSeparator});
  expected.insert(expected.end(), lines[2].begin(), lines[2].end());
  expected.insert(expected.end(), lines[3].begin(), lines[3].end());
  expected.insert(expected.end(), {std::to_string(library), ""});
  const int sample = totals[5] + totals[6];
  const std::vector<std::string> closing = SplitLines(Closing(
      {"Samples\\s: " + std::to_string(sample)}, totals[4], source, library,
      sample + totals[4], source + library + sample + totals[4]));
  expected.insert(expected.end(), closing.begin(), closing.end());

  const RunResult result = Run();
  std::vector<std::string> out = SplitLines(result.out);
  ASSERT_EQ(expected.size(), out.size()) << result.out;
  const size_t library_lines = lines[2].size() + lines[3].size();
  for (std::vector<std::string>* report : {&expected, &out}) {
    SortRange(*report, 0, source_lines);
    SortRange(*report, source_lines + 4, library_lines);
  }
  EXPECT_EQ(expected, out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.status);
}

TEST_F(EndToEnd, TopFoldersAreReportedWhateverTheirNames) {
  File("Libraries/bin/a.c", 3, 20);
  fs::create_directories(app() / "Libraries" / "empty");
  fs::create_directory_symlink("missing", app() / "Libraries" / "dangling");
  File("Libraries/top.c", 50, 200);
  File("Samples/Test/t.c", 4, 20);
  File("Samples/.dot/d.c", 6, 20);
  File("Samples/common.c", 5, 20);
  File("Samples/sub/bin/no.c", 50, 200);
  File("Samples/sub/yes.c", 7, 20);

  std::vector<std::string> libraries = {"0", ""};
  for (const std::string& name : ListedNames(app() / "Libraries")) {
    if (name == "bin") {
      libraries.insert(libraries.end(),
                       {"Libraries\\bin", kSeparator,
                        "a.c:                         3line     20b", "3", ""});
    }
    if (name == "empty") {
      libraries.insert(libraries.end(),
                       {"Libraries\\empty", kSeparator, "0", ""});
    }
  }
  std::vector<std::string> samples;
  for (const std::string& name : ListedNames(app() / "Samples")) {
    if (name == "Test") samples.push_back("Samples\\Test: 4");
    if (name == ".dot") samples.push_back("Samples\\.dot: 6");
    if (name == "sub") samples.push_back("Samples\\sub: 7");
  }
  const RunResult result = Run();
  EXPECT_EQ(Lines(libraries) + Closing(samples, 5, 0, 3, 22, 25), result.out);
  EXPECT_EQ(0, result.status);
}

// What a path's characters do, whichever folder holds them: a file to count
// whose path holds "::" cannot be read, wherever the "::" is; a folder whose
// path holds '<' or '>' is no folder of the report, and nothing below it is
// counted. Each tree holds the one file named, of 3 lines and 20 bytes.
TEST_F(EndToEnd, PathsHoldingColonsOrAnglesAreReadOrPassedOverAsAWhole) {
  if (UnderWine())
    GTEST_SKIP() << "A Windows name cannot hold ':', '<' or '>'.";
  const std::string kZeroes = Lines({"0", ""}) + Closing({}, 0, 0, 0, 0, 0);
  const struct {
    const char* file;
    std::string out, err;
    int status;
  } kCases[] = {
      {"Source/x::y/ok.c", "", kReadFailureText, 255},
      {"Libraries/l::m/ok.c", Lines({"0", "", "Libraries\\l::m", kSeparator}),
       kReadFailureText, 255},
      {"Source/x::y/notes.txt", kZeroes, "", 0},
      {"Source/a<b/ok.c", kZeroes, "", 0},
      {"Source/sub/a>b/ok.c", kZeroes, "", 0},
      {"Libraries/a<b/ok.c", kZeroes, "", 0},
      {"Samples/s<b/ok.c", kZeroes, "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    for (const char* top : {"Source", "Libraries", "Samples"}) {
      fs::remove_all(app() / top);
    }
    File(c.file, 3, 20);
    const RunResult result = Run();
    EXPECT_EQ(c.out, result.out);
    EXPECT_EQ(c.err, result.err);
    EXPECT_EQ(c.status, result.status);
  }
}

TEST_F(EndToEnd, WaitsForOneLineOfStandardInput) {
  const struct {
    std::optional<std::string> input;
    int status;
  } kCases[] = {
      {"\n", 0},
      {"\r\n", 0},
      {std::string("\0", 1), 0},
      {"more text\nand more", 0},
      {"", 255},
      {"no line end", 255},
      {"\xC3\n", 255},
      {"\xE2\n\n", 255},
      {"\xE2\n\n\n", 0},
      {std::nullopt, 255},
  };
  const std::string report = Lines({"0", ""}) + Closing({}, 0, 0, 0, 0, 0);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input ? testing::PrintToString(*c.input) : "closed");
    const RunResult result = Run(c.input);
    EXPECT_EQ(report, result.out);
    EXPECT_EQ(c.status == 0 ? "" : kReadFailureText, result.err);
    EXPECT_EQ(c.status, result.status);
  }
}

TEST_F(EndToEnd, NamesBeyondAsciiAreReadAndShownWhole) {
  // Widths count 16-bit units: größe.c is 7, the face (a surrogate pair,
  // shown as two three-byte groups) and ".c" 4.
  File(
      "Source/gr\xC3\xB6\xC3\x9F"
      "e.c",
      3, 20);
  File("Source/\xF0\x9F\x98\x80.c", 4, 20);
  File("Libraries/\xCE\xA9mega/\xE6\x97\xA5.h", 5, 20);
  const std::string face = "\xED\xA0\xBD\xED\xB8\x80";
  const RunResult result = Run();
  const std::vector<std::string> out = SplitLines(result.out);
  ASSERT_GE(out.size(), 8u);
  EXPECT_EQ((std::set<std::string>{
                "gr\xC3\xB6\xC3\x9F"
                "e.c: " +
                    std::string(20, ' ') + "3line     20b",
                face + ".c: " + std::string(23, ' ') + "4line     20b"}),
            std::set<std::string>(out.begin(), out.begin() + 2));
  EXPECT_EQ(
      (std::vector<std::string>{
          "7", "", "Libraries\\\xCE\xA9mega", kSeparator,
          "\xE6\x97\xA5.h: " + std::string(24, ' ') + "5line     20b", "5"}),
      std::vector<std::string>(out.begin() + 2, out.begin() + 8));
  EXPECT_EQ(0, result.status);
}

TEST_F(EndToEnd, DeviceNamesAndLongPathsAreCountedAsFiles) {
  // Windows reads aux, con and nul, whatever their extension, as devices,
  // and a plain path of more than 260 units as too long.
  File("Source/aux.c", 3, 20);
  File("Source/con.h", 4, 20);
  File("Source/nul.cs", 5, 20);
  const std::string folder(120, 'x');
  File(fs::path("Source") / folder / folder / folder / "deep.c", 6, 20);
  const RunResult result = Run();
  const std::vector<std::string> out = SplitLines(result.out);
  ASSERT_GE(out.size(), 5u);
  EXPECT_EQ(
      (std::set<std::string>{"aux.c:                       3line     20b",
                             "con.h:                       4line     20b",
                             "nul.cs:                      5line     20b",
                             "deep.c:                      6line     20b"}),
      std::set<std::string>(out.begin(), out.begin() + 4));
  EXPECT_EQ("18", out[4]);
}

// Writes count files of 3 lines and 20 bytes into Source and returns their
// report lines and total in the order the program lists them. Each line is
// 43 or 44 bytes: 2000 of them are more than a block of the report (64 KiB).
std::vector<std::string> SourceOfFiles(const fs::path& app, int count) {
  for (int k = 0; k < count; ++k) {
    WriteBytes(app / "Source" / (std::to_string(k) + ".c"), ContentOf(3, 20));
  }
  std::vector<std::string> lines;
  for (const std::string& name : ListedNames(app / "Source")) {
    lines.push_back(FileLine(name, 3, 20));
  }
  lines.push_back(std::to_string(3 * count));
  return lines;
}

TEST_F(EndToEnd, UnreadableFileEndsTheRunAfterTheLinesBeforeIt) {
  // A few lines, and more than a block of them.
  for (int files : {1, 2000}) {
    SCOPED_TRACE(files);
    fs::remove_all(app() / "Source");
    std::vector<std::string> lines = SourceOfFiles(app(), files);
    File("Libraries/zz/a::b.c", 3, 20);
    lines.insert(lines.end(), {"", "Libraries\\zz", kSeparator});
    const RunResult result = Run();
    EXPECT_EQ(Lines(lines), result.out);
    EXPECT_EQ(kReadFailureText, result.err);
    EXPECT_EQ(255, result.status);
  }
}

TEST_F(EndToEnd, FailureEndsTheRunWhileAWorkerReadsAFileThatNeverAnswers) {
  // Source's one file is read only once a worker, ahead, is in the read of
  // a file that is never answered while its reader lives (blk.c, in
  // Samples), as on a hung network mount (or after 3 s, with no worker).
  // The one-thread run never reaches that file: it fails first, where a
  // file's read fails (Libraries' bad.c) or where the first lines are
  // refused (/dev/full). The run ends there all the same, with the
  // worker's read in hand: the read is answered only as the program's end
  // interrupts it. Under Wine too, where the program, started by this
  // Linux process, ends by Linux's exit, which stops the read; but only at
  // the refused write, since at a file that cannot be read the Windows
  // layer has the report pause the workers first, as for a shortage, and
  // the pause waits for the read.
  HeldFiles files;
  std::string why;
  const fs::path mounted = root.path / "held";
  fs::create_directories(mounted);
  if (!files.Mount(mounted, why)) GTEST_SKIP() << why;
  fs::create_directories(app() / "Source");
  fs::create_symlink(mounted / "slow", app() / "Source" / "slow.c");
  // Empty folders beside it, which print nothing: work enough that the
  // workers start once Source is listed.
  for (size_t k = 0; k < kWorkToShare; ++k) {
    fs::create_directories(app() / "Source" /
                           Numbered("d", static_cast<int>(k)));
  }
  fs::create_directories(app() / "Samples" / "s");
  fs::create_symlink(mounted / "held", app() / "Samples" / "s" / "blk.c");
  fs::create_directories(app() / "Libraries" / "lib");
  const fs::path bad = app() / "Libraries" / "lib" / "bad.c";
  const std::string slow_line = FileLine("slow.c", 5, 12);
  const struct {
    const char* way;
    bool bad_file;
    Output output;
    std::string out;
    std::string err;
  } kWays[] = {
      {"a file that cannot be read", true, Output::kCapture,
       Lines({slow_line, "5", "", "Libraries\\lib", kSeparator}),
       kReadFailureText},
      {"a refused write", false, Output::kFull, "", kWriteFailureText},
  };
  for (const auto& way : kWays) {
    if (way.bad_file && UnderWine()) continue;
    SCOPED_TRACE(way.way);
    fs::remove(bad);
    if (way.bad_file) fs::create_symlink(mounted / "bad", bad);
    const int held_before = files.held_reads();
    const int interrupted_before = files.held_reads_interrupted();
    const RunResult result = Run("\n", way.output);
    EXPECT_EQ(255, result.status);
    EXPECT_EQ(way.err, result.err);
    EXPECT_EQ(way.out, result.out);
    if (ProcessorCount() > 1) {
      EXPECT_EQ(held_before + 1, files.held_reads())
          << "no worker reached blk.c";
      EXPECT_EQ(interrupted_before + 1, files.held_reads_interrupted())
          << "the run waited for blk.c's read";
    }
  }
}

TEST_F(EndToEnd, FileSwappedAfterItsListingEndsTheRunAtItsPlace) {
  // The files directly in Samples are listed as the run starts and read
  // last. On one processor, with more of the report before them than a
  // pipe holds, the program waits on the full pipe between that listing
  // and the read, and the file is swapped then: the report ends where
  // Sample common's line would have come.
  if (!ConfinedRunIsOneThread()) {
    GTEST_SKIP() << "taskset gives no one-thread run here.";
  }
  std::vector<std::string> lines = SourceOfFiles(app(), 4000);
  lines.insert(lines.end(), {"", "Samples", kSeparator});
  const fs::path file = app() / "Samples" / "common.c";
  const struct {
    const char* what;
    std::function<void()> swap;
  } kCases[] = {
      {"gone", [] {}},
      {"fifo", [&] { ASSERT_EQ(0, mkfifo(file.c_str(), 0644)); }},
      {"folder", [&] { fs::create_directory(file); }},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }},
      // Whose status cannot be had either.
      {"link to itself", [&] { fs::create_symlink(file.filename(), file); }},
      {"link through a file",
       [&] {
         WriteBytes(app() / "Samples" / "common.txt", "x");
         fs::create_symlink(fs::path("common.txt") / "x", file);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove(file);
    File("Samples/common.c", 3, 20);
    const RunResult result = RunPausedOnFullPipe(
        app() / ProgramUnderTest().filename(), elsewhere(), [&] {
          fs::remove(file);
          c.swap();
        });
    EXPECT_EQ(Lines(lines), result.out);
    EXPECT_EQ(kReadFailureText, result.err);
    EXPECT_EQ(255, result.status);
  }
}

TEST_F(EndToEnd, RefusedOutputEndsTheRunWithItsMessage) {
  // A file is read before the first line is written, on the descriptor that
  // a closed standard output left free. A file that cannot be read after a
  // line is a refused write all the same: that line was refused first.
  File("Source/a.c", 3, 20);
  for (bool unreadable : {false, true}) {
    if (unreadable) File("Libraries/zz/a::b.c", 3, 20);
    for (Output output : {Output::kFull, Output::kGonePipe, Output::kClosed}) {
      SCOPED_TRACE(testing::Message() << unreadable << " " << int(output));
      const RunResult result = Run("\n", output);
      EXPECT_EQ(kWriteFailureText, result.err);
      EXPECT_EQ(255, result.status);
    }
  }
}

TEST_F(EndToEnd, ReportReachesAPipeBeforeTheWaitForEnter) {
  // More than a block, and the rest after it.
  std::vector<std::string> lines = SourceOfFiles(app(), 2000);
  lines.push_back("");
  const std::string report = Lines(lines) + Closing({}, 0, 6000, 0, 0, 6000);
  std::string before_enter;
  const RunResult result =
      RunReadingBeforeInput(app() / ProgramUnderTest().filename(), elsewhere(),
                            "\n", "All: 6000\r\n", before_enter);
  EXPECT_EQ(report, before_enter);
  EXPECT_EQ(report, result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.status);
}

TEST_F(EndToEnd, SignalOnAFullPipeLeavesTheReportAtALineEnd) {
  if (UnderWine()) GTEST_SKIP() << "Windows ends no program by signal.";
  // Some 170 KB, more than a pipe holds, written ahead of a slow reader.
  std::vector<std::string> lines = SourceOfFiles(app(), 4000);
  lines.push_back("");
  const std::string report = Lines(lines) + Closing({}, 0, 12000, 0, 0, 12000);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    const RunResult result = RunSignalledOnFullPipe(
        app() / ProgramUnderTest().filename(), elsewhere(), signal);
    EXPECT_EQ(128 + signal, result.status);
    ASSERT_GT(result.out.size(), 4096u);
    EXPECT_EQ(report.substr(0, result.out.size()), result.out);
    EXPECT_TRUE(result.out.ends_with("\r\n"))
        << "ends with \"" << result.out.substr(result.out.size() - 20) << '"';
    EXPECT_EQ("", result.err);
  }
}

TEST_F(EndToEnd, PipesInNoWaitModeAreWaitedForOnWindows) {
  const fs::path parent =
      ProgramUnderTest().parent_path() / "linecount_pipe_parent.exe";
  if (!UnderWine() || !fs::exists(parent)) {
    GTEST_SKIP() << "Needs the Windows build under Wine, with "
                    "linecount_pipe_parent.exe beside linecount.exe.";
  }
  for (int k = 0; k < 300; ++k) {
    File(fs::path("Source") / ("file" + std::to_string(k) + ".c"), 2, 14);
  }
  const std::string report = Run().out;
  ASSERT_GT(report.size(), 8192u);  // more than the pipe holds
  // The parent puts one of the program's streams on a PIPE_NOWAIT pipe,
  // types Enter (or, for stdin-eof, closes the input) only after a while,
  // and reads a PIPE_NOWAIT output only after that while too.
  const struct {
    const char* mode;
    std::string err;
    int status;
  } kCases[] = {
      {"stdin", "", 0},
      {"stdout", "", 0},
      {"stdin-eof", kReadFailureText, 255},
  };
  const fs::path program =
      fs::path("..") / "app" / ProgramUnderTest().filename();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    const RunResult result =
        RunProgram(parent, elsewhere(), "", Output::kCapture, {},
                   {c.mode, program.string()});
    EXPECT_EQ(report, result.out);
    EXPECT_EQ(c.err, result.err);
    EXPECT_EQ(c.status, result.status);
  }
}

TEST_F(EndToEnd, BackslashesInNamesNeverLeaveTheTree) {
  if (UnderWine()) {
    GTEST_SKIP() << "A Windows name cannot hold a backslash: Wine shows a "
                    "Linux name's backslash as the separator it is on Windows.";
  }
  File("Source/..\\..\\x.c", 3, 20);
  File("x.c", 50, 200);  // what the name would reach from Source
  File("../x.c", 60, 200);
  File("Source/a\\b.c", 4, 20);
  File("Source/a/b.c", 70, 200);  // the path a\b.c would be read as
  fs::create_directories(app() / "Source" / "sub");
  File("Source/sub\\..\\..\\../in.c", 5, 20);
  const RunResult result = Run();
  const std::vector<std::string> out = SplitLines(result.out);
  ASSERT_GE(out.size(), 5u);
  EXPECT_EQ(
      (std::set<std::string>{"..\\..\\x.c:                   3line     20b",
                             "a\\b.c:                       4line     20b",
                             "b.c:                        70line    200b",
                             "in.c:                        5line     20b"}),
      std::set<std::string>(out.begin(), out.begin() + 4));
  EXPECT_EQ("82", out[4]);
}

TEST_F(EndToEnd, ProgramInAFolderWhoseNameHoldsABackslashCountsItsOwnTree) {
  if (UnderWine()) {
    GTEST_SKIP() << "A Windows name cannot hold a backslash.";
  }
  // Read as a separator, the backslash would lead to the folder b in a.
  const fs::path folder = root.path / "a\\b";
  fs::create_directories(folder);
  fs::copy_file(ProgramUnderTest(), folder / ProgramUnderTest().filename());
  WriteBytes(folder / "Source" / "mine.c", ContentOf(3, 20));
  WriteBytes(root.path / "a" / "b" / "Source" / "other.c", ContentOf(50, 200));
  const RunResult result =
      RunProgram(folder / ProgramUnderTest().filename(), elsewhere(), "\n");
  EXPECT_EQ(Lines({"mine.c:                      3line     20b", "3", ""}) +
                Closing({}, 0, 3, 0, 0, 3),
            result.out);
  EXPECT_EQ(0, result.status);
}

TEST_F(EndToEnd, ProgramStartedByARelativePathOrANameCountsItsOwnTree) {
  File("Source/mine.c", 3, 20);
  const std::string name = ProgramUnderTest().filename().string();
  // The start folder holds a file of the program's name that is no
  // program: a search of PATH must pass over it.
  WriteBytes(elsewhere() / name, "");
  const std::string path =
      "PATH=" + elsewhere().string() + ":" + app().string();
  // A link to it, in the start folder, counts the program's own folder,
  // and so does a link to that link, or a relative one.
  fs::create_symlink(app() / name, elsewhere() / ("link-" + name));
  fs::create_symlink("link-" + name, elsewhere() / ("chain-" + name));
  fs::create_symlink(fs::path("..") / "app" / name,
                     elsewhere() / ("relative-" + name));
  const struct {
    const char* how;
    fs::path program;
    std::vector<std::string> before;
    bool under_runner;  // a runner starts it as the system would
  } kStarts[] = {
      {"a path relative to the start folder",
       fs::path("..") / "app" / name,
       {},
       true},
      {"its name, found on PATH", name, {"env", path}, false},
      {"a link to it", fs::path(".") / ("link-" + name), {}, true},
      {"a link to a link to it", fs::path(".") / ("chain-" + name), {}, true},
      {"a relative link to it", fs::path(".") / ("relative-" + name), {}, true},
  };
  for (const auto& start : kStarts) {
    SCOPED_TRACE(start.how);
    if (UnderRunner() && !start.under_runner) continue;
    const RunResult result = RunProgram(start.program, elsewhere(), "\n",
                                        Output::kCapture, start.before);
    EXPECT_EQ(Lines({"mine.c:                      3line     20b", "3", ""}) +
                  Closing({}, 0, 3, 0, 0, 3),
              result.out);
    EXPECT_EQ(0, result.status);
  }
}

// The report of the tree in the folder the tests start the program from.
std::string StartFolderReport() {
  return Lines({FileLine("decoy.c", 99, 400), "99", "", "Libraries\\decoy",
                kSeparator, FileLine("decoy.c", 99, 400), "99", ""}) +
         Closing({}, 0, 99, 99, 0, 198);
}

TEST_F(EndToEnd, ProgramStartedByAnotherNameCountsTheFolderItsLayerTells) {
  // Linux tells the executable itself. The generic layer has only argv[0]:
  // a name that is no path to the program leaves it in the start folder,
  // and the bare name finds a file of that name earlier on PATH first.
  if (UnderRunner()) GTEST_SKIP() << "The runner is what would be started.";
  File("Source/mine.c", 3, 20);
  const std::string name = ProgramUnderTest().filename().string();
  const fs::path decoy = root.path / "decoy";
  WriteBytes(decoy / name, "");
  fs::permissions(decoy / name, fs::perms::owner_all);
  WriteBytes(decoy / "Source" / "decoy.c", ContentOf(5, 30));
  const std::string mine =
      Lines({FileLine("mine.c", 3, 20), "3", ""}) + Closing({}, 0, 3, 0, 0, 3);
  const std::string start = StartFolderReport();
  const std::string decoys =
      Lines({FileLine("decoy.c", 5, 30), "5", ""}) + Closing({}, 0, 5, 0, 0, 5);
  const struct {
    const char* started_as;
    std::string generic;  // the report on the generic layer
  } kCases[] = {{"other-name", start}, {name.c_str(), decoys}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.started_as);
    const RunResult result =
        RunProgram(app() / name, elsewhere(), "\n", Output::kCapture,
                   {"bash", "-c", "PATH=\"$2\" exec -a \"$1\" \"$0\""},
                   {c.started_as, decoy.string() + ":" + app().string()});
    EXPECT_EQ(kLinuxLayer ? mine : c.generic, result.out);
    EXPECT_EQ(0, result.status) << result.err;
  }
}

TEST_F(EndToEnd, ProgramStartedThroughALinkWithoutProcCountsItsOwnTree) {
  // In a mount namespace of its own with /proc unmounted, Linux cannot
  // tell the executable's path: the path it was started by, a link in the
  // start folder, is followed to the program's own folder.
  if (UnderRunner()) GTEST_SKIP() << "The runner is what would be started.";
  if (geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0) {
    GTEST_SKIP() << "Only root can unmount /proc in a namespace of its own.";
  }
  File("Source/mine.c", 3, 20);
  const std::string name = ProgramUnderTest().filename().string();
  fs::create_symlink(app() / name, elsewhere() / ("link-" + name));
  const RunResult result = RunProgram(
      fs::path(".") / ("link-" + name), elsewhere(), "\n", Output::kCapture,
      {"unshare", "-m", "sh", "-c",
       "umount -l /proc && ! test -e /proc/self && exec \"$@\"", "sh"});
  EXPECT_EQ(
      Lines({FileLine("mine.c", 3, 20), "3", ""}) + Closing({}, 0, 3, 0, 0, 3),
      result.out);
  EXPECT_EQ(0, result.status) << result.err;
}

TEST_F(EndToEnd, ProgramStartedByFexecveWithoutProcCountsTheStartFolder) {
  // Without /proc, all Linux is told of a program started by fexecve is a
  // path under /dev/fd that leads nowhere then: it counts the start folder.
  if (UnderRunner()) GTEST_SKIP() << "The runner is what would be started.";
  if (!kLinuxLayer) GTEST_SKIP() << "The generic layer goes by argv[0].";
  if (geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0 ||
      std::system("python3 -c pass 2>/dev/null") != 0) {
    GTEST_SKIP() << "Needs root, to unmount /proc, and python3's fexecve.";
  }
  File("Source/mine.c", 3, 20);
  const RunResult result =
      RunProgram(app() / ProgramUnderTest().filename(), elsewhere(), "\n",
                 Output::kCapture,
                 {"unshare", "-m", "sh", "-c",
                  "umount -l /proc && ! test -e /proc/self && exec \"$@\"",
                  "sh", "python3", "-c",
                  "import os, sys\n"
                  "os.execve(os.open(sys.argv[1], os.O_RDONLY), sys.argv[1:], "
                  "os.environ)"});
  EXPECT_EQ(StartFolderReport(), result.out);
  EXPECT_EQ(0, result.status) << result.err;
}

TEST_F(EndToEnd, LinkCyclesEndPromptlyWithTheRightTotal) {
  File("Source/f.c", 3, 20);
  fs::create_directory_symlink(".", app() / "Source" / "a");
  fs::create_directory_symlink("..", app() / "Source" / "b");
  File("Libraries/lib/g.c", 4, 20);
  fs::create_directory_symlink("../..", app() / "Libraries" / "lib" / "up");
  // Through up, the walk of lib meets Source once more, but neither lib
  // nor the program's folder again.
  std::vector<std::string> lines = {
      "f.c:                         3line     20b", "3", "", "Libraries\\lib",
      kSeparator};
  for (const std::string& name : ListedNames(app() / "Libraries" / "lib")) {
    lines.push_back(name == "g.c"
                        ? "g.c:                         4line     20b"
                        : "f.c:                         3line     20b");
  }
  lines.insert(lines.end(), {"7", ""});
  const RunResult result = Run();
  EXPECT_EQ(Lines(lines) + Closing({}, 0, 3, 7, 0, 10), result.out);
  EXPECT_EQ(0, result.status);
}

TEST_F(EndToEnd, FileWhoseStatusSizeIsWrongIsReadToItsEnd) {
  // The system's processor table reports size 0 and ends in two line
  // feeds: its second-to-last byte is a line feed, so it counts 2.
  fs::create_directories(app() / "Source");
  fs::create_symlink("/proc/cpuinfo", app() / "Source" / "x.c");
  const RunResult result = Run();
  EXPECT_EQ(Lines({"x.c:                         2line      0b", "2", ""}),
            result.out.substr(0, result.out.find("Samples")));
}

TEST_F(EndToEnd, FilesBeyondThirtyTwoBitsAreReadToTheEndAndShownTrue) {
  fs::create_directories(app() / "Source");
  const fs::path big = app() / "Source" / "big.c";
  WriteBytes(big, "");
  // Sparse, zero bytes but for a CR LF just past 2^31, which adds 3, and one
  // that ends the file past 2^32, which adds 2: a read or a size cut to 32
  // bits, signed or not, shows.
  const uint64_t size = (uint64_t{1} << 32) + 6;
  fs::resize_file(big, size);
  const int fd = open(big.c_str(), O_WRONLY);
  ASSERT_EQ(2, pwrite(fd, "\r\n", 2, off_t{1} << 31));
  ASSERT_EQ(2, pwrite(fd, "\r\n", 2, static_cast<off_t>(size - 2)));
  close(fd);
  const RunResult result = Run();
  EXPECT_EQ(Lines({"big.c:                       6line 4294967302b", "6", ""}),
            result.out.substr(0, result.out.find("Samples")));
  EXPECT_EQ(0, result.status);
}

TEST_F(EndToEnd, TreesDeeperThanThePathLimitDoNotStopTheReport) {
  if (UnderWine()) {
    GTEST_SKIP() << "Wine looks every path up folder by folder: a walk 2500 "
                    "folders deep would take it about half an hour (1000 "
                    "take two minutes).";
  }
  fs::create_directories(app() / "Source");
  File("Source/top.c", 3, 20);
  int fd = open((app() / "Source").c_str(), O_RDONLY | O_DIRECTORY);
  for (int depth = 0; depth < 2500; ++depth) {
    ASSERT_EQ(0, mkdirat(fd, "d", 0755));
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    // The folder "Source/d/.../d" of 4094 bytes is the last one listed; a
    // file in it has a path past the limit of 4096 with its zero, whose
    // status cannot be had then or later: passed over.
    if (depth + 1 == 2044) {
      const int beyond = openat(fd, "beyond.c", O_WRONLY | O_CREAT, 0644);
      ASSERT_EQ(2, write(beyond, "\r\n", 2));
      close(beyond);
    }
  }
  // Far beyond the limit: never reached.
  const int file = openat(fd, "deep.c", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(6, write(file, "\r\n\r\nab", 6));
  close(file);
  close(fd);
  const RunResult result = Run();
  EXPECT_EQ(Lines({"top.c:                       3line     20b", "3", ""}) +
                Closing({}, 0, 3, 0, 0, 3),
            result.out);
  EXPECT_EQ(0, result.status);
}

RunResult never_ending;

TEST(RunProgram, AProgramThatDoesNotEndIsKilledAndFailsTheTest) {
  // A walk that hangs fails its test by name, well within ctest's time: a
  // run given one second that takes three is killed after the one.
  if (UnderRunner()) GTEST_SKIP() << "Runs the shell, not the program.";
  setenv("LINECOUNT_RUN_SECONDS", "1", 1);
  EXPECT_NONFATAL_FAILURE(
      never_ending = RunProgram("/bin/sh", ".", std::nullopt, Output::kCapture,
                                {}, {"-c", "exec sleep 3"}),
      "the program ran 1 s without ending, and was killed");
  unsetenv("LINECOUNT_RUN_SECONDS");
  EXPECT_EQ(128 + SIGKILL, never_ending.status);
}

}  // namespace
