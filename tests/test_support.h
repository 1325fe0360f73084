// Helpers shared by the tests: temporary trees, byte-exact files, and runs
// of the built program.
#ifndef LINECOUNT_TESTS_TEST_SUPPORT_H_
#define LINECOUNT_TESTS_TEST_SUPPORT_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

// A fresh directory that is removed, with everything below it, at the end.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path path;
};

// Makes the directory path the current one while it lives.
struct ScopedCurrentDir {
  explicit ScopedCurrentDir(const fs::path& path);
  ~ScopedCurrentDir();
  fs::path previous;
};

// Writes bytes to path exactly, making the directories above it.
void WriteBytes(const fs::path& path, std::string_view bytes);

// Content of the given size whose line count is lines: lines - 1 CR LF
// pairs, then filler. Needs size >= 2 * lines.
std::string ContentOf(int lines, size_t size);

// prefix and then the digits of n, for the names of generated trees.
std::string Numbered(const std::string& prefix, int n);

// The 16-bit text holding one unit per byte of bytes.
std::u16string TextOfBytes(std::string_view bytes);

// The entry names of dir in the order the program under test is given them.
std::vector<std::string> ListedNames(const fs::path& dir);

// What happens to the program's standard output.
enum class Output { kCapture, kFull, kGonePipe, kClosed };

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

// Runs program in cwd with standard input fed from input (closed when
// empty optional); cwd may be longer than the system's path limit, and
// program may be relative to it. Before program come the words of before (a
// command that runs the rest, for example under another user), then those of
// LINECOUNT_RUNNER; after it come the words of args. The standard streams
// are opened before any of them runs, and no other descriptor is left open.
RunResult RunProgram(const fs::path& program, const fs::path& cwd,
                     const std::optional<std::string>& input,
                     Output output = Output::kCapture,
                     const std::vector<std::string>& before = {},
                     const std::vector<std::string>& args = {});

// Runs program in cwd with standard input, output and error on pipes whose
// ends it holds in non-blocking mode. The output and error pipes hold a page
// each and are read only while the program sleeps, so that its writes meet
// a full pipe; with full_error the error pipe is already full when the
// program starts (what filled it is not part of the result's err). Input is
// written once the program sleeps after writing ready, the text after which
// it waits for input.
RunResult RunOnNonBlockingPipes(const fs::path& program, const fs::path& cwd,
                                const std::string& input,
                                const std::string& ready,
                                bool full_error = false);

// Runs program in cwd with standard input and output on pipes, and reads
// its output until it ends with ready (or ends, or nothing comes for half a
// minute) before it writes input. before_input is set to what was read by
// then; the result's out holds all of it.
RunResult RunReadingBeforeInput(const fs::path& program, const fs::path& cwd,
                                const std::string& input,
                                const std::string& ready,
                                std::string& before_input);

// Runs program in cwd with standard output on a pipe that is never read,
// and sends it signal once the pipe has held the same 8 KiB or more for a
// tenth of a second (the program waits on the full pipe), or after half a
// minute. The result's out holds what reached the pipe.
RunResult RunSignalledOnFullPipe(const fs::path& program, const fs::path& cwd,
                                 int signal);

// Runs program in cwd with standard input on a terminal (a pseudo-terminal
// in its default line mode) on which typed has been typed before it starts.
// left is set to what the program left unread there, which a shell reading
// the terminal after it would take.
RunResult RunOnTerminal(const fs::path& program, const fs::path& cwd,
                        const std::string& typed, std::string& left);

// The program under test: LINECOUNT_EXE, or the executable built here.
fs::path ProgramUnderTest();

// Whether the program runs under a runner (for example an emulator).
bool UnderRunner();

// Whether that runner is Wine, which runs the Windows build.
bool UnderWine();

// The first processor this process may run on, for a run confined to it
// (taskset -c).
std::string FirstProcessor();

// Whether the tests run under AddressSanitizer or ThreadSanitizer, whose
// allocators and shadow memory are their own: limits on the address space
// and the C library's allocator pools mean nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// Whether the program is built on Linux's own layer, not the generic POSIX
// one.
inline constexpr bool kLinuxLayer = LINECOUNT_LINUX_LAYER;

// Whether a run confined to one processor is a run on one thread: not with
// the generic POSIX layer, which counts every processor of the machine.
bool ConfinedRunIsOneThread();

// Lets every user read and enter root and everything below it, for runs as
// another user.
void OpenToEveryone(const fs::path& root);

// The text of file as bytes.
std::string ReadBytes(const fs::path& file);

#endif  // LINECOUNT_TESTS_TEST_SUPPORT_H_
