// A Windows parent for the end-to-end tests under Wine: starts a program
// with its standard input or its standard output on a pipe in PIPE_NOWAIT
// mode, types Enter after a while (stdin-eof: closes the input then, with
// nothing typed), reads the program's output (after that while too, when
// the output is the pipe in question), and passes on what the program
// wrote and its exit status.
//
//   linecount_pipe_parent stdin|stdin-eof|stdout PROGRAM
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr DWORD kWhileMs = 1500;

struct Reader {
  HANDLE pipe;
  DWORD delay_ms;
};

// Waits delay_ms, then copies the pipe to standard output until its writer
// has gone.
DWORD WINAPI CopyOut(void* argument) {
  const Reader* reader = static_cast<const Reader*>(argument);
  Sleep(reader->delay_ms);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(reader->pipe, buffer, sizeof buffer, &got, nullptr) &&
         got > 0) {
    DWORD put = 0;
    WriteFile(out, buffer, got, &put, nullptr);
  }
  return 0;
}

int Refuse(const char* what) {
  std::fprintf(stderr, "linecount_pipe_parent: %s failed (%lu)\n", what,
               GetLastError());
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: linecount_pipe_parent stdin|stdin-eof|stdout "
                 "PROGRAM\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::string program = argv[2];
  for (char& c : program) {
    if (c == '/') c = '\\';
  }

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE in_read, in_write, out_read, out_write, err;
  if (!CreatePipe(&in_read, &in_write, &inherit, 4096) ||
      !CreatePipe(&out_read, &out_write, &inherit, 4096)) {
    return Refuse("CreatePipe");
  }
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE),
                       GetCurrentProcess(), &err, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return Refuse("DuplicateHandle");
  }
  DWORD nowait = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  if (!SetNamedPipeHandleState(mode == "stdout" ? out_write : in_read, &nowait,
                               nullptr, nullptr)) {
    return Refuse("SetNamedPipeHandleState");
  }

  STARTUPINFOA start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = in_read;
  start.hStdOutput = out_write;
  start.hStdError = err;
  std::string command = "\"" + program + "\"";
  PROCESS_INFORMATION child;
  if (!CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                      0, nullptr, nullptr, &start, &child)) {
    return Refuse("CreateProcess");
  }
  CloseHandle(in_read);
  CloseHandle(out_write);
  CloseHandle(err);

  Reader reader = {out_read, mode == "stdout" ? kWhileMs : 0};
  const HANDLE copier = CreateThread(nullptr, 0, CopyOut, &reader, 0, nullptr);
  Sleep(kWhileMs);
  if (mode != "stdin-eof") {
    DWORD put = 0;
    WriteFile(in_write, "\n", 1, &put,
              nullptr);  // fails if the program has gone
  }
  CloseHandle(in_write);
  WaitForSingleObject(child.hProcess, INFINITE);
  WaitForSingleObject(copier, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(child.hProcess, &status);
  return static_cast<int>(status);
}
