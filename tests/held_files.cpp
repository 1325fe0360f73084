/*
 * Serves a small FUSE file system from within the test process, so that reads of its files can be
 * made slow, failing or held back at will. Mount opens the device, mounts it and starts one
 * thread; that thread runs Serve, which takes requests from the kernel and passes them to Answer.
 * Reads that must wait go into a list owned by that thread, and AnswerDue or Interrupt takes them
 * out again. The destructor stops the thread before it unmounts. Off Linux, mounting reports
 * failure with a reason.
 */
#include "held_files.h"

#if defined(__linux__)

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Node numbers as the kernel hands them back in each request. The root's is fixed at 1 by the
// protocol, and 0 stays free to mean no such file in Look.
constexpr uint64_t kRoot = FUSE_ROOT_ID, kSlow = 2, kBad = 3, kHeld = 4;
// Without the zero that ends the literal, which is no part of the file.
constexpr size_t kTextSize = sizeof HeldFiles::kSlowText - 1;

using Clock = HeldFiles::Clock;
using Pending = HeldFiles::Pending;

// Sends header and body in a single write, since the device takes one whole reply per write.
// Callers pass error as a positive errno value, or 0; the protocol wants it negated. unique ties
// the reply to its request.
void Reply(int device, uint64_t unique, int error, const void* body,
           size_t size) {
  fuse_out_header header{};
  header.len = static_cast<uint32_t>(sizeof header + size);
  header.error = -error;
  header.unique = unique;
  std::vector<char> bytes(sizeof header + size);
  std::memcpy(bytes.data(), &header, sizeof header);
  if (size > 0) std::memcpy(bytes.data() + sizeof header, body, size);
  // A reply to a request whose reader has gone is refused: nothing to do.
  if (write(device, bytes.data(), bytes.size()) < 0) {
  }
}

void FillAttr(uint64_t node, fuse_attr& attr) {
  attr = {};
  attr.ino = node;
  attr.nlink = node == kRoot ? 2 : 1;
  attr.mode = node == kRoot ? S_IFDIR | 0755 : S_IFREG | 0644;
  attr.size = node == kRoot ? 0 : kTextSize;
  attr.blksize = 4096;
}

// The bytes of a read of size at offset of a file that holds the text.
void ReplyText(int device, uint64_t unique, uint64_t offset, uint32_t size) {
  // An offset past the end is brought back to the end, so the subtraction below cannot wrap. With
  // 3 bytes left and a size of 4096, count is 3.
  const size_t from = offset < kTextSize ? offset : kTextSize;
  const size_t count = std::min<size_t>(size, kTextSize - from);
  Reply(device, unique, 0, HeldFiles::kSlowText + from, count);
}

}  // namespace

// On failure why is set, no thread runs and device_ is negative, which tells the destructor that
// there is nothing to undo.
bool HeldFiles::Mount(const fs::path& dir, std::string& why) {
  device_ = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device_ < 0) {
    why = std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
    return false;
  }
  // The kernel finds the connection by the descriptor's number, so the device must be open before
  // the mount. rootmode is octal: 40000 marks a directory.
  const std::string options =
      "fd=" + std::to_string(device_) +
      ",rootmode=40000,user_id=" + std::to_string(getuid()) +
      ",group_id=" + std::to_string(getgid());
  if (mount("linecount-held", dir.c_str(), "fuse.linecount-held",
            MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why = std::string("a FUSE file system cannot be mounted: ") +
          std::strerror(errno);
    close(device_);
    device_ = -1;
    return false;
  }
  dir_ = dir;
  server_ = std::thread([this] { Serve(); });
  return true;
}

// The thread is joined first, so that it cannot use the descriptor once closed. Reads still
// pending then get no answer from it. The detaching unmount works even while a file is still in
// use.
HeldFiles::~HeldFiles() {
  if (device_ < 0) return;
  ending_.store(true);
  server_.join();
  umount2(dir_.c_str(), MNT_DETACH);
  close(device_);
}

void HeldFiles::Serve() {
  std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1 << 20));
  std::vector<Pending> pending;
  while (!ending_.load()) {
    AnswerDue(pending);
    pollfd wait{device_, POLLIN, 0};
    // The 10 ms limit lets the loop see due reads and the end flag when no request comes.
    if (poll(&wait, 1, 10) <= 0) continue;
    const ssize_t got = read(device_, buffer.data(), buffer.size());
    if (got < 0 && errno == ENODEV) return;  // unmounted
    if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) continue;
    fuse_in_header in;
    std::memcpy(&in, buffer.data(), sizeof in);
    Answer(in, buffer.data() + sizeof in, pending);
  }
}

