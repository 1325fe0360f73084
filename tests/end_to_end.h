// The fixture of the end-to-end tests: the built program copied beside a
// tree in a temporary folder, started from another folder, and helpers that
// join the report lines it must write.
#ifndef LINECOUNT_TESTS_END_TO_END_H_
#define LINECOUNT_TESTS_END_TO_END_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

inline const std::string kSeparator(56, '-');
inline const std::string kReadFailureText = "Error reading from stream";
inline const std::string kWriteFailureText = "Error writing to stream";

// Report lines joined as the program writes them, each ending in CR LF.
inline std::string Lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

inline std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = bytes.find("\r\n", at)) != std::string::npos;
       at = end + 2) {
    lines.push_back(bytes.substr(at, end - at));
  }
  return lines;
}

// The report line of a file whose name the program writes as name, which
// is units wide (its length when it is ASCII), for tests that make their
// names in a loop; the other tests write their lines out. The count ends at
// column 30 and the size at column 41, each only further right when what
// comes before it is too wide.
inline std::string FileLine(const std::string& name, int lines, int64_t size,
                            size_t units = std::string::npos) {
  if (units == std::string::npos) units = name.size();
  const std::string count = std::to_string(lines);
  const std::string bytes = std::to_string(size);
  std::string line = name + ": ";
  if (units + count.size() < 28) line.append(28 - units - count.size(), ' ');
  line += count + "line ";
  if (bytes.size() < 6) line.append(6 - bytes.size(), ' ');
  return line + bytes + "b";
}

// The closing part of every report, from the samples' heading on.
inline std::string Closing(const std::vector<std::string>& sample_lines,
                           int common, int source, int modules, int samples,
                           int all) {
  std::vector<std::string> lines = {"Samples", kSeparator};
  lines.insert(lines.end(), sample_lines.begin(), sample_lines.end());
  lines.push_back("Sample common: " + std::to_string(common));
  lines.insert(
      lines.end(),
      {"", kSeparator, "Source: " + std::to_string(source),
       "Modules: " + std::to_string(modules),
       "Samples: " + std::to_string(samples), "All: " + std::to_string(all)});
  return Lines(lines);
}

// A folder holding the program beside its tree, and another folder, with a
// tree of its own, to start it from.
class EndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app());
    const fs::path program = ProgramUnderTest();
    fs::copy_file(program, app() / program.filename());
    WriteBytes(elsewhere() / "Source" / "decoy.c", ContentOf(99, 400));
    WriteBytes(elsewhere() / "Libraries" / "decoy" / "decoy.c",
               ContentOf(99, 400));
  }

  fs::path app() const { return root.path / "app"; }
  fs::path elsewhere() const { return root.path / "elsewhere"; }

  // Writes a file of the given count and size below the program's folder.
  void File(const fs::path& path, int lines, size_t size) {
    WriteBytes(app() / path, ContentOf(lines, size));
  }

  RunResult Run(const std::optional<std::string>& input = "\n",
                Output output = Output::kCapture,
                const std::vector<std::string>& before = {}) {
    return RunProgram(app() / ProgramUnderTest().filename(), elsewhere(), input,
                      output, before);
  }

  TempDir root;
};

#endif  // LINECOUNT_TESTS_END_TO_END_H_
