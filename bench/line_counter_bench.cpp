// The line counter's paths on source-like text held in memory, beside
// memchr over the same bytes: one scan for a byte that is absent (the
// fastest pass over memory the C library has) and a count of LF bytes.
// Every path that this processor runs is measured, as BM_Tally<name>, and
// the context at the top names the one the walk uses.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>

#include "count/line_counter.h"
#include "platform/platform.h"

namespace {

// The size of the reads of a file, so that the buffer is as warm in the
// cache as a chunk just read.
constexpr size_t kBufferSize = kReadChunkSize;

std::string SourceText(std::string_view line_end) {
  static const char* const kLines[] = {
      "#include <stdio.h>",
      "",
      "static int total = 0;",
      "int main(int argc, char** argv) {",
      "  for (int i = 0; i < argc; ++i) total += (int)strlen(argv[i]);",
      "  printf(\"%d\\n\", total);  /* the sum */",
      "  return 0;",
      "}"};
  std::string text;
  for (size_t k = 0; text.size() < kBufferSize; ++k) {
    text += kLines[k % 8];
    text += line_end;
  }
  text.resize(kBufferSize);
  return text;
}

std::string Utf16(const std::string& text) {
  std::string wide;
  for (char c : text) {
    wide += c;
    wide += '\0';
  }
  wide.resize(kBufferSize);
  return wide;
}

const std::string& Buffer(int kind) {
  static const std::string kLf = SourceText("\n");
  static const std::string kCrLf = SourceText("\r\n");
  static const std::string kUtf16 = Utf16(SourceText("\r\n"));
  return kind == 0 ? kLf : kind == 1 ? kCrLf : kUtf16;
}

void LabelOf(benchmark::State& state) {
  static const char* const kNames[] = {"LF", "CRLF", "UTF-16"};
  state.SetLabel(kNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kBufferSize));
}

void BM_Tally(benchmark::State& state, const CounterPath& path) {
  const std::string& bytes = Buffer(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    LineTally tally;
    path.tally(tally, bytes);
    benchmark::DoNotOptimize(FinishTally(tally));
  }
  LabelOf(state);
}

void BM_CountLines(benchmark::State& state) {
  const std::string& bytes = Buffer(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(CountLines(bytes));
  LabelOf(state);
}

void BM_MemchrAbsent(benchmark::State& state) {
  const std::string& bytes = Buffer(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memchr(bytes.data(), 0x7F, bytes.size()));
  }
  LabelOf(state);
}

void BM_MemchrCountLf(benchmark::State& state) {
  const std::string& bytes = Buffer(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    size_t lfs = 0;
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (const void* hit =
               std::memchr(p, '\n', static_cast<size_t>(end - p))) {
      ++lfs;
      p = static_cast<const char*>(hit) + 1;
    }
    benchmark::DoNotOptimize(lfs);
  }
  LabelOf(state);
}

}  // namespace

BENCHMARK(BM_CountLines)->DenseRange(0, 2);
BENCHMARK(BM_MemchrAbsent)->DenseRange(0, 2);
BENCHMARK(BM_MemchrCountLf)->DenseRange(0, 2);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("counter_path",
                              std::string(ChosenCounterPath().name));
  for (const CounterPath& path : CounterPaths()) {
    benchmark::RegisterBenchmark(
        ("BM_Tally<" + std::string(path.name) + ">").c_str(), BM_Tally, path)
        ->DenseRange(0, 2);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
