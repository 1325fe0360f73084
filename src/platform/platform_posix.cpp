// The file system and the process on POSIX systems, through POSIX calls
// alone: what a system has beyond them comes from its own file
// (posix_system.h). Names are bytes here; they reach the rest of the
// program as texts from TextOfNameBytes and go back to the system as
// exactly the bytes they came from.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "platform/platform.h"
#include "platform/posix_system.h"
#include "platform/status_failure.h"
#include "platform/text_codec.h"

namespace {

// The bytes of each path the thread hands the system, in one buffer that
// every call reuses, so that no query allocates. A plain pointer, made at
// the thread's first call and freed as a thread of StartThread ends: a
// thread-local object with a destructor would need it registered at its
// first use, which the C library cannot survive when memory runs out.
thread_local std::string* native_bytes = nullptr;

// The bytes the system knows path by, valid until the thread's next call.
const char* Native(const std::u16string& path) {
  if (!native_bytes) native_bytes = new std::string;
  native_bytes->clear();
  AppendNameBytes(*native_bytes, path);
  return native_bytes->c_str();
}

// Each closes what it holds when it goes out of scope.
struct DirCloser {
  DIR* dir;
  ~DirCloser() { closedir(dir); }
};

struct FdCloser {
  int fd;
  ~FdCloser() { close(fd); }
};

// What a thread runs, handed to it at its start.
struct ThreadStart {
  void (*body)(void*);
  void* argument;
};

void* RunThreadStart(void* start) {
  const ThreadStart what = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  what.body(what.argument);
  delete native_bytes;
  native_bytes = nullptr;
  return nullptr;
}

// Whether an open failed for want of descriptors, the process's or the
// system's.
bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// The flags of a thread's stack mapping: anonymous memory (MAP_ANONYMOUS,
// or MAP_ANON on systems that predate that name), marked as a stack where
// the system has a flag for it. Without either name the C library makes
// the stacks itself.
#if defined(MAP_ANONYMOUS)
constexpr int kAnonymousMemory = MAP_ANONYMOUS;
#elif defined(MAP_ANON)
constexpr int kAnonymousMemory = MAP_ANON;
#else
constexpr int kAnonymousMemory = 0;
#endif
#if defined(MAP_STACK)
constexpr int kStackMemory = MAP_STACK;
#else
constexpr int kStackMemory = 0;
#endif

// The thread's pthread_t, kept as its bytes.
static_assert(sizeof(pthread_t) <= sizeof(ThreadHandle::id),
              "a pthread_t must fit in ThreadHandle::id");

void KeepThreadId(ThreadHandle& thread, const pthread_t& id) {
  std::memcpy(thread.id, &id, sizeof id);
}

pthread_t ThreadIdOf(const ThreadHandle& thread) {
  pthread_t id;
  std::memcpy(&id, thread.id, sizeof id);
  return id;
}

}  // namespace

namespace {

// What a listing whose folder could not be opened, with error, ends as.
ListingEnd ListingNotOpened(int error) {
  if (OutOfDescriptors(error)) return ListingEnd::kNoDescriptor;
  if (error == ENOMEM) throw std::bad_alloc();
  return ListingEnd::kFailed;
}

// Lists stream, its folder open, into names, and closes it.
ListingEnd ListStream(DIR* stream, NameBlock& names,
                      const std::function<bool(size_t bytes)>& may_go_on) {
  const DirCloser closer{stream};
  std::u16string name;  // each name's text in turn, in one room
  // readdir gives null both at the end and on an error, which only errno
  // tells apart: it is left as it was at the end.
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(stream);
    if (!entry) break;
    if (std::strcmp(entry->d_name, ".") == 0 ||
        std::strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    AssignTextOfNameBytes(name, entry->d_name);
    names.Add(name, ListedAsPlainFile(*entry));
    if (names.size() % 256 == 0 && !may_go_on(names.bytes())) {
      return ListingEnd::kCalledOff;
    }
  }
  return errno == 0 ? ListingEnd::kListed : ListingEnd::kFailed;
}

}  // namespace

