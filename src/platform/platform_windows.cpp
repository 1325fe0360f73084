// The file system and the process on Windows, through the wide-character
// API only. Names are UTF-16 here already, so the texts
// of the rest of the program are the system's own names, unit for unit.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_codes.h"
#include "platform/wine.h"

// The codes that windows_codes.h decides on are the system's.
static_assert(kErrorTooManyOpenFiles == ERROR_TOO_MANY_OPEN_FILES);
static_assert(kErrorNotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY);
static_assert(kErrorOutOfMemory == ERROR_OUTOFMEMORY);
static_assert(kErrorNoMoreFiles == ERROR_NO_MORE_FILES);
static_assert(kErrorHandleEof == ERROR_HANDLE_EOF);
static_assert(kErrorFilenameExcedRange == ERROR_FILENAME_EXCED_RANGE);
static_assert(kErrorNoSystemResources == ERROR_NO_SYSTEM_RESOURCES);
static_assert(kErrorCommitmentLimit == ERROR_COMMITMENT_LIMIT);
static_assert(kErrorNotEnoughQuota == ERROR_NOT_ENOUGH_QUOTA);

namespace {

// path with every backslash, a separator on Windows, turned into "/".
std::u16string NormalisePath(std::u16string_view path) {
  std::u16string normal(path);
  for (char16_t& unit : normal) {
    if (unit == u'\\') unit = u'/';
  }
  return normal;
}

// Each closes what it holds when it goes out of scope.
struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() { CloseHandle(handle); }
};

struct FindCloser {
  HANDLE handle;
  ~FindCloser() { FindClose(handle); }
};

std::wstring Wide(std::u16string_view text) {
  return std::wstring(text.begin(), text.end());
}

// The form of a path relative to the current directory in which the system
// takes every name exactly as listed: absolute and with the "\\?\" prefix,
// so that the length limit of plain paths, device names such as aux.c and
// trailing dots or blanks of a name are not applied. Listed names never hold
// a separator, so each "/" of the path can become a backslash.
std::wstring SystemPath(std::u16string_view path) {
  std::wstring relative = Wide(path);
  for (wchar_t& unit : relative) {
    if (unit == L'/') unit = L'\\';
  }
  std::wstring current(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetCurrentDirectoryW(
        static_cast<DWORD>(current.size()), current.data());
    if (length == 0) return relative;
    if (length < current.size()) {
      current.resize(length);
      break;
    }
    current.resize(length);  // length then counts the terminating zero
  }
  if (current.back() != L'\\') current += L'\\';
  if (current.starts_with(L"\\\\?\\")) return current + relative;
  if (current.starts_with(L"\\\\")) {
    return L"\\\\?\\UNC\\" + current.substr(2) + relative;
  }
  return L"\\\\?\\" + current + relative;
}

// Opens path for its status alone, links and junctions followed as the
// system follows them on open; directories need the backup flag.
HANDLE OpenForStatus(std::u16string_view path) {
  return CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                     nullptr);
}

// Whether a failed call came of a shortage of handles, or of memory,
// rather than of the path (windows_codes.h).
bool OutOfHandles(DWORD error) {
  return MeaningOf(error) == ErrorMeaning::kOutOfHandles;
}

bool OutOfMemory(DWORD error) {
  return MeaningOf(error) == ErrorMeaning::kOutOfMemory;
}

// Ends a file's load that failed with error: a shortage is told as one.
[[noreturn]] void FailLoad(DWORD error) {
  if (OutOfHandles(error)) throw DescriptorShortage();
  if (OutOfMemory(error)) throw std::bad_alloc();
  Fail(kReadFailure);
}

}  // namespace

ListingEnd ListDirectoryInto(
    const std::u16string& dir, NameBlock& names,
    const std::function<bool(size_t bytes)>& may_go_on) {
  names.Clear();
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileExW(
      (SystemPath(dir) + L"\\*").c_str(), FindExInfoBasic, &entry,
      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (OutOfHandles(error)) return ListingEnd::kNoDescriptor;
    if (OutOfMemory(error)) throw std::bad_alloc();
    return ListingEnd::kFailed;
  }
  const FindCloser closer{find};
  // Folders, links and junctions, and devices need their own status.
  constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY |
                              FILE_ATTRIBUTE_REPARSE_POINT |
                              FILE_ATTRIBUTE_DEVICE;
  std::u16string name;  // each name's text in turn, in one room
  // FindNextFileW fails both at the end and on an error: only
  // ERROR_NO_MORE_FILES is the end.
  do {
    name.assign(entry.cFileName, entry.cFileName + wcslen(entry.cFileName));
    if (name == u"." || name == u"..") continue;
    names.Add(name, (entry.dwFileAttributes & kNotPlain) == 0);
    if (names.size() % 256 == 0 && !may_go_on(names.bytes())) {
      return ListingEnd::kCalledOff;
    }
  } while (FindNextFileW(find, &entry));
  return MeaningOf(GetLastError()) == ErrorMeaning::kNoMoreFiles
             ? ListingEnd::kListed
             : ListingEnd::kFailed;
}

