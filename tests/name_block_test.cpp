#include "platform/name_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Names of one-byte units, of two-byte ones, the longest a system gives,
// and a unit that stands for a stray byte.
const std::vector<std::u16string> kNames = {u"a.c",
                                            u"\u00e9t\u00e9.h",
                                            u"\u4e2d\u6587.cpp",
                                            std::u16string(255, u'x'),
                                            u"\xdcff.c",
                                            u"\xd83d\xde00.s"};

TEST(NameBlock, GivesEachNameBackAsItsUnitsInTheOrderAdded) {
  NameBlock block;
  // Enough names to fill many chunks, each size of chunk among them.
  std::vector<std::u16string> added;
  for (size_t i = 0; i < 40000; ++i) {
    added.push_back(kNames[i % kNames.size()] + std::u16string(i % 7, u'0'));
    block.Add(added.back(), i % 3 == 0);
  }
  EXPECT_EQ(added.size(), block.size());
  EXPECT_GE(block.bytes(), 40000u * 4);
  size_t i = 0;
  for (const NameRef name : block) {
    ASSERT_LT(i, added.size());
    ASSERT_EQ(added[i].size(), name.size()) << i;
    ASSERT_EQ(added[i], name.Text()) << i;
    ASSERT_EQ(added[i][0], name[0]) << i;
    ASSERT_EQ(i % 3 == 0, name.plain_file()) << i;
    ++i;
  }
  EXPECT_EQ(added.size(), i);

  // A copy holds the same names; a block moved from holds none.
  const NameBlock copy = block;
  i = 0;
  for (const NameRef name : copy) ASSERT_EQ(added[i++], name.Text());
  EXPECT_EQ(added.size(), i);
  NameBlock moved = std::move(block);
  EXPECT_TRUE(block.empty());
  EXPECT_EQ(0u, block.bytes());
  EXPECT_EQ(added.size(), moved.size());
  moved.Clear();
  EXPECT_FALSE(moved.begin() != moved.end());
}

TEST(NameBlock, TagsStayWithTheirNames) {
  NameBlock block;
  for (const std::u16string& name : kNames) block.Add(name, false);
  uint8_t tag = 0;
  for (const NameRef name : block) NameBlock::SetTag(name, ++tag);
  tag = 0;
  size_t i = 0;
  for (const NameRef name : block) {
    EXPECT_EQ(++tag, name.tag());
    EXPECT_EQ(kNames[i++], name.Text());
  }
}

}  // namespace
