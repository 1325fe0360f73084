#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

TempDir::TempDir() {
  std::string pattern =
      (fs::temp_directory_path() / "linecount-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TempDir::~TempDir() {
  // rm copes with trees deeper than the path length limit and with
  // folders a test made unreadable.
  const pid_t child = fork();
  if (child == 0) {
    execlp("rm", "rm", "-rf", "--", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child > 0) waitpid(child, nullptr, 0);
}

ScopedCurrentDir::ScopedCurrentDir(const fs::path& path)
    : previous(fs::current_path()) {
  fs::current_path(path);
}

ScopedCurrentDir::~ScopedCurrentDir() { fs::current_path(previous); }

void WriteBytes(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

// Built up in steps: GCC 12 warns wrongly of an overlapping copy in a
// plain concatenation.
std::string Numbered(const std::string& prefix, int n) {
  std::string name = prefix;
  name += std::to_string(n);
  return name;
}

std::string ContentOf(int lines, size_t size) {
  std::string content;
  for (int k = 1; k < lines; ++k) content += "\r\n";
  // At least two bytes after the last CR LF, so that it adds only 1.
  if (content.size() + 2 > size) throw std::logic_error("size too small");
  content.append(size - content.size(), 'a');
  return content;
}

std::u16string TextOfBytes(std::string_view bytes) {
  std::u16string text;
  for (char byte : bytes) text += static_cast<unsigned char>(byte);
  return text;
}

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

fs::path ProgramUnderTest() {
  if (const char* exe = std::getenv("LINECOUNT_EXE"); exe && *exe) return exe;
  return LINECOUNT_EXE;
}

bool ConfinedRunIsOneThread() { return kLinuxLayer; }

bool UnderRunner() {
  const char* runner = std::getenv("LINECOUNT_RUNNER");
  return runner && *runner;
}

namespace {

std::vector<std::string> RunnerWords() {
  std::vector<std::string> words;
  if (!UnderRunner()) return words;
  std::istringstream in(std::getenv("LINECOUNT_RUNNER"));
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string UpperAscii(std::string name) {
  for (char& c : name) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

// The order in which Wine hands over a folder's entries: by name with ASCII
// letters compared as capitals, then exactly for names equal that way.
bool WineOrder(const std::string& a, const std::string& b) {
  const std::string upper_a = UpperAscii(a), upper_b = UpperAscii(b);
  if (upper_a != upper_b) return upper_a < upper_b;
  return a < b;
}

}  // namespace

bool UnderWine() {
  const std::vector<std::string> words = RunnerWords();
  return !words.empty() &&
         fs::path(words[0]).filename().string().starts_with("wine");
}

std::vector<std::string> ListedNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Under Wine the program sees the entries sorted, not as Linux lists them.
  if (UnderWine()) std::sort(names.begin(), names.end(), WineOrder);
  return names;
}

namespace {

// Makes path the current directory, one name at a time when the system
// refuses it whole for its length. False when that fails.
bool EnterDir(const fs::path& path) {
  if (chdir(path.c_str()) == 0) return true;
  if (errno != ENAMETOOLONG) return false;
  for (const fs::path& name : path) {
    if (chdir(name.c_str()) != 0) return false;
  }
  return true;
}

void MoveTo(int fd, int target) {
  if (fd != target) {
    dup2(fd, target);
    close(fd);
  }
}

// Makes the file at path, emptied, the descriptor target, for writing.
void WriteTo(const fs::path& path, int target) {
  MoveTo(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), target);
}

// The words that run program: those of before, then those of
// LINECOUNT_RUNNER, then program and args.
std::vector<std::string> CommandOf(const fs::path& program,
                                   const std::vector<std::string>& before = {},
                                   const std::vector<std::string>& args = {}) {
  std::vector<std::string> words = before;
  for (const std::string& word : RunnerWords()) words.push_back(word);
  words.push_back(program.string());
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// Starts the command words in cwd (which may be longer than the system's
// path limit), where set_up gives the child its standard streams first. The
// program meets a gone reader and the file-size limit with the default
// dispositions, whatever the test's own starter set, and no descriptor but
// the standard streams is left open. Gives the child's pid.
pid_t Start(std::vector<std::string> words, const fs::path& cwd,
            const std::function<void()>& set_up) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    if (!EnterDir(cwd)) _exit(126);
    set_up();
    // Nothing else that the test's runner left open: a limit on the
    // descriptors counts the standard streams alone.
    close_range(3, ~0U, 0);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

// A child's status as RunResult holds it, from the status that waitpid gave.
int StatusOf(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                : 128 + WTERMSIG(wait_status);
}

// Whether child has ended; reaps it then, setting status to its status.
bool Ended(pid_t child, int& status) {
  int wait_status = 0;
  if (waitpid(child, &wait_status, WNOHANG) != child) return false;
  status = StatusOf(wait_status);
  return true;
}

// The seconds a program's run may take: LINECOUNT_RUN_SECONDS, or 120, far
// more than any test's run takes, and within ctest's time for a test.
int RunSeconds() {
  const char* const set = std::getenv("LINECOUNT_RUN_SECONDS");
  return set ? std::atoi(set) : 120;
}

// Waits for child to end and gives its status. A program that has not
// ended after RunSeconds is killed, and the test fails by name, saying so:
// a run that never ends is a walk that hangs.
int WaitFor(pid_t child) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(RunSeconds());
  int status = 0;
  while (!Ended(child, status)) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      int wait_status = 0;
      waitpid(child, &wait_status, 0);
      ADD_FAILURE() << "the program ran " << RunSeconds()
                    << " s without ending, and was killed";
      return StatusOf(wait_status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return status;
}

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// Whether child sleeps, waiting for something (a pipe, for the program).
bool Sleeps(pid_t child) {
  const std::string stat =
      ReadBytes("/proc/" + std::to_string(child) + "/stat");
  const size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() &&
         stat[name_end + 2] == 'S';
}

void AddFlags(int fd, int flags) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | flags);
}

// Makes a pipe whose write end holds a page and does not block. Only Linux
// sets a pipe's size; elsewhere the pipe keeps the system's own.
void PagePipe(int ends[2]) {
  if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
#if defined(__linux__)
  if (fcntl(ends[1], F_SETPIPE_SZ, 4096) <= 0) {
    throw std::runtime_error("F_SETPIPE_SZ failed");
  }
#endif
  AddFlags(ends[1], O_NONBLOCK);
}

// Whether the pipe end fd holds bytes to read.
bool Holds(int fd) {
  int held = 0;
  ioctl(fd, FIONREAD, &held);
  return held > 0;
}

// Appends the bytes of one read of fd to bytes; false when it read none.
bool ReadSome(int fd, std::string& bytes) {
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got <= 0) return false;
  bytes.append(buffer, static_cast<size_t>(got));
  return true;
}

// Appends what fd holds, to its end (or, for a non-blocking fd, to what
// there is), to bytes.
void ReadAll(int fd, std::string& bytes) {
  while (ReadSome(fd, bytes)) {
  }
}

// Writes input to the pipe end fd and closes it. A program that has gone
// makes the write fail; its result tells.
void Feed(int fd, const std::string& input) {
  const auto previous = signal(SIGPIPE, SIG_IGN);
  if (write(fd, input.data(), input.size()) < 0) {
    // The program has gone.
  }
  signal(SIGPIPE, previous);
  close(fd);
}

}  // namespace

RunResult RunOnNonBlockingPipes(const fs::path& program, const fs::path& cwd,
                                const std::string& input,
                                const std::string& ready, bool full_error) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0) throw std::runtime_error("pipe failed");
  AddFlags(in[0], O_NONBLOCK);
  PagePipe(out);
  PagePipe(err);
  size_t filler = 0;
  while (full_error && write(err[1], "f", 1) == 1) ++filler;

  const pid_t child = Start(CommandOf(program), cwd, [&] {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    MoveTo(in[0], STDIN_FILENO);
    MoveTo(out[1], STDOUT_FILENO);
    MoveTo(err[1], STDERR_FILENO);
  });
  close(in[0]);
  close(out[1]);
  close(err[1]);
  RunResult result;
  bool ended = false, fed = false;
  int idle = 0;
  for (;;) {
    if (!ended) ended = Ended(child, result.status);
    const bool sleeps = !ended && Sleeps(child);
    // The program ended, or waits on a full pipe: empty it. The error pipe
    // stays as it is until the input has been fed, so that a failure at the
    // wait meets it as full as it was at the start.
    if ((ended || sleeps) && Holds(out[0])) {
      ReadSome(out[0], result.out);
      continue;
    }
    if ((ended || (sleeps && fed)) && Holds(err[0])) {
      ReadSome(err[0], result.err);
      continue;
    }
    if (ended) break;
    // Asleep after ready, with nothing left to write, the program can only
    // be waiting for its input. (Should ready never come, the input is fed
    // after a while all the same, so that the run ends.)
    if (!fed && sleeps && (result.out.ends_with(ready) || ++idle > 5000)) {
      Feed(in[1], input);
      fed = true;
    }
    Pause();
  }
  if (!fed) close(in[1]);
  close(out[0]);
  close(err[0]);
  result.err.erase(0, filler);
  return result;
}

