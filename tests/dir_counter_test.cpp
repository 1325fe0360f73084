#include "count/dir_counter.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(FileLineText, AlignsCountAndSizeAndNeverCuts) {
  const struct {
    std::u16string name;
    int32_t lines;
    int64_t size;
    std::u16string line;
  } kCases[] = {
      {u"main.c", 120, 452, u"main.c:                    120line    452b"},
      {u"a.h", 1, 0, u"a.h:                         1line      0b"},
      {u"render_queue_scheduler.cpp", 37, 980,
       u"render_queue_scheduler.cpp: 37line    980b"},
      {u"net_protocol_handler_impl.cpp", 204, 773,
       u"net_protocol_handler_impl.cpp: 204line    773b"},
      {u"big.c", 300, 2147483647,
       u"big.c:                     300line 2147483647b"},
      {u"gr\u00f6\u00dfe.c", 9, 312,
       u"gr\u00f6\u00dfe.c:                     9line    312b"},
      {u"tmp.c", 3, -1, u"tmp.c:                       3line     -1b"},
      {u"w.c", -2147483648, -2147483648LL,
       u"w.c:               -2147483648line -2147483648b"},
      // A pair counts as two units of the name's width.
      {u"\U0001F600.c", 5, 10,
       u"\U0001F600.c:                        5line     10b"},
      {u"huge.c", 1, 3221225472LL,
       u"huge.c:                      1line 3221225472b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(c.line, FileLineText(c.name, c.lines, c.size));
  }
}

class CountDirTest : public testing::Test {
 protected:
  TempDir root;
  ScopedCurrentDir inside{root.path};
};

TEST_F(CountDirTest, SumsSelectedFilesAndEntersOnlyWhenRecursing) {
  WriteBytes("Source/main.c", ContentOf(10, 40));
  WriteBytes("Source/util/a.h", ContentOf(5, 20));
  WriteBytes("Source/.git/x.c", ContentOf(100, 400));
  WriteBytes("Source/Test/x.c", ContentOf(100, 400));
  WriteBytes("Source/util/bin/x.c", ContentOf(100, 400));
  WriteBytes("Source/notes.txt", ContentOf(100, 400));
  WriteBytes("Source/Quorvane.bmx", ContentOf(100, 400));
  WriteBytes("Source/util/Quorvane.bmx", ContentOf(100, 400));
  EXPECT_EQ(15, CountDir(u"Source", 0, 1));
  EXPECT_EQ(10, CountDir(u"Source", 0, 0));
  EXPECT_EQ(5, CountDir(u"Source/util", 0, 1));
}

TEST_F(CountDirTest, MissingDirectoryAndFileGiveZero) {
  WriteBytes("file.c", ContentOf(10, 40));
  EXPECT_EQ(0, CountDir(u"missing", 0, 1));
  EXPECT_EQ(0, CountDir(u"file.c", 0, 1));
}

TEST_F(CountDirTest, LinksBackUpTheWalkAreNotEnteredAgain) {
  WriteBytes("Source/f.c", ContentOf(3, 10));
  WriteBytes("Source/sub/g.c", ContentOf(4, 10));
  fs::create_directory_symlink(".", "Source/a");
  fs::create_directory_symlink("..", "Source/sub/up");
  fs::create_directory_symlink("../sub", "Source/sub/again");
  // A link to a directory that is not on the walk is followed.
  WriteBytes("Other/h.c", ContentOf(5, 10));
  fs::create_directory_symlink("../Other", "Source/other");
  EXPECT_EQ(12, CountDir(u"Source", 0, 1));
}

}  // namespace