void* MapMemory(size_t size) {
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void UnmapMemory(void* memory, size_t) { VirtualFree(memory, 0, MEM_RELEASE); }

namespace {

// What a thread runs, handed to it at its start.
struct ThreadStart {
  void (*body)(void*);
  void* argument;
};

DWORD WINAPI RunThreadStart(LPVOID start) {
  const ThreadStart what = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  what.body(what.argument);
  return 0;
}

// The thread's handle, kept as its bytes.
static_assert(sizeof(HANDLE) <= sizeof(ThreadHandle::id));

HANDLE HandleOf(const ThreadHandle& thread) {
  HANDLE handle;
  std::memcpy(&handle, thread.id, sizeof handle);
  return handle;
}

}  // namespace

bool StartThread(void (*body)(void*), void* argument, ThreadHandle& thread) {
  ThreadStart* const start = new (std::nothrow) ThreadStart{body, argument};
  if (!start) return false;
  // The system frees a thread's stack when the thread ends.
  const HANDLE handle =
      CreateThread(nullptr, kThreadStackSize, RunThreadStart, start,
                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!handle) {
    delete start;
    return false;
  }
  std::memcpy(thread.id, &handle, sizeof handle);
  return true;
}

void PrepareCondition(std::condition_variable& condition) {
  // A wait that has timed out before it began makes it all the same.
  std::mutex mutex;
  std::unique_lock<std::mutex> lock(mutex);
  condition.wait_for(lock, std::chrono::seconds(0));
}

void JoinThread(ThreadHandle& thread) {
  const HANDLE handle = HandleOf(thread);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
  thread = {};
}

void OwnDescriptorTable() {
  // Handles belong to the process: there is no table of a thread's own.
}

bool OpenSameFile(const std::u16string&, const OpenedFile& file,
                  OpenedFile& mine) {
  mine = file;
  return true;
}

void CloseSameFile(const OpenedFile&, const OpenedFile&) {}

void ShareAllocatorPools() {
  // The process heap is one pool already.
}

namespace {

// Under Wine a handle in use is a Unix descriptor of the process, and each
// thread holds descriptors of its own for its talk with Wine's server, so
// that the process's Unix limit on descriptors, which no call of Windows
// tells, bounds the handles and the threads together.

// How many more handles this process can have in use at once now, up to
// most: copies of a handle of the executable's file, each read once (under
// Wine a handle has its descriptor from its first read), until one is
// refused; then all are closed again.
int HandlesFree(int most) {
  std::wstring self(MAX_PATH, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, self.data(), MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 0;
  self.resize(length);
  const HANDLE file = CreateFileW(self.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  std::vector<HANDLE> held;
  held.reserve(static_cast<size_t>(most));
  const HANDLE process = GetCurrentProcess();
  while (static_cast<int>(held.size()) < most) {
    HANDLE copy;
    if (!DuplicateHandle(process, file, process, &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      break;
    }
    OVERLAPPED at = {};
    char byte;
    DWORD got = 0;
    if (!ReadFile(copy, &byte, 1, &got, &at)) {
      CloseHandle(copy);
      break;
    }
    held.push_back(copy);
  }
  for (const HANDLE copy : held) CloseHandle(copy);
  CloseHandle(file);
  return static_cast<int>(held.size());
}

// A thread that waits, once it runs, until it is let go.
struct IdleThread {
  HANDLE running;
  HANDLE go;
};

DWORD WINAPI WaitToGo(LPVOID argument) {
  const IdleThread& idle = *static_cast<IdleThread*>(argument);
  SetEvent(idle.running);
  WaitForSingleObject(idle.go, INFINITE);
  return 0;
}

// How many fewer handles are free, of free_now, while one more thread
// runs; -1 when none can be started.
int HandlesOfAThread(int free_now) {
  IdleThread idle{CreateEventW(nullptr, TRUE, FALSE, nullptr),
                  CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  int taken = -1;
  if (idle.running && idle.go) {
    const HANDLE thread =
        CreateThread(nullptr, 64 * 1024, WaitToGo, &idle,
                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread) {
      WaitForSingleObject(idle.running, INFINITE);
      taken = std::max(0, free_now - HandlesFree(free_now));
      SetEvent(idle.go);
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    }
  }
  if (idle.running) CloseHandle(idle.running);
  if (idle.go) CloseHandle(idle.go);
  return taken;
}

// Left free beside the walk's threads under Wine, for what Wine opens
// itself for a moment: a thread's pipes as it starts, a library as the
// first thread ends.
constexpr int kWineSpare = 4;
// Fewer free than this, and no thread is started to see what one takes:
// one that Wine cannot give its pipes dies saying so on standard error.
constexpr int kRoomToMeasureAThread = 16;

// DescriptorLimit under Wine, in the walk's terms (platform.h), from what
// is free now: a limit that leaves more free than the walk's threads could
// use (a worker and two reserves for each processor, each holding some)
// does not matter.
int WineDescriptorLimit() {
  const int most = 3 * ProcessorCount() * 8 + 2 * kRoomToMeasureAThread;
  const int free_now = HandlesFree(most);
  if (free_now >= most) return 1 << 24;
  if (free_now < kRoomToMeasureAThread) return 4;
  const int of_a_thread = HandlesOfAThread(free_now);
  if (of_a_thread < 0) return 4;
  return 4 + (free_now - kWineSpare) / (of_a_thread + 1);
}

}  // namespace

bool FailuresMayBeShortages() { return true; }

int DescriptorLimit() {
  // On Windows itself handles are bounded only by memory. Measured once,
  // before the walk starts a thread.
  static const int limit = UnderWine() ? WineDescriptorLimit() : 1 << 24;
  return limit;
}

PathStatus PathStatusOf(const std::u16string& path) {
  PathStatus result;
  const HANDLE handle = OpenForStatus(path);
  if (handle == INVALID_HANDLE_VALUE) {
    // Only a path longer than the system accepts tells nothing of what is
    // there. A folder that may be listed but not searched is not listed at
    // all here (nor under Wine, which refuses the listing), so a refusal
    // is the entry's own; a link that leads back to itself
    // (ERROR_CANT_RESOLVE_FILENAME) or through a file (ERROR_DIRECTORY)
    // is what is there now, as nothing there is.
    result.unknown = MeaningOf(GetLastError()) == ErrorMeaning::kPathTooLong;
    return result;
  }
  const HandleCloser closer{handle};
  BY_HANDLE_FILE_INFORMATION status;
  // A pipe or a device opens, with no such information: something of no
  // kind that counts is there. A shortage tells nothing of the path.
  if (!GetFileInformationByHandle(handle, &status)) {
    const DWORD error = GetLastError();
    result.unknown = OutOfHandles(error) || OutOfMemory(error);
    return result;
  }
  result.identity = {status.dwVolumeSerialNumber,
                     (static_cast<uint64_t>(status.nFileIndexHigh) << 32) |
                         status.nFileIndexLow};
  // A name holding '<' or '>' is of no kind that is counted, though a
  // directory of that name is still entered.
  if (path.find_first_of(u"<>") != std::u16string::npos) return result;
  if (status.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    result.kind = PathKind::kDirectory;
  } else if (GetFileType(handle) == FILE_TYPE_DISK) {
    // Devices and pipes open too; only a file on a disk is a regular file.
    result.kind = PathKind::kFile;
  }
  return result;
}

int ProcessorCount() {
  // The processors of the affinity mask, so that a run confined to one
  // processor is a run on one thread.
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    return 1;
  }
  int processors = 0;
  for (; process != 0; process &= process - 1) ++processors;
  return processors > 0 ? processors : 1;
}

size_t ReadFileAt(const OpenedFile& file, int64_t offset, char* buffer,
                  size_t size) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file.handle);
  size_t done = 0;
  while (done < size) {
    // The offset rides in the OVERLAPPED of a read on a handle opened for
    // plain reads, which then reads there and waits for its bytes.
    OVERLAPPED at = {};
    const uint64_t from = static_cast<uint64_t>(offset) + done;
    at.Offset = static_cast<DWORD>(from);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD got = 0;
    const DWORD want =
        static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    if (!ReadFile(handle, buffer + done, want, &got, &at)) {
      if (MeaningOf(GetLastError()) == ErrorMeaning::kEndOfFile) break;
      Fail(kReadFailure);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

int64_t LoadFileBytes(const std::u16string& path, char* buffer,
                      size_t buffer_size, const ChunkConsumer& consume) {
  if (path.find(u"::") != std::u16string::npos) Fail(kReadFailure);
  const HANDLE file =
      CreateFileW(SystemPath(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) FailLoad(GetLastError());
  const HandleCloser closer{file};
  // What the path names may have changed since its kind was asked: only a
  // file on a disk is read, never a pipe or a device put in its place.
  if (GetFileType(file) != FILE_TYPE_DISK) Fail(kReadFailure);
  const OpenedFile opened{reinterpret_cast<intptr_t>(file), {}};
  // To the end of the file, whatever size it had when it was opened.
  for (;;) {
    DWORD got = 0;
    // Under Wine the first read is where the Unix descriptor is had.
    if (!ReadFile(file, buffer, static_cast<DWORD>(buffer_size), &got,
                  nullptr)) {
      FailLoad(GetLastError());
    }
    if (got == 0) break;
    if (consume(std::string_view(buffer, got), opened) ==
        AfterChunk::kRestRead) {
      break;
    }
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return -1;
  return size.QuadPart;
}

void KeepStartPath(const char*) {
  // The system tells the executable's path itself.
}

namespace {

// The path of the program's module as the system gives it, the link's when
// it was started through a link; empty when it cannot be had.
std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(),
                                            static_cast<DWORD>(path.size()));
    if (length == 0) return L"";
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);  // the path was cut: try longer
  }
}

// The path of the file that path opens, every link and junction on the way
// followed, in the plain form of a drive or a share ("\\?\" dropped);
// empty when the file cannot be opened or that path cannot be had.
std::wstring FinalPathOf(const std::wstring& path) {
  const HANDLE file = CreateFileW(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return L"";
  const HandleCloser closer{file};
  std::wstring resolved(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(
        file, resolved.data(), static_cast<DWORD>(resolved.size()),
        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return L"";
    if (length < resolved.size()) {
      resolved.resize(length);
      break;
    }
    resolved.resize(length);  // length then counts the terminating zero
  }
  if (resolved.starts_with(L"\\\\?\\UNC\\")) {
    return L"\\\\" + resolved.substr(8);
  }
  if (resolved.starts_with(L"\\\\?\\")) return resolved.substr(4);
  return resolved;
}

}  // namespace

std::u16string ExecutablePath() {
  // The program's own file, links followed, so that a link to it counts
  // the folder of the program itself; the module's path when that cannot
  // be had.
  const std::wstring module = ModulePath();
  if (module.empty()) return u"";
  std::wstring path = FinalPathOf(module);
  if (path.empty()) path = module;
  // A backslash is always a separator on Windows.
  return NormalisePath(std::u16string(path.begin(), path.end()));
}

void ChangeDirectory(const std::u16string& dir) {
  std::wstring native = Wide(dir);
  for (wchar_t& unit : native) {
    if (unit == L'/') unit = L'\\';
  }
  // On failure the report counts the trees of the directory it was
  // started in.
  SetCurrentDirectoryW(native.c_str());
}

// No folder is held: a name looked up in a folder's handle needs
// NtCreateFile with that handle as its root, so every call takes its whole
// path, and the calls below are the whole path's.
bool HoldFolder(const HeldFolder&, const std::u16string&, size_t, HeldFolder&) {
  return false;
}

void LetGoOfFolder(HeldFolder& folder) { folder = {}; }

ListingEnd ListHeldFolder(const HeldFolder&, const std::u16string& path,
                          NameBlock& names,
                          const std::function<bool(size_t bytes)>& may_go_on) {
  return ListDirectoryInto(path, names, may_go_on);
}

PathStatus PathStatusInFolder(const HeldFolder&, const std::u16string& path,
                              size_t) {
  return PathStatusOf(path);
}

int64_t LoadFileInFolder(const HeldFolder&, const std::u16string& path, size_t,
                         char* buffer, size_t buffer_size,
                         const ChunkConsumer& consume) {
  return LoadFileBytes(path, buffer, buffer_size, consume);
}
