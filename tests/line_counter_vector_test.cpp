// Every way of counting a chunk must give CountLines of the whole content,
// however the content is cut into chunks.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "count/line_counter.h"
#include "line_count_cases.h"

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

int32_t CountInChunks(TallyFn tally_bytes, std::string_view bytes,
                      std::mt19937& random, size_t longest_chunk) {
  LineTally tally;
  for (size_t at = 0; at < bytes.size();) {
    const size_t size = 1 + random() % longest_chunk;
    tally_bytes(tally, bytes.substr(at, size));
    at += size;
  }
  return FinishTally(tally);
}

int32_t CountWhole(TallyFn tally_bytes, std::string_view bytes) {
  LineTally tally;
  tally_bytes(tally, bytes);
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

void ExpectAgreement(TallyFn tally_bytes) {
  std::mt19937 random(20261221);
  for (const auto& row : kLineCountCases) {
    SCOPED_TRACE(Hex(row.bytes));
    EXPECT_EQ(row.lines, CountWhole(tally_bytes, row.bytes));
    EXPECT_EQ(row.lines, CountInChunks(tally_bytes, row.bytes, random, 3));
  }
  for (int round = 0; round < 4000; ++round) {
    const std::string bytes = RandomBytes(random, round % 301, round % 2);
    const int32_t lines = CountLines(bytes);
    const int32_t whole = CountWhole(tally_bytes, bytes);
    const int32_t chunked = CountInChunks(tally_bytes, bytes, random, 80);
    if (whole != lines || chunked != lines) {
      ADD_FAILURE() << "bytes " << Hex(bytes) << "\nCountLines " << lines
                    << ", whole " << whole << ", in chunks " << chunked;
      return;
    }
  }
  // Long contents, where a vector lane meets the most hits per step for
  // many steps on end: a CR followed by two LFs every 16 bytes.
  std::string dense;
  for (int k = 0; k < 20000; ++k) dense += "\r\n\nabcdefghijklm";
  const std::string mixed = RandomBytes(random, 300000, true);
  const std::string text = RandomBytes(random, 300000, false);
  for (const std::string& bytes : {dense, mixed, text}) {
    EXPECT_EQ(CountLines(bytes), CountWhole(tally_bytes, bytes));
    EXPECT_EQ(CountLines(bytes),
              CountInChunks(tally_bytes, bytes, random, 70000));
  }
}

TEST(LineCounterVector, ScalarAgrees) { ExpectAgreement(TallyBytesScalar); }

TEST(LineCounterVector, Sse2Agrees) {
#if defined(LINECOUNT_HAVE_SSE2)
  ExpectAgreement(TallyBytesSse2);
#else
  GTEST_SKIP() << "no SSE2 path in this build";
#endif
}

TEST(LineCounterVector, Avx2Agrees) {
#if defined(LINECOUNT_HAVE_AVX2)
  if (!ProcessorHasAvx2()) GTEST_SKIP() << "the processor has no AVX2";
  ExpectAgreement(TallyBytesAvx2);
#else
  GTEST_SKIP() << "no AVX2 path in this build";
#endif
}

TEST(LineCounterVector, ChosenPathAgrees) { ExpectAgreement(TallyBytes); }

}  // namespace
