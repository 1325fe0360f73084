// The standard streams on POSIX systems: plain file descriptors, written
// by the report's output block (output_block.h).
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/output_block.h"
#include "platform/platform.h"
#include "platform/text_codec.h"

namespace {

// The most bytes a pipe writes whole: PIPE_BUF, or the least that POSIX
// allows where the system leaves PIPE_BUF to each pipe.
#ifdef PIPE_BUF
constexpr size_t kPipeWholeBytes = PIPE_BUF;
#else
constexpr size_t kPipeWholeBytes = _POSIX_PIPE_BUF;
#endif

// The shape of standard output's writes, told once by PrepareStandardStreams
// (the whole block in one write until then). Set and read on the report's
// thread alone.
WriteShape output_shape = {SIZE_MAX, false};

// Whether a read or write that failed with errno may be tried again.
// Standard streams that the starting process left in non-blocking mode say
// "try again later" where a blocking one would wait; they are waited for.
bool MayRetry(int fd, short events) {
  if (errno == EINTR) return true;
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  pollfd entry = {fd, events, 0};
  while (poll(&entry, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Writes all of bytes to fd, going on after interrupted and partial writes,
// and waiting while a non-blocking stream is full. False when a write takes
// nothing for any other reason.
bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && MayRetry(fd, POLLOUT)) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

std::u16string_view ShownLineText(std::u16string_view text) {
  // Most lines hold no stray unit: they are shown as they are, uncopied.
  if (!MayHoldStrayUnits(text)) return text;
  // Only the report's thread prints, so this is never shared.
  static std::u16string shown;
  shown.assign(text);
  ShowStrayUnits(shown);
  return shown;
}

WriteShape StandardOutputShape() { return output_shape; }

bool WriteStandardOutput(std::string_view bytes) {
  return WriteAll(STDOUT_FILENO, bytes);
}

void EndProcessNow(int status) { std::_Exit(status); }

void PrintFailure(const char* message) {
  // Nothing is left to tell when standard error refuses the message too.
  WriteAll(STDERR_FILENO, message);
}

int ReadInputByte() {
  // Larger than the line a terminal holds.
  static unsigned char block[64 * 1024];
  static size_t at = 0;
  static size_t held = 0;
  while (at == held) {
    const ssize_t got = read(STDIN_FILENO, block, sizeof block);
    if (got > 0) {
      at = 0;
      held = static_cast<size_t>(got);
    } else if (got == 0 || !MayRetry(STDIN_FILENO, POLLIN)) {
      Fail(kReadFailure);
    }
  }
  return block[at++];
}

void PrepareStandardStreams() {
  // A reader of standard output that has gone, and a write past the
  // file-size limit, must give a failed write and the program's own
  // message, not a silent end by signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // A pipe takes a write of up to PIPE_BUF bytes whole or not at all: a
  // signal that ends the program while it waits on a full pipe leaves no
  // part of a line there. Elsewhere the block goes in one write. Told once,
  // not at every write, which on one processor comes at every line.
  struct stat status;
  if (fstat(STDOUT_FILENO, &status) == 0 && S_ISFIFO(status.st_mode)) {
    output_shape = {kPipeWholeBytes, true};
  }
}
