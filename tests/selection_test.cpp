/*
 * Pins down which files are counted and which directories are entered, each decided from a name
 * alone. Both choices compare case exactly: a.c is selected but A.C is not, and Test is skipped
 * while test is entered.
 */
#include "count/selection.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ExtensionOf, TextAfterTheLastDot) {
  const struct {
    std::u16string name, extension;
  } kCases[] = {
      {u"main.c", u"c"},    {u"a.b.cpp", u"cpp"}, {u".hidden.h", u"h"},
      {u"Makefile", u""},   {u"trailing.", u""},  {u"MAIN.C", u"C"},
      {u"a.b\\c", u"b\\c"}, {u"x\\y.cs", u"cs"},  {u".bmx", u"bmx"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(
        testing::PrintToString(std::string(c.name.begin(), c.name.end())));
    EXPECT_EQ(c.extension, ExtensionOf(c.name));
  }
}

// The extension must match whole, so a.cc and a.c.txt are refused. Quorvane.bmx is refused despite
// its counted extension, and only in that spelling: quorvane.bmx passes.
TEST(IsSelectedFile, CountedExtensionsExactlyAndNeverTheOneName) {
  const struct {
    std::u16string name;
    bool selected;
  } kCases[] = {
      {u"a.cs", true},          {u"a.vurn", true},     {u"a.s", true},
      {u"a.asm", true},         {u"a.c", true},        {u"a.cpp", true},
      {u"a.h", true},           {u"a.bmx", true},      {u"a.b.c", true},
      {u".hidden.c", true},     {u"Test.c", true},     {u"quorvane.bmx", true},
      {u"Quorvane.bmx", false}, {u"A.C", false},       {u"b.CPP", false},
      {u"c.H", false},          {u"d.Bmx", false},     {u"noext", false},
      {u"trailing.", false},    {u"notes.txt", false}, {u"a.cc", false},
      {u"a.c.txt", false},      {u"a.c\\b", false},    {u"x\\y.cs", true},
  };
  for (const auto& c : kCases) {
    // The names are ASCII, so narrowing each char16_t to char loses nothing.
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    EXPECT_EQ(c.selected, IsSelectedFile(c.name));
  }
}

// Fixed names match whole, so Tests is entered though Test is not. The empty name has no leading
// dot and is entered.
TEST(IsEnteredDir, SkipsDotNamesAndTheFixedNamesExactly) {
  const struct {
    std::u16string name;
    bool entered;
  } kCases[] = {
      {u"src", true},   {u".git", false},      {u".", false},
      {u"Txt", false},  {u"Libraries", false}, {u"Samples", false},
      {u"bin", false},  {u"obj", false},       {u"Test", false},
      {u"test", true},  {u"Tests", true},      {u"BIN", true},
      {u"dir.c", true}, {u"", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    EXPECT_EQ(c.entered, IsEnteredDir(c.name));
  }
}

}  // namespace
