#include "report/report.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/platform.h"

using namespace std::string_literals;

namespace {

TEST(DirectoryOfExecutable, TextBeforeTheLastSeparator) {
  const struct {
    std::u16string path, dir;
  } kCases[] = {
      {u"/opt/tools/linecount", u"/opt/tools"},
      {u"/opt/a\\b/linecount", u"/opt/a\\b"},
      {u"C:/Tools/linecount.exe", u"C:/Tools"},
      {u"C:/linecount.exe", u"C:/"},
      {u"/linecount", u"/"},
      {u"linecount", u""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.dir, DirectoryOfExecutable(c.path));
  }
}

// Feeds the bytes of input, then fails as the end of standard input does.
std::u16string LineOf(const std::string& input) {
  size_t at = 0;
  return ReadInputLine([&]() -> int {
    if (at == input.size()) Fail(kReadFailure);
    return static_cast<unsigned char>(input[at++]);
  });
}

TEST(ReadInputLine, DecodesUpToLineFeedOrZero) {
  const struct {
    std::string input;
    std::u16string line;
  } kCases[] = {
      {"\n", u""},
      {"\r\n", u""},
      {"yes\r\nmore", u"yes"},
      {"a\rb\n", u"ab"},
      {"\0rest"s, u""},
      {"gr\xC3\xB6\n", u"gr\u00f6"},
      {"\xE2\x82\xAC\n", u"\u20ac"},
      {"\xF0\x9F\x98\x80x\n",
       u""},              // a four-byte lead gives the zero character
      {"\xC0\x8A", u""},  // decodes to a line feed
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(c.line, LineOf(c.input));
  }
}

TEST(ReadInputLine, EndOfInputBeforeALineEndFails) {
  // A lead byte swallows the line feeds that follow it.
  for (const std::string input : {"", "abc", "\xC3\n", "\xE2\n\n"}) {
    SCOPED_TRACE(testing::PrintToString(input));
    try {
      LineOf(input);
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(kReadFailure, failure.what());
    }
  }
}

}  // namespace
