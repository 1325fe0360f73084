// The file system and the process on POSIX systems. Names are bytes here;
// they reach the rest of the program as texts from TextOfNameBytes and go
// back to the system as exactly the bytes they came from.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "platform/platform.h"
#include "platform/text_codec.h"

namespace {

// The bytes the system knows path by, in one buffer per thread that every
// call reuses, so that the queries made for each file allocate nothing:
// valid until the thread's next call.
const char* Native(const std::u16string& path) {
  thread_local std::string bytes;
  bytes.clear();
  AppendNameBytes(bytes, path);
  return bytes.c_str();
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

// Whether an open failed for want of descriptors, the process's or the
// system's.
bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

}  // namespace

ListingEnd ListDirectoryInto(const std::u16string& dir,
                             std::vector<std::u16string>& names,
                             std::vector<char>& plain_files,
                             const std::function<bool(size_t bytes)>& may_go_on) {
  names.clear();
  plain_files.clear();
  DIR* const stream = opendir(Native(dir));
  if (!stream) {
    if (OutOfDescriptors(errno)) return ListingEnd::kNoDescriptor;
    if (errno == ENOMEM) throw std::bad_alloc();
    return ListingEnd::kListed;
  }
  const DirCloser closer{stream};
  // readdir gives null both at the end and on an error: either way the
  // names read until then are the listing.
  while (const dirent* entry = readdir(stream)) {
    if (std::strcmp(entry->d_name, ".") == 0 ||
        std::strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    names.push_back(TextOfNameBytes(entry->d_name));
    plain_files.push_back(entry->d_type == DT_REG);
    if (names.size() % 256 == 0 && !may_go_on(BytesOfNames(names))) {
      return ListingEnd::kCutShort;
    }
  }
  return ListingEnd::kListed;
}

int DescriptorLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(1 << 30)) {
    return 1 << 30;
  }
  return static_cast<int>(limit.rlim_cur);
}

PathStatus PathStatusOf(const std::u16string& path) {
  struct stat status;
  if (stat(Native(path), &status) != 0) return {};
  PathStatus result;
  result.identity = {static_cast<uint64_t>(status.st_dev),
                     static_cast<uint64_t>(status.st_ino)};
  // A name holding '<' or '>' is of no kind that is counted, though a
  // directory of that name is still entered.
  if (path.find_first_of(u"<>") != std::u16string::npos) return result;
  if (S_ISREG(status.st_mode)) result.kind = PathKind::kFile;
  if (S_ISDIR(status.st_mode)) result.kind = PathKind::kDirectory;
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

int64_t LoadFileBytes(const std::u16string& path, char* buffer,
                      const ChunkConsumer& consume) {
  if (path.find(u"::") != std::u16string::npos) Fail(kReadFailure);
  // What the path names may have changed since its kind was asked: the open
  // neither waits (for a fifo's writer) nor takes a terminal as the
  // process's own, and the open file must be a regular file. Reads of a
  // regular file wait for the disk whatever O_NONBLOCK says.
  const int fd =
      open(Native(path), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (OutOfDescriptors(errno)) throw DescriptorShortage();
    if (errno == ENOMEM) throw std::bad_alloc();
    Fail(kReadFailure);
  }
  const FdCloser closer{fd};
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) Fail(kReadFailure);
  int64_t total = 0;
  bool size_checked = false;
  // To the end of the file, whatever size it had when it was opened.
  for (;;) {
    const ssize_t got = read(fd, buffer, kReadChunkSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail(kReadFailure);
    }
    if (got == 0) break;
    if (consume(std::string_view(buffer, static_cast<size_t>(got)),
                OpenedFile{fd}) == AfterChunk::kRestRead) {
      break;
    }
    total += got;
    // A short read mostly means the end. When the size read so far is the
    // size the status gave at the open, the file ended there at this read:
    // that is its size after the read, and the read that would give nothing
    // and a second status query are saved. Otherwise the status is asked
    // again, once; a file that has grown, or one whose status shows no size
    // (as under /proc), is read on to its end.
    if (static_cast<size_t>(got) < kReadChunkSize && !size_checked) {
      size_checked = true;
      if (status.st_size == total) return total;
      if (fstat(fd, &status) == 0 && status.st_size == total) return total;
    }
  }
  if (fstat(fd, &status) != 0) return -1;
  return static_cast<int64_t>(status.st_size);
}

void ChangeDirectory(const std::u16string& dir) {
  // On failure the report counts the trees of the directory it was
  // started in.
  if (chdir(Native(dir)) != 0) return;
}
