// The standard streams on Windows: the handles themselves, written with the
// bytes as they are (there is no text mode to expand a line end) by the
// report's output block (output_block.h).
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/output_block.h"
#include "platform/platform.h"

namespace {

// Whether handle is a pipe in PIPE_NOWAIT mode, which a starting process
// may have left on a standard stream: there a read or write that moves no
// byte says "not now" where a waiting pipe would wait, and it is waited for.
bool NoWaitPipe(HANDLE handle) {
  DWORD state = 0;
  return GetFileType(handle) == FILE_TYPE_PIPE &&
         GetNamedPipeHandleState(handle, &state, nullptr, nullptr, nullptr,
                                 nullptr, 0) &&
         (state & PIPE_NOWAIT) != 0;
}

// Waits before the next try on a PIPE_NOWAIT pipe, which cannot be waited
// on: a millisecond at first, then twice as long each time up to 64, so
// that a long wait for Enter costs next to nothing. delay_ms starts at 1.
void WaitAWhile(DWORD& delay_ms) {
  Sleep(delay_ms);
  if (delay_ms < 64) delay_ms *= 2;
}

// Writes all of bytes to the standard stream which (STD_OUTPUT_HANDLE or
// STD_ERROR_HANDLE) in one write (bytes are a write of the output block's
// shape, or a message), going on after partial writes and waiting while a
// PIPE_NOWAIT pipe is full. False when a write fails, or takes nothing
// anywhere else. The handle writes the bytes as they are: there is no text
// mode to expand a line end.
bool WriteAll(DWORD which, std::string_view bytes) {
  const HANDLE out = GetStdHandle(which);
  size_t done = 0;
  DWORD delay_ms = 1;
  while (done < bytes.size()) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(bytes.size() - done);
    if (!WriteFile(out, bytes.data() + done, want, &put, nullptr)) {
      return false;  // a PIPE_NOWAIT pipe whose reader has gone fails too
    }
    if (put == 0) {
      if (!NoWaitPipe(out)) return false;
      WaitAWhile(delay_ms);
      continue;
    }
    done += put;
    delay_ms = 1;
  }
  return true;
}

}  // namespace

std::u16string_view ShownLineText(std::u16string_view text) { return text; }

WriteShape StandardOutputShape() {
  // Older consoles refuse a write of 64 KiB or more, and a block of the
  // report can be a little more than that.
  return {16 * 1024, false};
}

bool WriteStandardOutput(std::string_view bytes) {
  return WriteAll(STD_OUTPUT_HANDLE, bytes);
}

void PrintFailure(const char* message) {
  // Nothing is left to tell when standard error refuses the message too.
  WriteAll(STD_ERROR_HANDLE, message);
}

int ReadInputByte() {
  // Older consoles refuse reads much larger than this.
  static unsigned char block[16 * 1024];
  static DWORD at = 0;
  static DWORD held = 0;
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD delay_ms = 1;
  while (at == held) {
    DWORD got = 0;
    const bool read = ReadFile(in, block, sizeof block, &got, nullptr);
    if (read && got > 0) {
      at = 0;
      held = got;
      continue;
    }
    // An empty PIPE_NOWAIT pipe whose writer is still there gives no byte
    // (ERROR_NO_DATA) and is waited for; once the writer has gone, the
    // read fails as on any pipe.
    if ((read || GetLastError() == ERROR_NO_DATA) && NoWaitPipe(in)) {
      WaitAWhile(delay_ms);
      continue;
    }
    // A console, a file and a pipe alike: no byte (end of input, a pipe
    // whose writer has gone, a missing handle) is the end of the run.
    Fail(kReadFailure);
  }
  return block[at++];
}

void PrepareStandardStreams() {
  // Nothing to set up: a reader that has gone makes WriteFile fail, which
  // ends the run with the program's own message.
}
