// Line counts of file contents, from their raw bytes.
#ifndef LINECOUNT_COUNT_LINE_COUNTER_H_
#define LINECOUNT_COUNT_LINE_COUNTER_H_

#include <cstdint>
#include <span>
#include <string_view>

// The line count of bytes: 1 plus the number of hits of four tests on the
// bytes followed by one zero byte. This plain loop is the definition of a
// count; every faster path must agree with it.
int32_t CountLines(std::string_view bytes);

// A count taken chunk by chunk: the hits so far and the last two bytes,
// which the tests at the next chunk's first indices still need.
struct LineTally {
  uint32_t hits = 0;
  unsigned char last[2] = {0, 0};
  int held = 0;  // how many of last are filled: 0, 1 or 2
};

// Adds the hits of chunk, the next bytes of the content, to tally, with
// ChosenCounterPath().
void TallyBytes(LineTally& tally, std::string_view chunk);

// The count of all bytes passed to TallyBytes, equal to CountLines of them
// joined.
int32_t FinishTally(const LineTally& tally);

// One way of counting a chunk, each giving the same tally for the same
// bytes as every other.
struct CounterPath {
  std::string_view name;  // "AVX2", "SSE2", "NEON", "plain"
  void (*tally)(LineTally& tally, std::string_view chunk);
};

// The paths that this build holds and this processor runs, fastest first;
// the last is always the plain loop.
std::span<const CounterPath> CounterPaths();

// The path TallyBytes uses: the first of CounterPaths().
const CounterPath& ChosenCounterPath();

#endif  // LINECOUNT_COUNT_LINE_COUNTER_H_
