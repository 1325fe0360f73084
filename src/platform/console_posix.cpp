// The standard streams on POSIX systems: plain file descriptors, so each
// line reaches the system in one write and nothing is held back.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/text_codec.h"

namespace {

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

// Writes all of bytes to standard output; a refused write ends the run.
void WriteOut(std::string_view bytes) {
  if (!WriteAll(STDOUT_FILENO, bytes)) Fail(kWriteFailure);
}

// The bytes of text as shown, line end included, in a buffer that every
// line reuses. Only the report's thread writes the standard streams, so
// the buffers are never shared between threads.
const std::string& ShownLineBytes(std::u16string_view text) {
  static std::u16string shown;
  static std::string bytes;
  shown.assign(text);
  ShowStrayUnits(shown);
  bytes.clear();
  AppendLineBytes(bytes, shown);
  return bytes;
}

}  // namespace

void PrintLine(std::u16string_view text) { WriteOut(ShownLineBytes(text)); }

void PrintPrompt(std::u16string_view prompt) {
  const std::string& bytes = ShownLineBytes(prompt);
  // No line end after a prompt.
  WriteOut(std::string_view(bytes).substr(0, bytes.size() - 2));
}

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
}