ListingEnd ListDirectoryInto(
    const std::u16string& dir, NameBlock& names,
    const std::function<bool(size_t bytes)>& may_go_on) {
  names.Clear();
  DIR* const stream = opendir(Native(dir));
  if (!stream) return ListingNotOpened(errno);
  return ListStream(stream, names, may_go_on);
}

void* MapMemory(size_t size) {
#if defined(MAP_ANONYMOUS) || defined(MAP_ANON)
  void* const memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | kAnonymousMemory, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
#else
  // No anonymous mappings: the heap's memory, zeroed.
  return calloc(1, size);
#endif
}

void UnmapMemory(void* memory, size_t size) {
#if defined(MAP_ANONYMOUS) || defined(MAP_ANON)
  munmap(memory, size);
#else
  (void)size;
  free(memory);
#endif
}

bool FailuresMayBeShortages() { return false; }

bool EndWaitsForCalls() { return false; }

int DescriptorLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(1 << 30)) {
    return 1 << 30;
  }
  return static_cast<int>(limit.rlim_cur);
}

PathStatus StatusAfterFailure(const std::u16string& path, int error) {
  PathStatus result;
  if (error == ENAMETOOLONG) {
    result.unknown = true;
  } else if (error == EACCES) {
    // Refused: the folder may not be searched, or the entry itself refused
    // its lookup. Only the folder's own "." tells which: it is looked up
    // in the folder as any of its names is. The path's bytes are cut to
    // the folder's in place, which needs no more room than they had.
    Native(path);
    std::string& bytes = *native_bytes;
    const size_t slash = bytes.rfind('/');
    bytes.resize(slash == std::string::npos ? 0 : slash + 1);
    bytes += '.';
    struct stat status;
    result.unknown = stat(bytes.c_str(), &status) != 0 && errno == EACCES;
  }
  return result;
}

namespace {

bool HoldsAngleBracket(std::u16string_view text) {
  return text.find_first_of(u"<>") != std::u16string_view::npos;
}

bool HoldsColons(std::u16string_view text) {
  return text.find(u"::") != std::u16string_view::npos;
}

// What status tells of a path, angles when it holds '<' or '>'.
PathStatus StatusOf(const struct stat& status, bool angles) {
  PathStatus result;
  result.identity = {static_cast<uint64_t>(status.st_dev),
                     static_cast<uint64_t>(status.st_ino)};
  // A name holding '<' or '>' is of no kind that is counted, though a
  // directory of that name is still entered.
  if (angles) return result;
  if (S_ISREG(status.st_mode)) result.kind = PathKind::kFile;
  if (S_ISDIR(status.st_mode)) result.kind = PathKind::kDirectory;
  return result;
}

}  // namespace

PathStatus PathStatusOf(const std::u16string& path) {
  struct stat status;
  if (stat(Native(path), &status) != 0) return StatusAfterFailure(path, errno);
  return StatusOf(status, HoldsAngleBracket(path));
}

// Held folders. The system's limit on a path's bytes is kept here for the
// whole paths that a relative call never hands it: a path of as many bytes
// as PATH_MAX or more, its end included, is too long. A system without
// PATH_MAX holds no folder.
namespace {

#if defined(PATH_MAX)
constexpr size_t kPathLimit = PATH_MAX;
#else
constexpr size_t kPathLimit = 0;
#endif

// The bytes of path from unit start on, as Native gives them, and the
// bytes of the whole path they end when they are relative to folder.
const char* NativeFrom(const std::u16string& path, size_t start) {
  if (!native_bytes) native_bytes = new std::string;
  native_bytes->clear();
  AppendNameBytes(*native_bytes, std::u16string_view(path).substr(start));
  return native_bytes->c_str();
}

size_t WholeBytes(const HeldFolder& folder) {
  return folder.path_bytes + 1 + native_bytes->size();
}

}  // namespace

