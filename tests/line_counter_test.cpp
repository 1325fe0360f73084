// CountLines against the table of contents and their counts, and every
// counter path against CountLines: on the table and on random contents,
// whole and cut into chunks of every kind.
#include "count/line_counter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "line_count_cases.h"

void PrintTo(const CounterPath& path, std::ostream* out) { *out << path.name; }

namespace {

using namespace std::string_view_literals;

using TallyFn = void (*)(LineTally&, std::string_view);

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
    hex += ' ';
  }
  return hex;
}

int32_t CountWhole(TallyFn tally_bytes, std::string_view bytes) {
  LineTally tally;
  tally_bytes(tally, bytes);
  return FinishTally(tally);
}

int32_t CountInChunksOf(TallyFn tally_bytes, std::string_view bytes,
                        size_t chunk) {
  LineTally tally;
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    tally_bytes(tally, bytes.substr(at, chunk));
  }
  return FinishTally(tally);
}

int32_t CountInRandomChunks(TallyFn tally_bytes, std::string_view bytes,
                            std::mt19937& random, size_t longest_chunk) {
  LineTally tally;
  for (size_t at = 0; at < bytes.size();) {
    const size_t size = 1 + random() % longest_chunk;
    tally_bytes(tally, bytes.substr(at, size));
    at += size;
  }
  return FinishTally(tally);
}

// Bytes drawn from CR, LF, zero and one other (or, with_zeros off, all but
// zero, as in text), so that every test holds often and every block
// boundary and tail length is met.
std::string RandomBytes(std::mt19937& random, size_t size, bool with_zeros) {
  static const char kBytes[] = {'\r', '\n', 'a', '\0'};
  std::string bytes(size, 'a');
  for (char& b : bytes) b = kBytes[random() % (with_zeros ? 4 : 3)];
  return bytes;
}

TEST(CountLines, Table) {
  for (const LineCountCase& c : kLineCountCases) {
    SCOPED_TRACE(Hex(c.bytes));
    EXPECT_EQ(c.lines, CountLines(c.bytes));
  }
}

TEST(CounterPaths, TheFastestPathThisProcessorRunsComesFirstAndIsChosen) {
  std::vector<std::string_view> names;
  for (const CounterPath& path : CounterPaths()) names.push_back(path.name);
#if defined(__x86_64__)
  const std::vector<std::string_view> expected =
      __builtin_cpu_supports("avx2")
          ? std::vector{"AVX2"sv, "SSE2"sv, "plain"sv}
          : std::vector{"SSE2"sv, "plain"sv};
#elif defined(__aarch64__)
  const std::vector<std::string_view> expected = {"NEON"sv, "plain"sv};
#else
  const std::vector<std::string_view> expected = {"plain"sv};
#endif
  EXPECT_EQ(expected, names);
  EXPECT_EQ(&CounterPaths().front(), &ChosenCounterPath());
  // TallyBytes counts with it.
  for (const LineCountCase& c : kLineCountCases) {
    SCOPED_TRACE(Hex(c.bytes));
    EXPECT_EQ(c.lines, CountWhole(TallyBytes, c.bytes));
    EXPECT_EQ(c.lines, CountInChunksOf(TallyBytes, c.bytes, 1));
  }
}

class CounterPathTest : public testing::TestWithParam<CounterPath> {
 protected:
  TallyFn tally_bytes() const { return GetParam().tally; }
};

TEST_P(CounterPathTest, CountsTheTableWholeAndInChunksOfEverySize) {
  for (const LineCountCase& c : kLineCountCases) {
    SCOPED_TRACE(Hex(c.bytes));
    EXPECT_EQ(c.lines, CountWhole(tally_bytes(), c.bytes));
    for (size_t chunk = 1; chunk <= c.bytes.size(); ++chunk) {
      SCOPED_TRACE("in chunks of " + std::to_string(chunk));
      EXPECT_EQ(c.lines, CountInChunksOf(tally_bytes(), c.bytes, chunk));
    }
  }
}

TEST_P(CounterPathTest, EmptyChunksChangeNothing) {
  LineTally tally;
  tally_bytes()(tally, ""sv);
  tally_bytes()(tally, "a\r"sv);
  tally_bytes()(tally, ""sv);
  tally_bytes()(tally, "\n"sv);
  tally_bytes()(tally, ""sv);
  EXPECT_EQ(3, FinishTally(tally));
}

TEST_P(CounterPathTest, AgreesWithCountLinesOnRandomContents) {
  std::mt19937 random(20261221);
  for (int round = 0; round < 6000; ++round) {
    const std::string bytes = RandomBytes(random, round % 301, round % 2);
    const int32_t lines = CountLines(bytes);
    const int32_t whole = CountWhole(tally_bytes(), bytes);
    // Chunks of at most 1 to 80 bytes, so that the bytes held from one
    // chunk to the next meet every block boundary.
    const int32_t chunked =
        CountInRandomChunks(tally_bytes(), bytes, random, 1 + round % 80);
    if (whole != lines || chunked != lines) {
      ADD_FAILURE() << "bytes " << Hex(bytes) << "\nCountLines " << lines
                    << ", whole " << whole << ", in chunks " << chunked;
      return;
    }
  }
}

TEST_P(CounterPathTest, AgreesWithCountLinesOnLongContents) {
  std::mt19937 random(20261221);
  // A vector lane meets the most hits per step for many steps on end: a CR
  // followed by two LFs every 16 bytes.
  std::string dense;
  for (int k = 0; k < 20000; ++k) dense += "\r\n\nabcdefghijklm";
  const std::string mixed = RandomBytes(random, 300000, true);
  const std::string text = RandomBytes(random, 300000, false);
  for (const std::string& bytes : {dense, mixed, text}) {
    EXPECT_EQ(CountLines(bytes), CountWhole(tally_bytes(), bytes));
    EXPECT_EQ(CountLines(bytes),
              CountInRandomChunks(tally_bytes(), bytes, random, 70000));
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, CounterPathTest,
                         testing::ValuesIn(CounterPaths().begin(),
                                           CounterPaths().end()),
                         [](const testing::TestParamInfo<CounterPath>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
