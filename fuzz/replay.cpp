// Runs a fuzz target without libFuzzer, for builds that have none (another
// compiler, another processor under an emulator): first on every file of
// the folders given, then on a number of pseudo-random inputs whose bytes
// are mostly CR, LF and zero, the bytes the counter's tests look for.
//   <target>_replay ROUNDS [FOLDER...]
// A failed check aborts, as it does under libFuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void RunOn(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()),
                         input.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROUNDS [FOLDER...]\n", argv[0]);
    return 2;
  }
  const long rounds = std::strtol(argv[1], nullptr, 10);
  size_t files = 0;
  for (int k = 2; k < argc; ++k) {
    for (const auto& entry : std::filesystem::directory_iterator(argv[k])) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      RunOn(std::string(std::istreambuf_iterator<char>(in), {}));
      ++files;
    }
  }
  std::mt19937 random(20261221);
  static const char kBytes[] = {'\r', '\n', '\0', 'a'};
  std::string input;
  for (long round = 0; round < rounds; ++round) {
    input.resize(random() % 600);
    for (char& byte : input) {
      const unsigned pick = random() % 8;
      byte = pick < 4 ? kBytes[pick] : static_cast<char>(random());
    }
    RunOn(input);
  }
  std::printf("%zu files and %ld random inputs passed\n", files, rounds);
  return 0;
}
