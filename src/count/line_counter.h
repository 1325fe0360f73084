// Line counts of file contents, from their raw bytes.
#ifndef LINECOUNT_COUNT_LINE_COUNTER_H_
#define LINECOUNT_COUNT_LINE_COUNTER_H_

#include <cstdint>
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

// Adds the hits of chunk, the next bytes of the content, to tally, with the
// fastest of the variants below that this processor runs.
void TallyBytes(LineTally& tally, std::string_view chunk);

// The count of all bytes passed to TallyBytes, equal to CountLines of them
// joined.
int32_t FinishTally(const LineTally& tally);

// The variants of TallyBytes, each giving the same tally for the same
// bytes. TallyBytesSse2 exists where LINECOUNT_HAVE_SSE2 is defined (x86-64)
// and TallyBytesAvx2 where LINECOUNT_HAVE_AVX2 is; the latter may only be
// called when ProcessorHasAvx2() is true.
void TallyBytesScalar(LineTally& tally, std::string_view chunk);
void TallyBytesSse2(LineTally& tally, std::string_view chunk);
void TallyBytesAvx2(LineTally& tally, std::string_view chunk);
bool ProcessorHasAvx2();

#endif  // LINECOUNT_COUNT_LINE_COUNTER_H_
