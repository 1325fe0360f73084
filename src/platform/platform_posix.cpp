// The file system and the process on POSIX systems. Names are bytes here;
// they reach the rest of the program as texts from TextOfNameBytes and go
// back to the system as exactly the bytes they came from.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/platform.h"
#include "platform/text_codec.h"

namespace {

// The bytes the system knows path by, in one buffer that every call reuses,
// so that the queries made for each file allocate nothing: valid until the
// next call.
const char* Native(const std::u16string& path) {
  static std::string bytes;
  bytes.clear();
  AppendNameBytes(bytes, path);
  return bytes.c_str();
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Closes a file descriptor when it goes out of scope.
struct FdCloser {
  int fd;
  ~FdCloser() { close(fd); }
};

// Reads of this size keep the number of system calls per byte low while the
// chunk still fits in the processor's cache for counting; one buffer serves
// every file of the run.
constexpr size_t kChunkSize = 256 * 1024;
alignas(64) char chunk_buffer[kChunkSize];

}  // namespace

std::vector<std::u16string> ListDirectory(const std::u16string& dir) {
  std::vector<std::u16string> names;
  std::unique_ptr<DIR, DirCloser> stream(opendir(Native(dir)));
  if (!stream) return names;
  // readdir gives null both at the end and on an error: either way the
  // names read until then are the listing.
  while (const dirent* entry = readdir(stream.get())) {
    if (std::strcmp(entry->d_name, ".") == 0 ||
        std::strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    names.push_back(TextOfNameBytes(entry->d_name));
  }
  return names;
}

int KindOfPath(const std::u16string& path) {
  if (path.find_first_of(u"<>") != std::u16string::npos) return kOtherKind;
  struct stat status;
  if (stat(Native(path), &status) != 0) return kOtherKind;
  if (S_ISREG(status.st_mode)) return kFileKind;
  if (S_ISDIR(status.st_mode)) return kDirectoryKind;
  return kOtherKind;
}

DirIdentity IdentityOf(const std::u16string& path) {
  struct stat status;
  if (stat(Native(path), &status) != 0) return {};
  return {static_cast<uint64_t>(status.st_dev),
          static_cast<uint64_t>(status.st_ino)};
}

int64_t LoadFileBytes(const std::u16string& path,
                      const std::function<void(std::string_view)>& consume) {
  if (path.find(u"::") != std::u16string::npos) Fail(kReadFailure);
  // What the path names may have changed since its kind was asked: the open
  // neither waits (for a fifo's writer) nor takes a terminal as the
  // process's own, and the open file must be a regular file. Reads of a
  // regular file wait for the disk whatever O_NONBLOCK says.
  const int fd =
      open(Native(path), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) Fail(kReadFailure);
  const FdCloser closer{fd};
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) Fail(kReadFailure);
  int64_t total = 0;
  bool size_checked = false;
  // To the end of the file, whatever size it had when it was opened.
  for (;;) {
    const ssize_t got = read(fd, chunk_buffer, kChunkSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail(kReadFailure);
    }
    if (got == 0) break;
    consume(std::string_view(chunk_buffer, static_cast<size_t>(got)));
    total += got;
    // A short read mostly means the end: when the status, taken once, gives
    // the size read so far, the read that would give nothing is saved. A
    // file that has grown, or one whose status shows no size (as under
    // /proc), is read on to its end.
    if (static_cast<size_t>(got) < kChunkSize && !size_checked) {
      size_checked = true;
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
