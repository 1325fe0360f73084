#include "count/line_counter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "line_count_cases.h"

using namespace std::string_view_literals;

namespace {

int32_t TallyInChunks(std::string_view bytes, size_t chunk) {
  LineTally tally;
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    TallyBytes(tally, bytes.substr(at, chunk));
  }
  return FinishTally(tally);
}

TEST(CountLines, Table) {
  for (const LineCountCase& c : kLineCountCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(c.lines, CountLines(c.bytes));
  }
}

TEST(TallyBytes, TableInChunksOfEverySize) {
  for (const LineCountCase& c : kLineCountCases) {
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
