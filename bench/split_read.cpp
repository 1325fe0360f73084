// The floor of one big file: the file read once, split over every processor
// this process may run on. Each thread takes the next piece of 1 MiB and
// reads it with pread into a page-aligned buffer of its own; nothing is
// counted. Usage: linecount_split_read FILE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

#include "floor_pool.h"
#include "platform/platform.h"

namespace {

constexpr int64_t kPiece = 1 << 20;

// Reads pieces until none is left; false when a read failed.
bool ReadPieces(int fd, int64_t size, std::atomic<int64_t>& next) {
  const auto buffer = PageAlignedBuffer(kPiece);
  for (;;) {
    const int64_t start = next.fetch_add(kPiece);
    if (start >= size) return true;
    int64_t done = 0;
    while (done < kPiece) {
      const ssize_t got =
          pread(fd, buffer.get() + done, static_cast<size_t>(kPiece - done),
                static_cast<off_t>(start + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) break;
      done += got;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: linecount_split_read FILE\n", stderr);
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::atomic<int64_t> next{0};
  std::atomic<bool> ok{true};
  const auto run = [&] {
    if (!ReadPieces(fd, status.st_size, next)) ok = false;
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < ProcessorCount(); ++i) threads.emplace_back(run);
  run();
  for (std::thread& thread : threads) thread.join();
  close(fd);
  if (!ok) {
    std::fputs("read failed\n", stderr);
    return 1;
  }
  return 0;
}
