/*
 * Checks with small tables and literals how an extension is cut from a name and how a path's
 * backslashes are turned into slashes.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

namespace {

TEST(ExtensionOf, TextAfterTheLastDot) {
  const struct {
    std::u16string name, extension;
  } kCases[] = {
      {u"main.c", u"c"},  {u"a.b.cpp", u"cpp"}, {u".hidden.h", u"h"},
      {u"Makefile", u""}, {u"trailing.", u""},  {u"MAIN.C", u"C"},
      {u"a.b\\c", u""},   {u"x\\y.cs", u"cs"},  {u".bmx", u"bmx"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(
        testing::PrintToString(std::string(c.name.begin(), c.name.end())));
    EXPECT_EQ(c.extension, ExtensionOf(c.name));
  }
}

TEST(NormalisePath, TurnsEveryBackslashIntoASlash) {
  EXPECT_EQ(u"Libraries/audio/x.c", NormalisePath(u"Libraries\\audio/x.c"));
  // Two backslashes in a row give two slashes: runs are not merged.
  EXPECT_EQ(u"a//b", NormalisePath(u"a\\\\b"));
}

}  // namespace
