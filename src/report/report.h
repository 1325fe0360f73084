// The program's main flow: where it runs, the report, the final wait.
#ifndef LINECOUNT_REPORT_REPORT_H_
#define LINECOUNT_REPORT_REPORT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Makes the directory of the running executable the current directory; a
// failure leaves the current directory as it was.
void EnterExecutableDir();

// The directory of an executable at path, whose names are separated by
// "/": the text before the last "/", that "/" kept after a drive colon and
// for a file at the root; empty when path has no "/". A backslash is part
// of a name here.
std::u16string DirectoryOfExecutable(std::u16string_view path);

// Prints the report of Source, Libraries and Samples and waits for Enter,
// with the walk's work done on WorkerCount() threads. Returns 0. Fails when
// a selected file cannot be read, a line cannot be written, or standard
// input ends before a line end. The lines go out as the output block's
// rules say (platform/output_block.h); what is left when it fails is the
// caller's to hand over (FlushOutput) before the failure's message.
// The walk's workers are stopped and parked before the wait for Enter, and
// as a failure leaves it, with no wait for any of them: the caller ends the
// process (EndProcessNow) with each parked or in a read, none ending.
int32_t RunReport();

struct WalkIo;
struct WalkHooks;

// How RunReport runs: on how many worker threads (the report is the same
// for any number), whether it waits for Enter at the end, through which
// environment its walk reaches the system (count/walk/io.h; the
// platform's when null), to which hooks it passes its points
// (count/walk/hooks.h; none when null), and whether the workers start with
// the walk rather than once it has work enough to share
// (WalkOptions::workers_at_once).
struct ReportOptions {
  int workers = 0;
  bool wait = true;
  const WalkIo* io = nullptr;
  const WalkHooks* hooks = nullptr;
  bool workers_at_once = false;
};
int32_t RunReport(const ReportOptions& options);

// Writes prompt, hands it and every line before it to the system, then
// reads one line of standard input and returns it without its line end.
std::u16string WaitForEnter(std::u16string_view prompt);

// One line decoded from the bytes that next_byte yields, up to a line feed
// or a zero character; carriage returns are dropped.
std::u16string ReadInputLine(const std::function<int()>& next_byte);

#endif  // LINECOUNT_REPORT_REPORT_H_
