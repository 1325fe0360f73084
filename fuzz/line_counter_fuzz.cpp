// Feeds arbitrary bytes, cut into arbitrary chunks, to every counter path
// and to TallyBytes, and checks each against CountLines, the definition of
// a count. The first byte of the input says how many of the bytes after it
// are chunk sizes; the rest is the content, cut into chunks of those sizes
// in turn (a size of 0 gives an empty chunk).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "count/line_counter.h"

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

  const int32_t expected = CountLines(content);

  // Every path this build and processor have, and the one the walk uses.
  std::vector<void (*)(LineTally&, std::string_view)> paths = {TallyBytes};
  for (const CounterPath& path : CounterPaths()) paths.push_back(path.tally);
  for (const auto tally_bytes : paths) {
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
