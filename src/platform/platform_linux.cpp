// What only Linux has: where the process's executable is, on how many
// processors it may run, a descriptor table per thread, the allocator's
// pools, listings that tell each entry's kind, and the thread-local storage
// that a thread's stack holds.
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <sched.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/posix_system.h"
#include "platform/start_path.h"
#include "platform/text_codec.h"

namespace {

std::string NameBytesOf(const std::u16string& path) {
  std::string bytes;
  AppendNameBytes(bytes, path);
  return bytes;
}

}  // namespace

bool ListedAsPlainFile(const dirent& entry) { return entry.d_type == DT_REG; }

size_t StaticThreadStorageBytes() {
  // The C library places the thread-local blocks of the modules loaded at
  // start on the thread's stack: those of every module loaded now, each
  // rounded up to its alignment. A runtime with a lot of its own (a
  // sanitizer's) needs most of a megabyte there.
  size_t bytes = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* module, size_t, void* sum) {
        for (int k = 0; k < module->dlpi_phnum; ++k) {
          const ElfW(Phdr)& header = module->dlpi_phdr[k];
          if (header.p_type != PT_TLS) continue;
          const size_t align = header.p_align > 0 ? header.p_align : 1;
          *static_cast<size_t*>(sum) +=
              (header.p_memsz + align - 1) / align * align;
        }
        return 0;
      },
      &bytes);
  return bytes;
}

void KeepStartPath(const char*) {
  // The system tells the path itself, and the path the program was started
  // by too (AT_EXECFN).
}

std::u16string ExecutablePath() {
  // The executable itself, links resolved. It cannot be read when /proc is
  // not mounted or when the path is longer than the system's limit.
  std::string path(256, '\0');
  for (;;) {
    const ssize_t got = readlink("/proc/self/exe", path.data(), path.size());
    if (got < 0) break;
    if (static_cast<size_t>(got) < path.size()) {
      path.resize(static_cast<size_t>(got));
      return TextOfNameBytes(path);
    }
    path.resize(path.size() * 2);  // the path may have been cut: try longer
  }
  // Then the path the program was started by, as the system was given it
  // (a bare name too is relative to the start folder: the system looks no
  // name up), with its links followed, as /proc would have them.
  const auto* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  return ExecutableOfStartPath(started, /*searched=*/false);
}

int ProcessorCount() {
  // The processors of the affinity mask, so that a run confined to one
  // processor (taskset) is a run on one thread.
  for (size_t count = 1024; count <= (1 << 20); count *= 2) {
    cpu_set_t* set = CPU_ALLOC(count);
    if (!set) break;
    const size_t size = CPU_ALLOC_SIZE(count);
    const int got = sched_getaffinity(0, size, set);
    const int processors = got == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (got == 0) return processors > 0 ? processors : 1;
    if (errno != EINVAL) break;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

void ShareAllocatorPools() {
  // A few pools that the threads share. With one per thread, each worker's
  // pool keeps the peak of what it ever listed, and memory grows with the
  // processors; with fewer, the threads wait for each other's allocations.
  // Measured with 15 workers: 15 folders of 12,000 files took 16 MiB with a
  // pool per thread, 12.5 MiB with 4 and 11.5 MiB with 2; 100,000 small
  // files took 94 ms with 4 and 108 ms with 2.
  //
  // Under a limit on the address space there is one pool: a pool of the
  // workers' takes 64 MiB of address space, which it never gives back, so
  // that after the workers are stopped for want of memory the report's
  // thread could not have what the one-thread walk has. Measured on one
  // folder of 1,000,000 names, at 1 MiB above what one thread needs: 2 of
  // 8 runs on all processors ended out of memory with 4 pools, none with 1.
  rlimit limit;
  const bool limited =
      getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
  mallopt(M_ARENA_MAX, limited ? 1 : 4);
}

namespace {

// Whether this thread has a table of descriptors of its own: a plain flag,
// since a thread-local object with a destructor could not be registered
// when memory runs out.
thread_local bool own_descriptor_table = false;

}  // namespace

// ThreadSanitizer keeps one record per descriptor number for the whole
// process: the same number in two tables, two files, looks to it like one
// descriptor used by two threads at once, a race that is none.
#if defined(__SANITIZE_THREAD__)
constexpr bool kTablesOfTheirOwn = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kTablesOfTheirOwn = false;
#else
constexpr bool kTablesOfTheirOwn = true;
#endif
#else
constexpr bool kTablesOfTheirOwn = true;
#endif

void OwnDescriptorTable() {
  // A table of its own takes the thread off the lock that every open and
  // close of the process's one table takes (measured: 16% of the samples of
  // 15 threads opening small files spun there).
  if (kTablesOfTheirOwn && unshare(CLONE_FILES) == 0) {
    own_descriptor_table = true;
  }
}

bool OpenSameFile(const std::u16string& path, const OpenedFile& file,
                  OpenedFile& mine) {
  if (!own_descriptor_table) {
    mine = file;
    return true;
  }
  const int fd = open(NameBytesOf(path).c_str(),
                      O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat status;
  if (fstat(fd, &status) != 0 ||
      DirIdentity{static_cast<uint64_t>(status.st_dev),
                  static_cast<uint64_t>(status.st_ino)} != file.identity) {
    close(fd);
    return false;
  }
  mine = {fd, file.identity};
  return true;
}

void CloseSameFile(const OpenedFile& mine, const OpenedFile& file) {
  if (mine.handle != file.handle) close(static_cast<int>(mine.handle));
}
