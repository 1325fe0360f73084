// The standard streams on POSIX systems: plain file descriptors, with the
// report's lines collected in a block that FlushOutput hands to the system.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>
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

// The bytes collected for standard output and not yet written. Only the
// report's thread writes the standard streams, so neither this nor the
// buffers of AppendShownLine are ever shared between threads.
std::string& OutputBlock() {
  static std::string block;
  return block;
}

// Appends the bytes of text as shown, line end included, to bytes.
void AppendShownLine(std::string& bytes, std::u16string_view text) {
  static std::u16string shown;
  shown.assign(text);
  ShowStrayUnits(shown);
  AppendLineBytes(bytes, shown);
}

}  // namespace

void PrintLine(std::u16string_view text) {
  std::string& block = OutputBlock();
  // A line is collected whole or not at all: when memory runs out part-way,
  // what it added goes, so that the line can be printed again.
  const size_t before = block.size();
  try {
    AppendShownLine(block, text);
  } catch (const std::bad_alloc&) {
    block.resize(before);
    throw;
  }
  if (block.size() >= kOutputBlockSize) FlushOutput();
}

void PrintPrompt(std::u16string_view prompt) {
  std::string& block = OutputBlock();
  AppendShownLine(block, prompt);
  block.resize(block.size() - 2);  // no line end after a prompt
}

void FlushOutput() {
  std::string& block = OutputBlock();
  if (block.empty()) return;
  const bool written = WriteAll(STDOUT_FILENO, block);
  block.clear();
  if (!written) Fail(kWriteFailure);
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
}
