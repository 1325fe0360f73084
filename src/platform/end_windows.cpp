// How the Windows build's process ends at once (EndProcessNow), and so
// whether the end of a run waits for its workers' calls (EndWaitsForCalls).
//
// - Terminated: on Windows, and under Wine where Linux's exit does not end
//   it (below: as when a Windows process started this one and reads its
//   status), the process is terminated. Under Wine
//   that stops each other thread by a signal, whose handler ends the
//   thread through the C library's thread exit: its unwinding first loads
//   a library, for which an address-space limit may leave no room (the
//   thread then aborts the process, saying that libgcc_s.so.1 must be
//   installed), and the handler may wait for a lock of Wine's that a
//   thread stopped inside a read held, and never end. So under Wine the
//   end of a run there waits for every worker to end first, joined (each
//   still ends through that exit); on Windows itself it is parked.
// - Exited by Linux: under Wine on Linux (x86-64) with no Windows process
//   for a parent, as when a shell or a test starts it, whatever started it
//   reads the status of the Linux process's own end. There the process
//   ends by Linux's exit of the whole process: the kernel stops every
//   thread at once, in a read or waiting, none of them runs anything of
//   Wine's nor ends on its own, and the end of a run waits for no worker.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winternl.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/wine.h"

namespace {

// The address of the function that ntdll exports as name, as a pointer of
// type Function, or null.
template <typename Function>
Function NtdllFunction(const char* name) {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return nullptr;
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

// Whether this process runs under Wine on Linux on x86-64 with no Windows
// process for a parent.
bool LinuxEndsTheProcess() {
#if defined(__x86_64__)
  if (!UnderWine()) return false;
  using HostVersion = void (*)(const char** system, const char** release);
  const auto host = NtdllFunction<HostVersion>("wine_get_host_version");
  const char* system = nullptr;
  const char* release = nullptr;
  if (host) host(&system, &release);
  if (!system || std::strcmp(system, "Linux") != 0) return false;
  using QueryProcess =
      LONG(WINAPI*)(HANDLE, PROCESSINFOCLASS, void*, ULONG, ULONG*);
  const auto query = NtdllFunction<QueryProcess>("NtQueryInformationProcess");
  PROCESS_BASIC_INFORMATION basic = {};
  return query &&
         query(GetCurrentProcess(), ProcessBasicInformation, &basic,
               sizeof basic, nullptr) == 0 &&
         basic.InheritedFromUniqueProcessId == 0;
#else
  return false;
#endif
}

bool ExitedByLinux() {
  static const bool exited_by_linux = LinuxEndsTheProcess();
  return exited_by_linux;
}

#if defined(__x86_64__)
// Linux's exit_group: every thread of the process ends with it, at once.
[[noreturn]] void ExitLinuxProcess(int status) {
  asm volatile("syscall"
               :
               : "a"(231L), "D"(static_cast<long>(status & 0xff))
               : "rcx", "r11", "memory");
  __builtin_unreachable();
}
#endif

}  // namespace

bool EndWaitsForCalls() { return UnderWine() && !ExitedByLinux(); }

void EndProcessNow(int status) {
#if defined(__x86_64__)
  if (ExitedByLinux()) ExitLinuxProcess(status);
#endif
  // Terminated rather than exited: the C library's exit would run the
  // destructors of static objects, and wait on the loader's lock, which a
  // thread that is still there (one that ends the run for want of memory
  // ends it on its own thread) may hold. The walk's threads are parked,
  // none ending (see platform.h), or, under Wine, have ended.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);  // not reached
}
