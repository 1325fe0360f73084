// Feeds arbitrary bytes, cut into arbitrary chunks, to every variant of the
// chunked count and to CountLines, and checks them all against the four
// tests applied byte by byte. The first byte of the input says how many of the
// bytes after it are chunk sizes; the rest is the content, cut into chunks of
// those sizes in turn (a size of 0 gives an empty chunk).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "count/line_counter.h"

namespace {

// The count as the four tests define it, on the content followed by one
// zero byte, at every index up to and including n - 2.
int32_t CountByteByByte(std::string_view content) {
  const int64_t n = static_cast<int64_t>(content.size());
  const auto b = [&](int64_t k) -> unsigned {
    return k < n ? static_cast<unsigned char>(content[k]) : 0u;
  };
  uint32_t counter = 0;
  for (int64_t i = 0; i <= n - 2; ++i) {
    if (b(i) == 13 && b(i + 1) == 10) ++counter;
    if (b(i) == 13 && b(i + 2) == 10) ++counter;
    if (b(i) == 13 && b(i + 2) == 0) ++counter;
    if (b(i) == 10 && b(i + 2) == 0) ++counter;
  }
  return static_cast<int32_t>(counter + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t size_count = 0;
  if (!input.empty()) {
    size_count = static_cast<unsigned char>(input[0]) % 16;
    input.remove_prefix(1);
  }
  size_count = std::min(size_count, input.size());
  const std::string_view sizes = input.substr(0, size_count);
  const std::string_view content = input.substr(size_count);

  const int32_t expected = CountByteByByte(content);
  if (CountLines(content) != expected) std::abort();

  // Every variant this build and processor have, and the one the walk uses.
  std::vector<void (*)(LineTally&, std::string_view)> variants = {
      TallyBytes, TallyBytesScalar};
#if defined(LINECOUNT_HAVE_SSE2)
  variants.push_back(TallyBytesSse2);
#endif
#if defined(LINECOUNT_HAVE_AVX2)
  if (ProcessorHasAvx2()) variants.push_back(TallyBytesAvx2);
#endif
  for (const auto tally_bytes : variants) {
    LineTally tally;
    if (std::all_of(sizes.begin(), sizes.end(),
                    [](char c) { return c == 0; })) {
      // No size that moves on: the whole content between empty chunks.
      tally_bytes(tally, content.substr(0, 0));
      tally_bytes(tally, content);
      tally_bytes(tally, content.substr(0, 0));
    } else {
      for (size_t at = 0, turn = 0; at < content.size(); ++turn) {
        const size_t chunk =
            static_cast<unsigned char>(sizes[turn % sizes.size()]);
        const std::string_view piece = content.substr(at, chunk);
        tally_bytes(tally, piece);
        at += piece.size();
      }
    }
    if (FinishTally(tally) != expected) std::abort();
  }
  return 0;
}