RunResult RunReadingBeforeInput(const fs::path& program, const fs::path& cwd,
                                const std::string& input,
                                const std::string& ready,
                                std::string& before_input) {
  TempDir scratch;
  const fs::path err_path = scratch.path / "err";
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = Start(CommandOf(program), cwd, [&] {
    close(in[1]);
    close(out[0]);
    MoveTo(in[0], STDIN_FILENO);
    MoveTo(out[1], STDOUT_FILENO);
    WriteTo(err_path, STDERR_FILENO);
  });
  close(in[0]);
  close(out[1]);
  RunResult result;
  pollfd readable = {out[0], POLLIN, 0};
  while (!result.out.ends_with(ready) && poll(&readable, 1, 30000) > 0) {
    if (!ReadSome(out[0], result.out)) break;  // the output has ended
  }
  before_input = result.out;
  Feed(in[1], input);
  ReadAll(out[0], result.out);
  close(out[0]);
  result.status = WaitFor(child);
  result.err = ReadBytes(err_path);
  return result;
}

namespace {

// Starts program in cwd with standard input "\n" and standard output on a
// pipe that is not read, and waits until the pipe has held the same 8 KiB
// or more for a tenth of a second (the program waits on the full pipe), or
// half a minute, or the program has ended. one_processor confines it to the
// first processor this process may run on. out_end is the pipe's end to
// read; the result is finished by FinishFullPipeRun.
struct FullPipeRun {
  TempDir scratch;
  pid_t child = -1;
  int out_end = -1;
  int status = 0;
  bool ended = false;
};

void StartOnFullPipe(FullPipeRun& run, const fs::path& program,
                     const fs::path& cwd, int signal, bool one_processor) {
  const fs::path in_path = run.scratch.path / "in";
  const fs::path err_path = run.scratch.path / "err";
  WriteBytes(in_path, "\n");
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  cpu_set_t first;
  CPU_ZERO(&first);
  CPU_SET(std::stoi(FirstProcessor()), &first);
  run.child = Start(CommandOf(program), cwd, [&] {
    // The test's own starter may ignore the signal.
    if (signal != 0) std::signal(signal, SIG_DFL);
    if (one_processor) sched_setaffinity(0, sizeof first, &first);
    close(out[0]);
    MoveTo(open(in_path.c_str(), O_RDONLY), STDIN_FILENO);
    MoveTo(out[1], STDOUT_FILENO);
    WriteTo(err_path, STDERR_FILENO);
  });
  close(out[1]);
  run.out_end = out[0];
  int held = -1, same_for = 0;
  for (int k = 0; k < 30000 && same_for < 100; ++k) {
    if ((run.ended = Ended(run.child, run.status))) break;
    int now = 0;
    ioctl(run.out_end, FIONREAD, &now);
    same_for = now >= 8192 && now == held ? same_for + 1 : 0;
    held = now;
    Pause();
  }
}

// Reads the pipe to its end, waits for the program, and gives its result.
RunResult FinishFullPipeRun(FullPipeRun& run) {
  RunResult result;
  ReadAll(run.out_end, result.out);
  close(run.out_end);
  result.status = run.ended ? run.status : WaitFor(run.child);
  result.err = ReadBytes(run.scratch.path / "err");
  return result;
}

}  // namespace

