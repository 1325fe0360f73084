// The documents say what the program does: the README's report of the
// example project and the manual page's report of a few of its files are
// the reports the built program writes for them, the lists of what is
// counted that the README, docs/, the manual page and bench/run.sh give are
// the program's own tables, and the figures the README quotes are those of
// the one run that docs/performance.md gives in full. Each document marks what
// is checked with comments, so that the text around it stays free.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "count/selection.h"
#include "end_to_end.h"

namespace {

const fs::path kSourceDir = LINECOUNT_SOURCE_DIR;

// How a document writes its comments and the text they mark.
enum class Format { kMarkdown, kRoff, kShell };

struct Markers {
  std::string open, close;  // around a comment's words
};

Markers MarkersOf(Format format) {
  switch (format) {
    case Format::kMarkdown:
      return {"<!-- ", " -->"};
    case Format::kRoff:
      return {".\\\" ", "\n"};
    case Format::kShell:
      return {"# ", "\n"};
  }
  return {};
}

// The texts between the comments "KIND NAME" and "end KIND" in text, with
// their NAME, in the order they come.
struct Region {
  std::string name, text;
};
std::vector<Region> RegionsOf(const std::string& text, Format format,
                              const std::string& kind) {
  const Markers markers = MarkersOf(format);
  const std::string opening = markers.open + kind + " ";
  const std::string closing = markers.open + "end " + kind + markers.close;
  std::vector<Region> regions;
  for (size_t at = 0; (at = text.find(opening, at)) != std::string::npos;) {
    const size_t name = at + opening.size();
    const size_t name_end = text.find(markers.close, name);
    if (name_end == std::string::npos) break;
    const size_t body = name_end + markers.close.size();
    const size_t body_end = text.find(closing, body);
    if (body_end == std::string::npos) {
      ADD_FAILURE() << "'" << opening << "' with no '" << closing << "'";
      break;
    }
    regions.push_back({text.substr(name, name_end - name),
                       text.substr(body, body_end - body)});
    at = body_end + closing.size();
  }
  return regions;
}

// The words of a marked list: in Markdown the texts in backticks, in roff
// the first argument of each font request (.B, .BR, .I, .IR), in a shell
// script the words of each assignment's value.
std::vector<std::string> WordsOf(const std::string& region, Format format) {
  std::vector<std::string> words;
  if (format == Format::kMarkdown) {
    static const std::regex kQuoted("`([^`]*)`");
    for (std::sregex_iterator it(region.begin(), region.end(), kQuoted), end;
         it != end; ++it) {
      words.push_back((*it)[1]);
    }
    return words;
  }
  std::istringstream lines(region);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string first, word;
    if (format == Format::kRoff) {
      if (fields >> first && first.size() > 1 && first[0] == '.' &&
          first[1] != '\\' && fields >> word) {
        words.push_back(word);
      }
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    std::string value = line.substr(line.find('=') + 1);
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    std::istringstream values(value);
    while (values >> word) words.push_back(word);
  }
  return words;
}

// The words of texts, which are ASCII.
template <typename Texts>
std::vector<std::string> Ascii(const Texts& texts) {
  std::vector<std::string> words;
  for (std::u16string_view text : texts) {
    words.emplace_back(text.begin(), text.end());
  }
  return words;
}

TEST(Docs, ListTheProgramsSelection) {
  const std::map<std::string, std::vector<std::string>> kLists = {
      {"extensions", Ascii(kCountedExtensions)},
      {"never counted", Ascii(std::array{kUncountedName})},
      {"folders", Ascii(kSkippedDirs)},
  };
  const struct {
    const char* path;
    Format format;
  } kDocuments[] = {
      {"README.md", Format::kMarkdown},
      {"docs/design.md", Format::kMarkdown},
      {"linecount.1", Format::kRoff},
      {"bench/run.sh", Format::kShell},
  };
  for (const auto& document : kDocuments) {
    SCOPED_TRACE(document.path);
    std::string text = ReadBytes(kSourceDir / document.path);
    std::set<std::string> named;
    for (const Region& region : RegionsOf(text, document.format, "list")) {
      SCOPED_TRACE(region.name);
      const auto list = kLists.find(region.name);
      ASSERT_NE(kLists.end(), list) << "no such list";
      EXPECT_EQ(list->second, WordsOf(region.text, document.format));
      named.insert(region.name);
      // A list stated again outside the marks would go unchecked.
      const size_t at = text.find(region.text);
      text.erase(at, region.text.size());
    }
    EXPECT_EQ(3u, named.size()) << "each list is marked at least once";
    EXPECT_EQ(std::string::npos, text.find("vurn"))
        << "the extensions are named outside a marked list";
  }
}

// The numbers of text, commas of thousands taken out.
std::vector<std::string> NumbersOf(const std::string& text) {
  static const std::regex kNumber(R"(\d+(,\d{3})*(\.\d+)?)");
  std::vector<std::string> numbers;
  for (std::sregex_iterator it(text.begin(), text.end(), kNumber), end;
       it != end; ++it) {
    std::string number = it->str();
    number.erase(std::remove(number.begin(), number.end(), ','), number.end());
    numbers.push_back(number);
  }
  return numbers;
}

// number rounded to the places after the point that shown has.
std::string RoundedAs(const std::string& number, const std::string& shown) {
  const size_t point = shown.find('.');
  const int places = point == std::string::npos
                         ? 0
                         : static_cast<int>(shown.size() - point - 1);
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(places);
  text << std::stod(number);
  return text.str();
}

// The README quotes figures of one run only, the one of docs/performance.md's
// Figures section: each is marked with the first cell of its row there, and
// each of its numbers is one of that row's, at the README's precision.
TEST(Docs, ReadmeQuotesTheFiguresOfThePerformanceRun) {
  const std::string performance = ReadBytes(kSourceDir / "docs/performance.md");
  const size_t begin = performance.find("\n## Figures\n");
  ASSERT_NE(std::string::npos, begin);
  const std::string figures =
      performance.substr(begin, performance.find("\n## ", begin + 1) - begin);
  const std::vector<Region> quoted = RegionsOf(
      ReadBytes(kSourceDir / "README.md"), Format::kMarkdown, "figure");
  EXPECT_LE(10u, quoted.size()) << "the README marks its figures";
  for (const Region& region : quoted) {
    SCOPED_TRACE(region.name + ": " + region.text);
    const size_t row = figures.find("\n| " + region.name + " |");
    ASSERT_NE(std::string::npos, row) << "no such row in the Figures";
    const std::vector<std::string> cells =
        NumbersOf(figures.substr(row, figures.find('\n', row + 1) - row));
    const std::vector<std::string> numbers = NumbersOf(region.text);
    EXPECT_FALSE(numbers.empty());
    for (const std::string& number : numbers) {
      EXPECT_TRUE(std::any_of(cells.begin(), cells.end(),
                              [&](const std::string& cell) {
                                return RoundedAs(cell, number) == number;
                              }))
          << number << " is in no cell of the row";
    }
  }
}

// The lines of a marked report: in Markdown those of its fenced block, in
// roff those that are no request, with the escapes of a backslash undone.
std::vector<std::string> DocumentedReport(const fs::path& path, Format format) {
  const std::vector<Region> regions =
      RegionsOf(ReadBytes(path), format, "report");
  if (regions.size() != 1) {
    ADD_FAILURE() << path << " marks " << regions.size() << " reports";
    return {};
  }
  std::vector<std::string> lines;
  std::istringstream text(regions[0].text);
  bool fenced = false;
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (format == Format::kMarkdown) {
      if (line.rfind("```", 0) == 0) fenced = !fenced;
      if (line.rfind("```", 0) == 0 || !fenced) continue;
    }
    if (format == Format::kRoff) {
      if (!line.empty() && line[0] == '.') continue;
      line = std::regex_replace(line, std::regex(R"(\\&)"), "");
      line = std::regex_replace(line, std::regex(R"(\\e)"), "\\");
    }
    lines.push_back(line);
  }
  return lines;
}

