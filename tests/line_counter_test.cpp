#include "count/line_counter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace std::string_view_literals;

namespace {

struct Case {
  std::string_view bytes;
  int32_t lines;
};

// Byte contents with their counts; each row shows one rule of the tests.
const Case kCases[] = {
    {""sv, 1},
    {"a"sv, 1},
    {"\n"sv, 1},
    {"\r\n"sv, 3},
    {"a\r\n"sv, 3},
    {"a\r\nb"sv, 3},
    {"a\r\nbc"sv, 2},
    {"a\r\nb\r\n"sv, 4},
    {"a\r\nb\r\nc"sv, 4},
    {"a\r\nb\r\ncd"sv, 3},
    {"a\r\n\r\n"sv, 4},
    {"a\n"sv, 1},
    {"a\nb"sv, 2},
    {"a\nbc"sv, 1},
    {"a\nb\nc\n"sv, 1},
    {"a\n\n"sv, 2},
    {"a\rb"sv, 2},
    {"a\rb\r"sv, 1},
    {"\r\r\n"sv, 4},
    {"a\rx\nyz"sv, 2},
    {"a\r\n\nbc"sv, 3},
    {"a\r\nb\r\nc\r\n"sv, 5},
    {"\rx\0yz"sv, 2},
    {"\nx\0yz"sv, 2},
    {"\0\0\0"sv, 1},
    {"a\0\r\0\n\0b\0"sv, 2},
    {"a\0\r\0\n\0b\0\r\0\n\0"sv, 4},
    {"\xFF\xFE"
     "a\0\r\0\n\0b\0\r\0\n\0"sv,
     4},
    {"a\0\n\0b\0\n\0"sv, 2},
    {"\0a\0\r\0\n\0b\0\r\0\n"sv, 3},
    {"\xEF\xBB\xBF"
     "a\r\nb\r\n"sv,
     4},
};

int32_t TallyInChunks(std::string_view bytes, size_t chunk) {
  LineTally tally;
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    TallyBytes(tally, bytes.substr(at, chunk));
  }
  return FinishTally(tally);
}

TEST(CountLines, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(c.lines, CountLines(c.bytes));
  }
}

TEST(TallyBytes, TableInChunksOfEverySize) {
  for (const Case& c : kCases) {
    for (size_t chunk = 1; chunk <= c.bytes.size() + 1; ++chunk) {
      SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)) +
                   " in chunks of " + std::to_string(chunk));
      EXPECT_EQ(c.lines, TallyInChunks(c.bytes, chunk));
    }
  }
}

TEST(TallyBytes, EmptyChunksChangeNothing) {
  LineTally tally;
  TallyBytes(tally, "a\r"sv);
  TallyBytes(tally, ""sv);
  TallyBytes(tally, "\n"sv);
  TallyBytes(tally, ""sv);
  EXPECT_EQ(3, FinishTally(tally));
}

TEST(TallyBytes, AgreesWithCountLinesOnRandomChunkedBuffers) {
  std::mt19937 random(20261221);
  const char kAlphabet[] = {'\0', '\n', '\r', 'a'};
  for (int round = 0; round < 3000; ++round) {
    std::string bytes(random() % 300, 'a');
    for (char& byte : bytes) byte = kAlphabet[random() % 4];
    LineTally tally;
    for (size_t at = 0; at < bytes.size();) {
      const size_t chunk =
          std::min<size_t>(1 + random() % 40, bytes.size() - at);
      TallyBytes(tally, std::string_view(bytes).substr(at, chunk));
      at += chunk;
    }
    ASSERT_EQ(CountLines(bytes), FinishTally(tally))
        << testing::PrintToString(bytes);
  }
}

}  // namespace