RunResult RunSignalledOnFullPipe(const fs::path& program, const fs::path& cwd,
                                 int signal) {
  FullPipeRun run;
  StartOnFullPipe(run, program, cwd, signal, /*one_processor=*/false);
  if (!run.ended) {
    kill(run.child, signal);
    run.status = WaitFor(run.child);
    run.ended = true;
  }
  return FinishFullPipeRun(run);
}

RunResult RunPausedOnFullPipe(const fs::path& program, const fs::path& cwd,
                              const std::function<void()>& while_paused) {
  FullPipeRun run;
  StartOnFullPipe(run, program, cwd, 0, /*one_processor=*/true);
  while_paused();
  return FinishFullPipeRun(run);
}

RunResult RunOnTerminal(const fs::path& program, const fs::path& cwd,
                        const std::string& typed, std::string& left) {
  TempDir scratch;
  const fs::path out_path = scratch.path / "out";
  const fs::path err_path = scratch.path / "err";
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (terminal < 0) throw std::runtime_error("cannot open the terminal");
  if (write(master, typed.data(), typed.size()) !=
      static_cast<ssize_t>(typed.size())) {
    throw std::runtime_error("cannot type on the terminal");
  }

  const pid_t child = Start(CommandOf(program), cwd, [&] {
    close(master);
    dup2(terminal, STDIN_FILENO);
    close(terminal);
    WriteTo(out_path, STDOUT_FILENO);
    WriteTo(err_path, STDERR_FILENO);
  });
  RunResult result;
  result.status = WaitFor(child);

  left.clear();
  AddFlags(terminal, O_NONBLOCK);
  ReadAll(terminal, left);
  close(terminal);
  close(master);

  result.out = ReadBytes(out_path);
  result.err = ReadBytes(err_path);
  return result;
}

