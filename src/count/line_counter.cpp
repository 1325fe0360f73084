#include "count/line_counter.h"

#include <array>
#include <cstddef>
#include <iterator>

#include "count/line_blocks.h"

namespace {

constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;

using BlockHits = size_t (*)(const unsigned char* p, size_t n, uint32_t* hits);

// Hits of the four tests at one index: b0 is the byte there, b1 and b2 the
// two after it.
inline uint32_t HitsAt(unsigned b0, unsigned b1, unsigned b2) {
  return (b0 == kCr) * ((b1 == kLf) + (b2 == kLf) + (b2 == 0)) +
         (b0 == kLf) * (b2 == 0);
}

// Hits at every index of p whose two following bytes lie in p as well.
uint32_t HitsWithin(const unsigned char* p, size_t n) {
  uint32_t hits = 0;
  for (size_t i = 0; i + 2 < n; ++i) hits += HitsAt(p[i], p[i + 1], p[i + 2]);
  return hits;
}

// TallyBytes with the indices inside chunk counted by blocks first, when
// given, and the rest by the plain test, so that the bytes held from the
// chunk before and the bytes at the end are handled in one place.
void TallyWith(LineTally& tally, std::string_view chunk, BlockHits blocks) {
  const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
  const size_t n = chunk.size();
  if (n == 0) return;
  // The indices that start in the bytes held from earlier chunks.
  unsigned char head[4];
  size_t k = 0;
  for (int j = 0; j < tally.held; ++j) head[k++] = tally.last[j];
  for (size_t j = 0; j < n && j < 2; ++j) head[k++] = p[j];
  tally.hits += HitsWithin(head, k);
  const size_t done = blocks ? blocks(p, n, &tally.hits) : 0;
  tally.hits += HitsWithin(p + done, n - done);
  // Keep the last two bytes of everything seen so far.
  if (n >= 2) {
    tally.last[0] = p[n - 2];
    tally.last[1] = p[n - 1];
    tally.held = 2;
  } else if (tally.held == 2) {
    tally.last[0] = tally.last[1];
    tally.last[1] = p[0];
  } else {
    tally.last[tally.held++] = p[0];
  }
}

}  // namespace

int32_t CountLines(std::string_view bytes) {
  const int64_t n = static_cast<int64_t>(bytes.size());
  // The byte view: the content followed by one zero byte.
  const auto b = [&](int64_t k) -> unsigned {
    return k < n ? static_cast<unsigned char>(bytes[k]) : 0;
  };
  uint32_t counter = 0;
  // The last index is n - 2, where the byte two places on is the closing
  // zero; for n below 2 no index is examined. The last byte of the content
  // is never the first byte of a test.
  for (int64_t i = 0; i <= n - 2; ++i) {
    if (b(i) == kCr && b(i + 1) == kLf) ++counter;
    if (b(i) == kCr && b(i + 2) == kLf) ++counter;
    if (b(i) == kCr && b(i + 2) == 0) ++counter;
    if (b(i) == kLf && b(i + 2) == 0) ++counter;
  }
  // Sums wrap modulo 2^32, as every count does.
  return static_cast<int32_t>(counter + 1);
}

namespace {

// TallyWith as a function of its own for each block loop, so that every
// path is one plain function pointer.
template <BlockHits kBlocks>
void TallyUsing(LineTally& tally, std::string_view chunk) {
  TallyWith(tally, chunk, kBlocks);
}

bool Always() { return true; }

#if defined(LINECOUNT_HAVE_AVX2)
bool ProcessorHasAvx2() {
  // The feature table may be asked for before any constructor has filled it.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

struct BuiltPath {
  CounterPath path;
  bool (*runs)();  // whether this processor runs the path
};

// Every path of this build, fastest first, each defined by CMake where it
// builds the path's file. A new path is one row here.
constexpr BuiltPath kBuiltPaths[] = {
#if defined(LINECOUNT_HAVE_AVX2)
    {{"AVX2", TallyUsing<BlockHitsAvx2>}, ProcessorHasAvx2},
#endif
#if defined(LINECOUNT_HAVE_SSE2)
    {{"SSE2", TallyUsing<BlockHitsSse2>}, Always},
#endif
#if defined(LINECOUNT_HAVE_NEON)
    {{"NEON", TallyUsing<BlockHitsNeon>}, Always},
#endif
    {{"plain", TallyUsing<nullptr>}, Always},
};

}  // namespace

std::span<const CounterPath> CounterPaths() {
  // Sorted out once; a static's first use is safe from any thread.
  struct Runnable {
    std::array<CounterPath, std::size(kBuiltPaths)> paths;
    size_t count = 0;
  };
  static const Runnable runnable = [] {
    Runnable r;
    for (const BuiltPath& built : kBuiltPaths) {
      if (built.runs()) r.paths[r.count++] = built.path;
    }
    return r;
  }();
  return std::span(runnable.paths.data(), runnable.count);
}

const CounterPath& ChosenCounterPath() { return CounterPaths().front(); }

void TallyBytes(LineTally& tally, std::string_view chunk) {
  static const auto tally_bytes = ChosenCounterPath().tally;
  tally_bytes(tally, chunk);
}

int32_t FinishTally(const LineTally& tally) {
  uint32_t hits = tally.hits;
  // The last index has the closing zero two places on.
  if (tally.held == 2) hits += HitsAt(tally.last[0], tally.last[1], 0);
  return static_cast<int32_t>(hits + 1);
}
