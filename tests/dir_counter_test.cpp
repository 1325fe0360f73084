#include "count/dir_counter.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "walk_seam.h"

namespace {

// CountDir of dir, its files not shown, through the tests' seam.
int32_t Count(const std::u16string& dir, bool recurse) {
  return CountDir(dir, /*show=*/false, recurse, nullptr, 0, &SeamIo(),
                  &SeamHooks());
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
  EXPECT_EQ(15, Count(u"Source", true));
  EXPECT_EQ(10, Count(u"Source", false));
  EXPECT_EQ(5, Count(u"Source/util", true));
}

TEST_F(CountDirTest, MissingDirectoryAndFileGiveZero) {
  WriteBytes("file.c", ContentOf(10, 40));
  EXPECT_EQ(0, Count(u"missing", true));
  EXPECT_EQ(0, Count(u"file.c", true));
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
  EXPECT_EQ(12, Count(u"Source", true));
}

}  // namespace
