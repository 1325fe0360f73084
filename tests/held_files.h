// A file system of the test's own, served from a thread of the test's
// process through the kernel's FUSE device, for the files whose reads no
// folder of a disk can give: one whose read is answered only while another
// reader is in a read of the third, one whose read fails, and the third,
// whose read is not answered at all while its reader lives.
// Linux alone, as root (the mount needs it); elsewhere Mount says no.
#ifndef LINECOUNT_TESTS_HELD_FILES_H_
#define LINECOUNT_TESTS_HELD_FILES_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

class HeldFiles {
 public:
  // What "slow" holds, 3 lines that end in CR LF.
  static constexpr const char kSlowText[] = "ab\r\ncd\r\nef\r\n";
  // A read of "slow" is answered once a read of "held" is in flight, or
  // after this long at most.
  static constexpr int kSlowMilliseconds = 3000;
  // How long a read of "held" waits for its answer at most: a reader that
  // is still there then is given the file's bytes ("held" holds what
  // "slow" holds).
  static constexpr int kHeldSeconds = 10;

  HeldFiles() = default;
  HeldFiles(const HeldFiles&) = delete;
  HeldFiles& operator=(const HeldFiles&) = delete;
  // Unmounts the folder, and ends the thread that serves it.
  ~HeldFiles();

  // Mounts the file system on dir, an empty folder, with its three files
  // "slow", "bad" (each read fails with EIO) and "held"; false, with why
  // set, when the system lets no such file system be mounted here.
  bool Mount(const fs::path& dir, std::string& why);

  // Reads of "held" that came, and those of them answered because their
  // reader was interrupted (as when its process ends), not at the deadline.
  int held_reads() const { return held_reads_.load(); }
  int held_reads_interrupted() const { return interrupted_.load(); }

  using Clock = std::chrono::steady_clock;
  // A read that is answered later: at due, or once its reader is
  // interrupted; a read of "slow" also once a read of "held" is in flight.
  struct Pending {
    uint64_t unique;
    Clock::time_point due;
    bool held;
    uint64_t offset;
  };

 private:
  // Answers requests until the folder is unmounted.
  void Serve();
#if defined(__linux__)
  void AnswerDue(std::vector<Pending>& pending);
  void Answer(const struct fuse_in_header& in, const char* body,
              std::vector<Pending>& pending);
  void Look(const struct fuse_in_header& in, const char* name);
  void Read(const struct fuse_in_header& in, const char* body,
            std::vector<Pending>& pending);
  void Interrupt(const char* body, std::vector<Pending>& pending);
#endif

  fs::path dir_;
  int device_ = -1;
  std::atomic<bool> ending_{false};
  std::atomic<int> held_reads_{0};
  std::atomic<int> interrupted_{0};
  std::thread server_;
};

#endif  // LINECOUNT_TESTS_HELD_FILES_H_