bool HoldFolder(const HeldFolder& from, const std::u16string& path,
                size_t from_length, HeldFolder& folder) {
  const bool relative = from.handle >= 0;
  const size_t start = relative ? from_length + 1 : 0;
  const std::u16string_view own = std::u16string_view(path).substr(start);
  int fd = -1;
  try {
    const char* const native = NativeFrom(path, start);
    const size_t bytes = relative ? WholeBytes(from) : native_bytes->size();
    if (bytes + 1 > kPathLimit) return false;
    fd = openat(relative ? static_cast<int>(from.handle) : AT_FDCWD, native,
                O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    folder = {fd, bytes, (relative && from.colons) || HoldsColons(own),
              (relative && from.angles) || HoldsAngleBracket(own)};
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void LetGoOfFolder(HeldFolder& folder) {
  if (folder.handle >= 0) close(static_cast<int>(folder.handle));
  folder = {};
}

ListingEnd ListHeldFolder(const HeldFolder& folder, const std::u16string&,
                          NameBlock& names,
                          const std::function<bool(size_t bytes)>& may_go_on) {
  names.Clear();
  // The listing reads from a descriptor of its own, which its end closes.
  const int fd = openat(static_cast<int>(folder.handle), ".",
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ListingNotOpened(errno);
  DIR* const stream = fdopendir(fd);
  if (!stream) {
    const int error = errno;
    close(fd);
    return ListingNotOpened(error);
  }
  return ListStream(stream, names, may_go_on);
}

PathStatus PathStatusInFolder(const HeldFolder& folder,
                              const std::u16string& path, size_t name_at) {
  const char* const name = NativeFrom(path, name_at);
  PathStatus result;
  struct stat status;
  if (WholeBytes(folder) + 1 > kPathLimit) {
    result.unknown = true;  // as ENAMETOOLONG
  } else if (fstatat(static_cast<int>(folder.handle), name, &status, 0) == 0) {
    result = StatusOf(
        status,
        folder.angles ||
            HoldsAngleBracket(std::u16string_view(path).substr(name_at)));
  } else if (errno == ENAMETOOLONG) {
    result.unknown = true;
  } else if (errno == EACCES) {
    // As StatusAfterFailure: the folder's own "." tells which refused.
    result.unknown =
        fstatat(static_cast<int>(folder.handle), ".", &status, 0) != 0 &&
        errno == EACCES;
  }
  return result;
}

size_t ReadFileAt(const OpenedFile& file, int64_t offset, char* buffer,
                  size_t size) {
  const int fd = static_cast<int>(file.handle);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, buffer + done, size - done,
                              static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail(kReadFailure);
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

namespace {

// What the path names may have changed since its kind was asked: the open
// neither waits (for a fifo's writer) nor takes a terminal as the
// process's own, and the open file must be a regular file. Reads of a
// regular file wait for the disk whatever O_NONBLOCK says.
constexpr int kFileOpen = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

int64_t LoadOpenedFile(int fd, char* buffer, size_t buffer_size,
                       const ChunkConsumer& consume);

}  // namespace

int64_t LoadFileBytes(const std::u16string& path, char* buffer,
                      size_t buffer_size, const ChunkConsumer& consume) {
  if (path.find(u"::") != std::u16string::npos) Fail(kReadFailure);
  return LoadOpenedFile(open(Native(path), kFileOpen), buffer, buffer_size,
                        consume);
}

int64_t LoadFileInFolder(const HeldFolder& folder, const std::u16string& path,
                         size_t name_at, char* buffer, size_t buffer_size,
                         const ChunkConsumer& consume) {
  const std::u16string_view name = std::u16string_view(path).substr(name_at);
  if (folder.colons || HoldsColons(name)) Fail(kReadFailure);
  const char* const native = NativeFrom(path, name_at);
  // A whole path past the limit is one that the system would not open.
  if (WholeBytes(folder) + 1 > kPathLimit) Fail(kReadFailure);
  return LoadOpenedFile(
      openat(static_cast<int>(folder.handle), native, kFileOpen), buffer,
      buffer_size, consume);
}

namespace {

// Reads the file that fd holds open, as LoadFileBytes does, and closes it;
// an fd below 0 is an open that failed, with errno.
int64_t LoadOpenedFile(int fd, char* buffer, size_t buffer_size,
                       const ChunkConsumer& consume) {
  if (fd < 0) {
    if (OutOfDescriptors(errno)) throw DescriptorShortage();
    if (errno == ENOMEM) throw std::bad_alloc();
    Fail(kReadFailure);
  }
  const FdCloser closer{fd};
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) Fail(kReadFailure);
  const OpenedFile opened{fd,
                          {static_cast<uint64_t>(status.st_dev),
                           static_cast<uint64_t>(status.st_ino)}};
  int64_t total = 0;
  bool size_checked = false;
  // To the end of the file, whatever size it had when it was opened.
  for (;;) {
    const ssize_t got = read(fd, buffer, buffer_size);
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail(kReadFailure);
    }
    if (got == 0) break;
    if (consume(std::string_view(buffer, static_cast<size_t>(got)), opened) ==
        AfterChunk::kRestRead) {
      break;
    }
    total += got;
    // A short read mostly means the end. When the size read so far is the
    // size the status gave at the open, the file ended there at this read:
    // that is its size after the read, and the read that would give nothing
    // and a second status query are saved. Otherwise the status is asked
    // again, once; a file that has grown, or one whose status shows no size
    // (as under /proc), is read on to its end.
    if (static_cast<size_t>(got) < buffer_size && !size_checked) {
      size_checked = true;
      if (status.st_size == total) return total;
      if (fstat(fd, &status) == 0 && status.st_size == total) return total;
    }
  }
  if (fstat(fd, &status) != 0) return -1;
  return static_cast<int64_t>(status.st_size);
}

}  // namespace

namespace {

// Starts start on a thread with a stack of stack_size and a guard page
// below it. 0, or the error of the system's refusal.
int StartThreadWithStack(ThreadStart* start, size_t stack_size,
                         ThreadHandle& thread) {
  // The stack is the thread's own mapping, with a guard page below it, so
  // that joining the thread gives its memory back to the system at once
  // (the C library keeps the stacks it makes itself for threads to come).
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t size = stack_size + page;
  void* stack = nullptr;
  if (kAnonymousMemory != 0) {
    stack = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | kAnonymousMemory | kStackMemory, -1, 0);
    if (stack == MAP_FAILED) return ENOMEM;
    mprotect(stack, page, PROT_NONE);
  }
  pthread_attr_t attributes;
  pthread_t id;
  int error = pthread_attr_init(&attributes);
  if (error == 0) {
    error = stack
                ? pthread_attr_setstack(
                      &attributes, static_cast<char*>(stack) + page, stack_size)
                : pthread_attr_setstacksize(&attributes, stack_size);
    if (error == 0) {
      error = pthread_create(&id, &attributes, RunThreadStart, start);
    }
    pthread_attr_destroy(&attributes);
  }
  if (error != 0) {
    if (stack) munmap(stack, size);
    return error;
  }
  KeepThreadId(thread, id);
  thread.stack = stack;
  thread.stack_size = stack ? size : 0;
  return 0;
}

}  // namespace

bool StartThread(void (*body)(void*), void* argument, ThreadHandle& thread) {
  ThreadStart* const start = new (std::nothrow) ThreadStart{body, argument};
  if (!start) return false;
  // The C library's thread-local storage comes out of the stack given, on
  // top of the thread's own; EINVAL says the stack is too small for what
  // the system keeps on it all the same.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t storage = (StaticThreadStorageBytes() + page - 1) / page * page;
  for (size_t stack = kThreadStackSize + storage; stack != 0;
       stack = LargerThreadStack(stack)) {
    const int error = StartThreadWithStack(start, stack, thread);
    if (error == 0) return true;
    if (error != EINVAL) break;
  }
  delete start;
  return false;
}

void JoinThread(ThreadHandle& thread) {
  pthread_join(ThreadIdOf(thread), nullptr);
  if (thread.stack) munmap(thread.stack, thread.stack_size);
  thread = {};
}

void ChangeDirectory(const std::u16string& dir) {
  // On failure the report counts the trees of the directory it was
  // started in.
  if (chdir(Native(dir)) != 0) return;
}