void HeldFiles::AnswerDue(std::vector<Pending>& pending) {
  const Clock::time_point now = Clock::now();
  // Looked up before anything is erased: one held read in the list releases every slow read in
  // this pass, whatever its due time and wherever it stands.
  bool held_in_flight = false;
  for (const Pending& read : pending) held_in_flight |= read.held;
  for (size_t k = 0; k < pending.size();) {
    const bool slow_due = !pending[k].held && held_in_flight;
    if (pending[k].due > now && !slow_due) {
      ++k;
      continue;
    }
    ReplyText(device_, pending[k].unique, pending[k].offset, kTextSize);
    // The next read moves into place k, so k stays.
    pending.erase(pending.begin() + static_cast<long>(k));
  }
}

void HeldFiles::Answer(const fuse_in_header& in, const char* body,
                       std::vector<Pending>& pending) {
  switch (in.opcode) {
    case FUSE_INIT: {
      // The oldest reply that every kernel since 7.23 takes, with no
      // feature asked for.
      fuse_init_out out{};
      out.major = FUSE_KERNEL_VERSION;
      out.minor = 23;
      out.max_write = 4096;
      Reply(device_, in.unique, 0, &out, FUSE_COMPAT_22_INIT_OUT_SIZE);
      break;
    }
    case FUSE_LOOKUP:
      Look(in, body);
      break;
    case FUSE_GETATTR: {
      fuse_attr_out out{};
      FillAttr(in.nodeid, out.attr);
      Reply(device_, in.unique, 0, &out, sizeof out);
      break;
    }
    case FUSE_OPEN: {
      fuse_open_out out{};
      out.fh = in.nodeid;
      out.open_flags = FOPEN_DIRECT_IO;  // every read comes here
      Reply(device_, in.unique, 0, &out, sizeof out);
      break;
    }
    case FUSE_READ:
      Read(in, body, pending);
      break;
    case FUSE_INTERRUPT:
      Interrupt(body, pending);
      break;
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
      break;  // no reply
    case FUSE_RELEASE:
    case FUSE_FLUSH:
      Reply(device_, in.unique, 0, nullptr, 0);
      break;
    default:
      Reply(device_, in.unique, ENOSYS, nullptr, 0);
      break;
  }
}

void HeldFiles::Look(const fuse_in_header& in, const char* name) {
  const std::string looked(name);
  const uint64_t node = looked == "slow"   ? kSlow
                        : looked == "bad"  ? kBad
                        : looked == "held" ? kHeld
                                           : 0;
  // Names exist only directly below the root.
  if (in.nodeid != kRoot || node == 0) {
    Reply(device_, in.unique, ENOENT, nullptr, 0);
    return;
  }
  // The validity times stay zero, so the kernel does not keep the name or attributes without
  // asking again.
  fuse_entry_out out{};
  out.nodeid = node;
  out.generation = 1;
  FillAttr(node, out.attr);
  Reply(device_, in.unique, 0, &out, sizeof out);
}

void HeldFiles::Read(const fuse_in_header& in, const char* body,
                     std::vector<Pending>& pending) {
  fuse_read_in read_in;
  std::memcpy(&read_in, body, sizeof read_in);
  // The order matters: the bad file fails at every offset, while a held file's read at the end is
  // answered at once and not counted as held.
  if (in.nodeid == kBad) {
    Reply(device_, in.unique, EIO, nullptr, 0);
  } else if (read_in.offset >= kTextSize) {
    Reply(device_, in.unique, 0, nullptr, 0);  // the end of the file
  } else if (in.nodeid == kHeld) {
    held_reads_.fetch_add(1);
    pending.push_back({in.unique,
                       Clock::now() + std::chrono::seconds(kHeldSeconds), true,
                       read_in.offset});
  } else {
    pending.push_back(
        {in.unique, Clock::now() + std::chrono::milliseconds(kSlowMilliseconds),
         false, read_in.offset});
  }
}

void HeldFiles::Interrupt(const char* body, std::vector<Pending>& pending) {
  // A reader interrupted, as by its process's end: its read is answered at
  // once, as a file system that takes interrupts does.
  fuse_interrupt_in interrupt;
  std::memcpy(&interrupt, body, sizeof interrupt);
  // The request to find is the one named in the body, not the interrupt's own. If it has been
  // answered already, nothing matches and nothing is sent.
  for (size_t k = 0; k < pending.size(); ++k) {
    if (pending[k].unique != interrupt.unique) continue;
    if (pending[k].held) interrupted_.fetch_add(1);
    Reply(device_, pending[k].unique, EINTR, nullptr, 0);
    pending.erase(pending.begin() + static_cast<long>(k));
    return;
  }
}

#else

HeldFiles::~HeldFiles() {}

bool HeldFiles::Mount(const fs::path&, std::string& why) {
  why = "FUSE is Linux's.";
  return false;
}

// Needed only for linking: Mount starts no thread here.
void HeldFiles::Serve() {}

#endif
