// Threads that the system refuses to start, on demand: the test binary is
// linked with the linker's --wrap for pthread_create (CMakeLists.txt), so
// that a refusal comes where StartThread asks the system for a thread, under
// its retry of a stack refused as too small.
#ifndef LINECOUNT_TESTS_THREAD_FAULTS_H_
#define LINECOUNT_TESTS_THREAD_FAULTS_H_

#include <cstddef>
#include <vector>

// While it lives, the threads asked for with a stack size of their own, as
// StartThread asks for each, are refused: the first too_small of them as
// too small (EINVAL), and of the others every one past the first allowed
// (EAGAIN, as at a limit on tasks). Threads asked for without a stack size
// (std::thread's) start as they would. The test's thread only.
class RefusedThreads {
 public:
  RefusedThreads(int too_small, int allowed);
  ~RefusedThreads();
  RefusedThreads(const RefusedThreads&) = delete;
  RefusedThreads& operator=(const RefusedThreads&) = delete;

  // The stack sizes asked for so far, refused or not, in the order asked.
  std::vector<size_t> Asked() const;
};

inline constexpr int kAllThreads = 1 << 30;

#endif  // LINECOUNT_TESTS_THREAD_FAULTS_H_
