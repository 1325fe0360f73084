// The standard streams on POSIX systems: plain file descriptors, so each
// line reaches the system in one write and nothing is held back.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "platform/platform.h"
#include "platform/text_codec.h"

namespace {

// Writes all of bytes to standard output, going on after interrupted and
// partial writes; any write that takes nothing ends the run.
void WriteOut(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(STDOUT_FILENO, bytes.data() + done,
                              bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) Fail(kWriteFailure);
    done += static_cast<size_t>(put);
  }
}

}  // namespace

void PrintLine(std::u16string_view text) {
  WriteOut(LineBytes(ShownText(text)));
}

void PrintPrompt(std::u16string_view prompt) {
  std::string bytes = LineBytes(ShownText(prompt));
  bytes.resize(bytes.size() - 2);  // no line end after a prompt
  WriteOut(bytes);
}

int ReadInputByte() {
  unsigned char byte;
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    Fail(kReadFailure);
  }
}

void PrepareStandardStreams() {
  // A reader of standard output that has gone must give a failed write and
  // the program's own message, not a silent end by signal.
  std::signal(SIGPIPE, SIG_IGN);
}
