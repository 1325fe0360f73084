// The report's output block, built alike on every system: the lines that
// PrintLine adds are collected here and handed to the console's write in
// blocks, by the rules below. The consoles keep the write itself, the read
// of standard input and the process's end.
//
// - Whole lines: a line is collected whole or not at all. When memory runs
//   out part-way, what it added goes, so that it can be printed again.
// - When the block goes out (FlushOutput): whenever the report's thread
//   would otherwise wait or work, that is before it waits for a worker's
//   result, before it lists a folder or reads a file itself, and before it
//   reads standard input; once kOutputBlockSize bytes are collected; at the
//   end of the report; and before a failure's message, so that everything
//   printed before a failure is out before its message. So a line reaches
//   the system no later than the next moment the program would wait, on a
//   terminal, in a file and in a pipe alike, and the bytes and their order
//   are those of a line written at a time.
// - How it goes out: in writes of the shape that the console gives for
//   standard output (WriteShape). Where each write holds
//   whole lines only, a signal that ends the program while it waits on a
//   full pipe leaves the report at a line end, since the system writes
//   each of those writes whole or not at all.
//
// Only the report's thread prints, so the one block is never shared
// between threads.
#ifndef LINECOUNT_PLATFORM_OUTPUT_BLOCK_H_
#define LINECOUNT_PLATFORM_OUTPUT_BLOCK_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The size at which the collected bytes are handed to the system without
// waiting for FlushOutput.
inline constexpr size_t kOutputBlockSize = 64 * 1024;

// How standard output takes the block: at most most_bytes in one write,
// and, with whole_lines, as many whole lines as fit in that; a line longer
// than most_bytes then goes in a write of its own. Without whole_lines the
// writes are cut every most_bytes, wherever that falls.
struct WriteShape {
  size_t most_bytes;
  bool whole_lines;
};

// The collected bytes and where each line ends in them.
class OutputBlock {
 public:
  // Adds the bytes of shown and CR LF. Throws std::bad_alloc, having added
  // nothing, when memory runs out.
  void AddLine(std::u16string_view shown);

  // Adds the bytes of shown with no line end; the block's end is a line's
  // end for the shape of the writes.
  void AddPrompt(std::u16string_view shown);

  size_t size() const { return bytes_.size(); }

  // Hands every collected byte to write, in order, in writes of shape, and
  // empties the block. False once write refuses a write (it says false);
  // the rest is dropped then, so that a later call writes nothing of it.
  bool WriteOut(const WriteShape& shape,
                const std::function<bool(std::string_view)>& write);

 private:
  std::string bytes_;
  std::vector<size_t> ends_;  // the end of each line (and prompt) in bytes_
};

// What each console gives the block (console_posix.cpp, console_windows.cpp).

// The text of a line as it is shown: on POSIX each unit that stands for a
// stray byte of a name becomes the character of that byte (ShowStrayUnits),
// on Windows the text is shown as it is. Valid until the next call, and
// while text is: it may be text itself.
std::u16string_view ShownLineText(std::u16string_view text);

// The shape of the writes standard output takes (on POSIX as told at start
// by PrepareStandardStreams).
WriteShape StandardOutputShape();

// Writes all of bytes to standard output, going on after partial writes and
// waiting while a non-blocking stream is full. False when a write fails.
bool WriteStandardOutput(std::string_view bytes);

#endif  // LINECOUNT_PLATFORM_OUTPUT_BLOCK_H_
