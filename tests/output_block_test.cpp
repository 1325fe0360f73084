#include "platform/output_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A line of size bytes, its CR LF included.
std::u16string LineOf(size_t size) { return std::u16string(size - 2, u'x'); }

constexpr size_t kNone = SIZE_MAX;

struct Grouping {
  const char* what;
  std::vector<size_t> lines;  // each line's bytes, CR LF included
  size_t prompt;              // the bytes of a prompt after them, or kNone
  WriteShape shape;
  std::vector<size_t> writes;  // the bytes of each write
};

TEST(OutputBlock, WritesHoldWholeLinesUpToTheShapesBytes) {
  constexpr size_t kPipe = 4096;
  const Grouping kCases[] = {
      {"lines summing to the limit",
       {1000, 1000, 1000, 1096},
       kNone,
       {kPipe, true},
       {4096}},
      {"one byte over it",
       {1000, 1000, 1000, 1097},
       kNone,
       {kPipe, true},
       {3000, 1097}},
      {"a write full to the byte, then the next",
       {2048, 2048, 2, 4094},
       kNone,
       {kPipe, true},
       {4096, 4096}},
      {"a line longer than the limit goes alone",
       {10, 5000, 10, 20},
       kNone,
       {kPipe, true},
       {10, 5000, 30}},
      {"a long line first", {4097, 4096}, kNone, {kPipe, true}, {4097, 4096}},
      {"a prompt goes with the lines before it",
       {100, 100},
       2,
       {kPipe, true},
       {202}},
      {"a prompt that does not fit goes by itself",
       {4000},
       97,
       {kPipe, true},
       {4000, 97}},
      {"an empty prompt", {5000}, 0, {kPipe, true}, {5000}},
      {"cut every 16 KiB, wherever that falls",
       {10000, 10000, 10000, 10000},
       kNone,
       {16 * 1024, false},
       {16384, 16384, 7232}},
      {"16 KiB to the byte", {8192, 8192}, kNone, {16 * 1024, false}, {16384}},
      {"one write of everything", {70000, 3}, 1, {SIZE_MAX, false}, {70004}},
  };
  for (const Grouping& c : kCases) {
    SCOPED_TRACE(c.what);
    OutputBlock block;
    std::string expected;
    for (size_t size : c.lines) {
      block.AddLine(LineOf(size));
      expected += std::string(size - 2, 'x') + "\r\n";
    }
    if (c.prompt != kNone) {
      block.AddPrompt(std::u16string(c.prompt, u'>'));
      expected += std::string(c.prompt, '>');
    }
    std::vector<size_t> writes;
    std::string written;
    EXPECT_TRUE(block.WriteOut(c.shape, [&](std::string_view bytes) {
      writes.push_back(bytes.size());
      written += bytes;
      return true;
    }));
    EXPECT_EQ(c.writes, writes);
    EXPECT_EQ(expected, written);
    EXPECT_EQ(0u, block.size());
  }
}

TEST(OutputBlock, RefusedWriteDropsTheRestAndTheNextBlockStartsClean) {
  OutputBlock block;
  for (int k = 0; k < 3; ++k) block.AddLine(LineOf(3000));
  int calls = 0;
  EXPECT_FALSE(block.WriteOut({4096, true}, [&](std::string_view) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(1, calls);
  EXPECT_EQ(0u, block.size());
  block.AddLine(u"next");
  std::string written;
  EXPECT_TRUE(block.WriteOut({4096, true}, [&](std::string_view bytes) {
    written += bytes;
    return true;
  }));
  EXPECT_EQ("next\r\n", written);
}

}  // namespace