// A report with the lines whose order is the listing's put in order: the
// file lines of each section, the library sections, the sample lines. The
// headings, separators and totals stay where they are.
std::vector<std::string> Ordered(const std::vector<std::string>& lines) {
  static const std::regex kFileLine(R"(.*: +-?\d+line +-?\d+b)");
  size_t at = 0;
  // Moves the next count lines to to as they are.
  const auto fixed = [&](std::vector<std::string>& to, size_t count) {
    for (; count > 0 && at < lines.size(); --count) to.push_back(lines[at++]);
  };
  // Moves the lines from at on that begin with prefix, or are file lines
  // when prefix is empty, to to in order.
  const auto sorted = [&](std::vector<std::string>& to,
                          const std::string& prefix) {
    const size_t from = at;
    while (at < lines.size() &&
           (prefix.empty() ? std::regex_match(lines[at], kFileLine)
                           : lines[at].rfind(prefix, 0) == 0)) {
      ++at;
    }
    std::vector<std::string> run(lines.begin() + from, lines.begin() + at);
    std::sort(run.begin(), run.end());
    to.insert(to.end(), run.begin(), run.end());
  };
  std::vector<std::string> ordered;
  sorted(ordered, "");
  fixed(ordered, 2);  // Source's total and an empty line
  std::vector<std::vector<std::string>> sections;
  while (at < lines.size() && lines[at].rfind("Libraries\\", 0) == 0) {
    std::vector<std::string>& section = sections.emplace_back();
    fixed(section, 2);  // the heading and the separator
    sorted(section, "");
    fixed(section, 2);  // the total and an empty line
  }
  std::sort(sections.begin(), sections.end());
  for (const std::vector<std::string>& section : sections) {
    ordered.insert(ordered.end(), section.begin(), section.end());
  }
  fixed(ordered, 2);  // the heading and the separator
  sorted(ordered, "Samples\\");
  fixed(ordered, lines.size() - at);
  return ordered;
}

// Copies the files at paths below the example project beside the program.
void CopyExample(const fs::path& app, const std::vector<fs::path>& paths) {
  for (const fs::path& path : paths) {
    fs::create_directories((app / path).parent_path());
    fs::copy_file(kSourceDir / "examples" / path, app / path);
  }
}

TEST_F(EndToEnd, ReadmeShowsTheReportOfTheExampleProject) {
  for (const char* top : {"Source", "Libraries", "Samples"}) {
    fs::copy(kSourceDir / "examples" / top, app() / top,
             fs::copy_options::recursive);
  }
  const RunResult result = Run();
  EXPECT_EQ(
      Ordered(DocumentedReport(kSourceDir / "README.md", Format::kMarkdown)),
      Ordered(SplitLines(result.out)));
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.status);
}

TEST_F(EndToEnd, ManualPageShowsTheReportOfItsExampleFiles) {
  CopyExample(
      app(), {"Source/app/window.cpp", "Source/main.c", "Source/tools/Build.cs",
              "Libraries/strings/strbuf.h", "Libraries/strings/strbuf.cpp",
              "Samples/hello/hello.c", "Samples/common.h"});
  const RunResult result = Run();
  EXPECT_EQ(
      Ordered(DocumentedReport(kSourceDir / "linecount.1", Format::kRoff)),
      Ordered(SplitLines(result.out)));
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.status);
}

}  // namespace
