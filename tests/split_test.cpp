// A file's count read in chunks and, past its first chunks, split: the
// same as the count of its bytes in order whatever stands at a chunk's
// boundary, for the reader's chunks and the split's alike. The file is read
// from memory through the walk's table of calls.
#include "count/walk/split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "count/walk/board.h"
#include "count/walk/file_count.h"
#include "count/walk/read_buffer.h"
#include "count/walk/walk.h"

namespace {

using namespace std::string_literals;

constexpr int64_t kChunk = kReadChunkSize;

// The bytes of the one file the table below reads.
std::string content;

int64_t LoadFromMemory(const std::u16string&, char* buffer, size_t size,
                       const ChunkConsumer& consume) {
  const OpenedFile file{0, {1, 1}};
  for (size_t at = 0; at < content.size();) {
    const size_t n = std::min(size, content.size() - at);
    std::memcpy(buffer, content.data() + at, n);
    at += n;
    if (consume(std::string_view(buffer, n), file) == AfterChunk::kRestRead) {
      break;
    }
  }
  return static_cast<int64_t>(content.size());
}

// A read at or past the end fails: the reader alone, taking the split's
// chunks in turn, stops at the chunk that holds the end, which begins
// before it; one that reads on would read on for ever.
size_t ReadFromMemory(const OpenedFile&, int64_t offset, char* buffer,
                      size_t size) {
  const size_t at = static_cast<size_t>(offset);
  if (at >= content.size()) Fail(kReadFailure);
  const size_t n = std::min(size, content.size() - at);
  std::memcpy(buffer, content.data() + at, n);
  return n;
}

const WalkIo kMemoryIo = {
    .list =
        [](const std::u16string&, NameBlock&,
           const std::function<bool(size_t)>&) { return ListingEnd::kListed; },
    .status =
        [](const std::u16string&) {
          return PathStatus{PathKind::kFile, {}};
        },
    .load = LoadFromMemory,
    .read_at = ReadFromMemory,
    .open_same =
        [](const std::u16string&, const OpenedFile& file, OpenedFile& mine) {
          mine = file;
          return true;
        },
    .close_same = [](const OpenedFile&, const OpenedFile&) {},
    .now = [] { return int64_t{0}; },
};

// The count of content as CountFile gives it, read by the report's thread
// of a walk with workers (whose file is split, with no worker free to
// help: the reader takes every chunk) or without.
int32_t CountRead(bool split) {
  WorkBoard board(kMemoryIo, split ? 1 : 0, kLookAheadBytes, kMostHeldBytes);
  SlowFirstReads first_reads;
  const TaskContext context = board.ContextFor(WalkRole::kReport, first_reads);
  WalkDir dir;
  dir.path = u"m";
  dir.listed.Add(u"f.c", true);
  dir.entries = WalkEntries(1);
  dir.entries[0].name = *dir.listed.begin();
  EXPECT_EQ(Outcome::kDone, CountFile(context, board, dir, dir.entries[0]));
  EXPECT_FALSE(dir.entries[0].failed);
  EXPECT_EQ(static_cast<int64_t>(content.size()), dir.entries[0].size);
  return dir.entries[0].lines;
}

class SplitCount : public testing::Test {
 protected:
  // A whole chunk's buffer, whatever an earlier test left this thread.
  void SetUp() override {
    if (HasReadBuffer()) FreeReadBuffer();
    MakeReadBuffer(kReadChunkSize);
  }
  void TearDown() override { FreeReadBuffer(); }

  // content of size bytes: short lines ending in CR LF, whose period is no
  // divisor of a chunk, so that each boundary meets them at another place.
  static void Fill(int64_t size) {
    content.clear();
    while (static_cast<int64_t>(content.size()) < size) content += "abc\r\n";
    content.resize(static_cast<size_t>(size));
  }

  static void ExpectSameCounts() {
    const int32_t expected = CountLines(content);
    EXPECT_EQ(expected, CountRead(false));
    EXPECT_EQ(expected, CountRead(true));
  }
};

// The boundaries of the reader's chunks (1 to 3 chunks on), where the split
// begins (two bytes before the fourth chunk's end, the first index whose
// tests need a byte not yet read), and between the split's chunks.
const int64_t kBoundaries[] = {kChunk,         2 * kChunk,     3 * kChunk,
                               4 * kChunk - 2, 5 * kChunk - 2, 6 * kChunk - 2,
                               4 * kChunk + 1, 5 * kChunk};

TEST_F(SplitCount, LineEndsAcrossEveryChunkBoundaryCountOnce) {
  // Each pattern from four bytes before a boundary to two after it: a CR LF
  // cut by the boundary, a CR at a chunk's end with an LF two on, the two
  // bytes read after a chunk, and a zero byte, which tests 3 and 4 take
  // for the end.
  const std::string kPatterns[] = {"\r\n"s, "\r\r\n"s, "\rx\n"s,
                                   "\r\0"s, "\n\0"s,   "\n\n\n"s};
  for (const int64_t boundary : kBoundaries) {
    for (const std::string& pattern : kPatterns) {
      for (int64_t shift = -4; shift <= 2; ++shift) {
        SCOPED_TRACE(testing::Message()
                     << "boundary " << boundary << " shift " << shift
                     << " pattern of " << pattern.size());
        Fill(7 * kChunk);
        content.replace(static_cast<size_t>(boundary + shift), pattern.size(),
                        pattern);
        ExpectSameCounts();
      }
    }
  }
}

TEST_F(SplitCount, FileEndsInsideAndAtEveryChunkEnd) {
  // Ends from two bytes before a chunk's end to three after it: the
  // fourth chunk that makes no split when it is short, a split of the two
  // bytes alone, and a split chunk read whole to the file's last byte.
  const std::string kEnds[] = {"\r\n", "\nx", "\rx", "x\r"};
  for (const int64_t end : {4 * kChunk, 5 * kChunk - 2, 6 * kChunk - 2}) {
    for (int64_t shift = -2; shift <= 3; ++shift) {
      for (const std::string& tail : kEnds) {
        SCOPED_TRACE(testing::Message() << "end " << end << " shift " << shift
                                        << " tail " << tail.size());
        Fill(end + shift);
        content.replace(content.size() - tail.size(), tail.size(), tail);
        ExpectSameCounts();
      }
    }
  }
}

}  // namespace
