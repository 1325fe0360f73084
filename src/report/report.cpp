#include "report/report.h"

#include <vector>

#include "count/dir_counter.h"
#include "count/text.h"
#include "count/walk.h"
#include "count/wrap.h"
#include "platform/platform.h"

namespace {

const std::u16string kSeparatorLine(56, u'-');

// The top-level trees. A directory below Libraries or Samples is shown with
// a backslash after the tree's name but walked with "/", so that nothing
// but this join is ever read as a separator.
const std::u16string kSource = u"Source";
const std::u16string kLibraries = u"Libraries";
const std::u16string kSamples = u"Samples";

}  // namespace

void EnterExecutableDir() {
  const std::u16string dir = DirectoryOfExecutable(ExecutablePath());
  if (!dir.empty()) ChangeDirectory(dir);
}

std::u16string DirectoryOfExecutable(std::u16string_view path) {
  const size_t slash = path.rfind(u'/');
  if (slash == std::u16string_view::npos) return u"";
  // Keep the "/" of a root: "C:/" rather than "C:", "/" rather than "".
  if (slash == 0 || path[slash - 1] == u':') {
    return std::u16string(path.substr(0, slash + 1));
  }
  return std::u16string(path.substr(0, slash));
}

int32_t RunReport() { return RunReport({WorkerCount(), true, true}); }

int32_t RunReport(const ReportOptions& options) {
  // Every directory the report counts, in its order, so that the walk can
  // work ahead across the sections: Source, each directory of Libraries,
  // each directory of Samples, then the files directly in Samples, whose
  // listing is the one taken here.
  std::vector<WalkRoot> roots = {{kSource, 1, 1, {}}};
  std::vector<std::u16string> libraries;
  for (std::u16string& name : ListDirectory(kLibraries)) {
    const std::u16string walk_path = kLibraries + u"/" + name;
    if (KindOfPath(walk_path) != kDirectoryKind) continue;
    roots.push_back({walk_path, 1, 1, {}});
    libraries.push_back(std::move(name));
  }
  std::vector<std::u16string> sample_names = ListDirectory(kSamples);
  std::vector<std::u16string> samples;
  for (const std::u16string& name : sample_names) {
    const std::u16string walk_path = kSamples + u"/" + name;
    if (KindOfPath(walk_path) != kDirectoryKind) continue;
    roots.push_back({walk_path, 0, 1, {}});
    samples.push_back(name);
  }
  roots.push_back({kSamples, 0, 0, std::move(sample_names)});

  WalkHandle handle{
      StartWalk(std::move(roots), options.workers, options.count)};
  Walk& walk = *handle.walk;
  size_t root = 0;

  const int32_t source_total = CountWalkRoot(walk, root++);
  PrintLine(DecimalText(source_total));
  PrintLine(u"");

  int32_t modules_total = 0;
  for (const std::u16string& name : libraries) {
    PrintLine(kLibraries + u"\\" + name);
    PrintLine(kSeparatorLine);
    const int32_t count = CountWalkRoot(walk, root++);
    PrintLine(DecimalText(count));
    modules_total = WrappedSum(modules_total, count);
    PrintLine(u"");
  }

  PrintLine(kSamples);
  PrintLine(kSeparatorLine);
  int32_t samples_total = 0;
  for (const std::u16string& name : samples) {
    const int32_t count = CountWalkRoot(walk, root++);
    PrintLine(kSamples + u"\\" + name + u": " + DecimalText(count));
    samples_total = WrappedSum(samples_total, count);
  }
  const int32_t common = CountWalkRoot(walk, root++);
  PrintLine(u"Sample common: " + DecimalText(common));
  samples_total = WrappedSum(samples_total, common);

  PrintLine(u"");
  PrintLine(kSeparatorLine);
  PrintLine(u"Source: " + DecimalText(source_total));
  PrintLine(u"Modules: " + DecimalText(modules_total));
  PrintLine(u"Samples: " + DecimalText(samples_total));
  PrintLine(u"All: " +
            DecimalText(WrappedSum(WrappedSum(source_total, modules_total),
                                   samples_total)));
  StopWalk(walk);
  handle.walk.reset();
  if (options.wait) WaitForEnter(u"");
  return 0;
}

std::u16string WaitForEnter(std::u16string_view prompt) {
  PrintPrompt(prompt);
  return ReadInputLine(ReadInputByte);
}

std::u16string ReadInputLine(const std::function<int()>& next_byte) {
  std::u16string line;
  for (;;) {
    // UTF-8 of one to three bytes, taken on trust: the lead byte alone says
    // how many bytes follow, whatever they hold.
    const int b0 = next_byte();
    int character = b0;
    if (b0 >= 0x80) {
      const int b1 = next_byte();
      if (b0 < 0xE0) {
        character = (b0 - 0xC0) * 64 + (b1 - 0x80);
      } else {
        const int b2 = next_byte();
        character =
            b0 < 0xF0 ? (b0 - 0xE0) * 4096 + (b1 - 0x80) * 64 + (b2 - 0x80) : 0;
      }
    }
    if (character == 10 || character == 0) return line;
    if (character == 13) continue;
    line += static_cast<char16_t>(character);
  }
}