RunResult RunProgram(const fs::path& program, const fs::path& cwd,
                     const std::optional<std::string>& input, Output output,
                     const std::vector<std::string>& before,
                     const std::vector<std::string>& args) {
  TempDir scratch;
  const fs::path in_path = scratch.path / "in";
  const fs::path out_path = scratch.path / "out";
  const fs::path err_path = scratch.path / "err";
  WriteBytes(in_path, input.value_or(""));

  int gone_pipe[2] = {-1, -1};
  if (output == Output::kGonePipe) {
    if (pipe(gone_pipe) != 0) throw std::runtime_error("pipe failed");
    close(gone_pipe[0]);  // the reader has gone before the program starts
  }

  const pid_t child = Start(CommandOf(program, before, args), cwd, [&] {
    if (input) {
      MoveTo(open(in_path.c_str(), O_RDONLY), STDIN_FILENO);
    } else {
      close(STDIN_FILENO);
    }
    switch (output) {
      case Output::kCapture:
        WriteTo(out_path, STDOUT_FILENO);
        break;
      case Output::kFull:
        MoveTo(open("/dev/full", O_WRONLY), STDOUT_FILENO);
        break;
      case Output::kGonePipe:
        MoveTo(gone_pipe[1], STDOUT_FILENO);
        break;
      case Output::kClosed:
        close(STDOUT_FILENO);
        break;
    }
    WriteTo(err_path, STDERR_FILENO);
  });
  if (gone_pipe[1] >= 0) close(gone_pipe[1]);
  RunResult result;
  result.status = WaitFor(child);
  result.out = ReadBytes(out_path);
  result.err = ReadBytes(err_path);
  return result;
}

std::string FirstProcessor() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) return std::to_string(cpu);
    }
  }
  return "0";
}

void OpenToEveryone(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    fs::permissions(entry.path(),
                    fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
  }
  fs::permissions(root, fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
}
