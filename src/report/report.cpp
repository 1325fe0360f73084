#include "report/report.h"

#include <functional>
#include <vector>

#include "count/dir_counter.h"
#include "count/walk/cursor.h"
#include "count/wrap.h"
#include "platform/platform.h"
#include "report/file_line.h"
#include "report/text.h"

namespace {

// Made where it is printed, not before main: a text made at load could not
// be had under the tightest address-space limits, and nothing could tell it.
std::u16string SeparatorLine() { return std::u16string(56, u'-'); }

// The top-level trees. A directory below Libraries or Samples is shown with
// a backslash after the tree's name but walked with "/", so that nothing
// but this join is ever read as a separator.
const std::u16string kSource = u"Source";
// Longer than a text holds in itself, so made where it is used, as the
// separator line is.
std::u16string Libraries() { return u"Libraries"; }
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

int32_t RunReport() { return RunReport({WorkerCount(), /*wait=*/true}); }

namespace {

// Every directory the report counts, in its order, so that the walk can
// work ahead across the sections: Source, each directory of Libraries,
// each directory of Samples, then the files directly in Samples, whose
// listing is the one taken here; and the names of the sections.
struct ReportTrees {
  std::vector<WalkRoot> roots;
  std::vector<std::u16string> libraries;
  std::vector<std::u16string> samples;
};

// The names of top's entries that are directories, each also added to
// roots with the flags given.
std::vector<std::u16string> DirectoriesOf(const std::u16string& top,
                                          const NameBlock& names, bool show,
                                          std::vector<WalkRoot>& roots) {
  std::vector<std::u16string> dirs;
  for (const NameRef listed : names) {
    const std::u16string name = listed.Text();
    const std::u16string walk_path = top + u"/" + name;
    if (KindOfPath(walk_path) != PathKind::kDirectory) continue;
    roots.push_back({walk_path, show, /*recurse=*/true, {}});
    dirs.push_back(name);
  }
  return dirs;
}

ReportTrees ListReportTrees() {
  ReportTrees trees;
  trees.roots.push_back({kSource, /*show=*/true, /*recurse=*/true, {}});
  trees.libraries = DirectoriesOf(Libraries(), ListNames(Libraries()),
                                  /*show=*/true, trees.roots);
  NameBlock sample_names = ListNames(kSamples);
  trees.samples =
      DirectoriesOf(kSamples, sample_names, /*show=*/false, trees.roots);
  trees.roots.push_back(
      {kSamples, /*show=*/false, /*recurse=*/false, std::move(sample_names)});
  return trees;
}

// The report's sections, each counting the next roots of walk in order.
struct Sections {
  Walk& walk;
  size_t next_root = 0;

  int32_t CountNext() {
    return CountWalkRoot(walk, next_root++, PrintFileLine);
  }

  // Prints the line that text makes, a step of the report at the walk's
  // cursor: text is made before anything of the line is collected.
  void Print(const std::function<std::u16string()>& text) {
    RunReportStep(walk, [&] { PrintLine(text()); });
  }
};

int32_t PrintSourceSection(Sections& sections) {
  const int32_t total = sections.CountNext();
  sections.Print([&] { return DecimalText(total); });
  sections.Print([&] { return u""; });
  return total;
}

int32_t PrintLibrarySections(Sections& sections,
                             const std::vector<std::u16string>& libraries) {
  int32_t modules_total = 0;
  for (const std::u16string& name : libraries) {
    sections.Print([&] { return Libraries() + u"\\" + name; });
    sections.Print([&] { return SeparatorLine(); });
    const int32_t count = sections.CountNext();
    sections.Print([&] { return DecimalText(count); });
    modules_total = WrappedSum(modules_total, count);
    sections.Print([&] { return u""; });
  }
  return modules_total;
}

int32_t PrintSampleSection(Sections& sections,
                           const std::vector<std::u16string>& samples) {
  sections.Print([&] { return kSamples; });
  sections.Print([&] { return SeparatorLine(); });
  int32_t samples_total = 0;
  for (const std::u16string& name : samples) {
    const int32_t count = sections.CountNext();
    sections.Print(
        [&] { return kSamples + u"\\" + name + u": " + DecimalText(count); });
    samples_total = WrappedSum(samples_total, count);
  }
  const int32_t common = sections.CountNext();
  sections.Print([&] { return u"Sample common: " + DecimalText(common); });
  return WrappedSum(samples_total, common);
}

void PrintTotals(Sections& sections, int32_t source, int32_t modules,
                 int32_t samples) {
  sections.Print([&] { return u""; });
  sections.Print([&] { return SeparatorLine(); });
  sections.Print([&] { return u"Source: " + DecimalText(source); });
  sections.Print([&] { return u"Modules: " + DecimalText(modules); });
  sections.Print([&] { return u"Samples: " + DecimalText(samples); });
  sections.Print([&] {
    return u"All: " +
           DecimalText(WrappedSum(WrappedSum(source, modules), samples));
  });
}

}  // namespace

int32_t RunReport(const ReportOptions& options) {
  ReportTrees trees = ListReportTrees();
  WalkOptions walk_options;
  walk_options.workers = options.workers;
  walk_options.workers_at_once = options.workers_at_once;
  walk_options.reserve_workers = ReserveWorkerCount(options.workers);
  walk_options.io = options.io;
  walk_options.hooks = options.hooks;
  // What the report has collected goes out whenever it would wait or work,
  // so that it grows on the console while the tree is walked.
  walk_options.before_wait = FlushOutput;
  // Parked at the end and while a failure is on its way out alike: the
  // run then ends where the one-thread run would, whatever a worker is
  // doing, and no worker is ending when the process ends (main).
  WalkHandle handle{StartWalk(std::move(trees.roots), walk_options),
                    WalkEnd::kParked};
  Sections sections{*handle.walk};
  const int32_t source = PrintSourceSection(sections);
  const int32_t modules = PrintLibrarySections(sections, trees.libraries);
  const int32_t samples = PrintSampleSection(sections, trees.samples);
  PrintTotals(sections, source, modules, samples);
  FlushOutput();
  // The workers, idle now, are parked before the wait for Enter, which
  // then ends the run at once (main).
  StopWalk(*handle.walk, WalkEnd::kParked);
  handle.walk.reset();
  if (options.wait) WaitForEnter(u"");
  return 0;
}

std::u16string WaitForEnter(std::u16string_view prompt) {
  PrintPrompt(prompt);
  FlushOutput();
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
