#include "walk_seam.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "allocation_faults.h"
#include "count/dir_counter.h"
#include "platform/status_failure.h"
#include "report/file_line.h"

namespace {

// The plans put in force, never freed, not even at the process's exit: a
// walk that a failure left running may still read the one it started
// under. The test's thread writes them, only while no walk starts.
std::deque<SeamPlan>& plans = *new std::deque<SeamPlan>(1);
std::atomic<const SeamPlan*> plan{&plans.front()};

const SeamPlan& Plan() { return *plan.load(std::memory_order_acquire); }

// The counts, one atomic each: every thread of a walk adds to them.
SeamCountsOf<std::atomic<int64_t>> counts;

// The state that the holds at points wait on.
struct Holds {
  std::atomic<int64_t> listings_passed;
  std::atomic<int64_t> awaits_stored;
  std::atomic<int64_t> splits_ended;
  // Listings begun by workers (reserves too), and how many when they were
  // last at rest (report_waits_for_the_budget_wake).
  std::atomic<int64_t> worker_listings_begun;
  std::atomic<int64_t> listings_begun_at_rest;
  std::atomic<int64_t> worker_descriptors;  // held now by workers
  // The report was refused while workers held descriptors, under a plan
  // that holds its opens for them: those workers keep theirs.
  std::atomic<bool> report_short;
  std::atomic<bool> report_in_hold;  // waits for the workers' descriptors
  // report_first_wait_after_worker_files: the report has come to its first
  // wait, is held there, and the most files that one worker has read.
  std::atomic<bool> report_at_first_wait;
  std::atomic<bool> report_held_at_first_wait;
  std::atomic<int64_t> most_files_of_a_worker;
  // Workers that have left the pool (parked), for the holds that wait for
  // them.
  std::atomic<int64_t> workers_left;
  std::atomic<bool> report_first_step_done;
  // worker_lists_while_the_report_does: the report has begun its listing,
  // and a worker's listing has asked whether it may go on.
  std::atomic<bool> report_began_listing;
  std::atomic<bool> worker_asked;
  // held_read: the held reads may go on.
  std::atomic<bool> held_released;
};
Holds holds;

// The state of the environment's faults: which have come, once each.
struct FaultsMet {
  std::atomic<bool> descriptor_fault_done[4];
  std::atomic<bool> listing_fault_done;
  std::atomic<bool> call_fault_done[2];
  std::atomic<int64_t> call_faults_met;
  std::atomic<int64_t> gone_opens;
  // A swap_in of a lookup that fails has come: "swapped.c" is of the
  // status of that failure from now on.
  std::atomic<bool> lookup_fails;
};
FaultsMet faults;

// Calls each(mine, theirs) for every counter of a and b, element by
// element: the one list of SeamCountsOf's fields, by their order.
template <typename A, typename B, typename Each>
void EachCounter(A& a, B& b, const Each& each) {
  auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14] = a;
  auto& [b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14] = b;
  const auto both = [&](auto& x, auto& y) {
    if constexpr (std::is_array_v<std::remove_reference_t<decltype(x)>>) {
      for (size_t k = 0; k < std::size(x); ++k) each(x[k], y[k]);
    } else {
      each(x, y);
    }
  };
  both(a0, b0), both(a1, b1), both(a2, b2), both(a3, b3), both(a4, b4);
  both(a5, b5), both(a6, b6), both(a7, b7), both(a8, b8), both(a9, b9);
  both(a10, b10), both(a11, b11), both(a12, b12), both(a13, b13);
  both(a14, b14);
}

// The walk that runs now, as the seam sees it, for the watchdog, and its
// progress. Set by the report's thread at the walk's start and stop; read
// by the watchdog.
std::atomic<const WalkProbe*> running{nullptr};
std::atomic<int64_t> progress{0};
std::atomic<bool> stopping{false};

// The seam's clock: it moves only as reads that the plan makes slow go.
std::atomic<int64_t> clock_now{1'000'000'000'000};

// Who this thread is in its walk, and how many listings and opens it has
// made there; plain values, set as it starts.
thread_local SeamThread me;
thread_local int my_listings = 0;
thread_local int my_opens = 0;
thread_local int my_calls[2] = {};  // toward each of call_faults
thread_local int my_files = 0;
thread_local bool helping = false;
thread_local bool helper_read_a_chunk = false;
thread_local int64_t splits_ended_when_it_opened = 0;
thread_local bool reads_held_file = false;  // its last load was "held.c"

int RoleIndex() { return static_cast<int>(me.role); }

// Whether the report has stored what it awaits: it waits for a task, or is
// about to.
bool ReportAwaits() {
  const WalkProbe* walk = running.load();
  return holds.report_in_hold.load() ||
         holds.report_held_at_first_wait.load() ||
         (walk && walk->ReportAwaits());
}
bool OnWorker() { return me.role != WalkRole::kReport; }

// Prints what walk holds and waits for, and the seam's counts, to standard
// error, after the test's name and why.
void PrintWalkState(const WalkProbe& walk, const std::string& why);

// Waits until done() holds, or the walk is being stopped.
void HoldUntil(const std::function<bool()>& done) {
  while (!done() && !stopping.load()) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

// Holds this worker, where the plan holds its read of "held.c" (held_read),
// until the test lets it go: not when the walk stops.
void HoldRead() {
  counts.held_reads.fetch_add(1);
  while (!holds.held_released.load()) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// The fault this thread meets at its listing or open just counted, if any.
bool DescriptorFaultNow(bool listing) {
  for (int k = 0; k < 4; ++k) {
    const DescriptorFault& fault = Plan().fault.descriptor_faults[k];
    if (!fault.thread.Is(me)) continue;
    if ((listing && fault.nth_list == my_listings) ||
        (!listing && fault.nth_open == my_opens)) {
      return !faults.descriptor_fault_done[k].exchange(true);
    }
  }
  return false;
}

// The code with which this thread's call of kind on path fails now, if
// any (SeamPlan::call_faults); 0 for none.
int CallFaultNow(SeamCall call, const std::u16string& path) {
  for (int k = 0; k < 2; ++k) {
    const CallFault& fault = Plan().fault.call_faults[k];
    if (fault.nth == 0 || fault.call != call || !fault.thread.Is(me)) continue;
    if (fault.on) {
      const std::string_view on = fault.on;
      if (path.size() < on.size() ||
          !std::equal(on.begin(), on.end(), path.end() - on.size())) {
        continue;
      }
    }
    if (++my_calls[k] != fault.nth ||
        faults.call_fault_done[k].exchange(true)) {
      continue;
    }
    faults.call_faults_met.fetch_add(1);
    return fault.error;
  }
  return 0;
}

// Fails a file's open or read with error, as the platform does.
[[noreturn]] void FailLoadWith(int error) {
  if (error == EMFILE || error == ENFILE) throw DescriptorShortage();
  if (error == ENOMEM) throw std::bad_alloc();
  Fail(kReadFailure);
}

bool WorkersAtRest(const WalkProbe& walk);

// For report_opens_wait_for_a_workers_descriptor, until the report is first
// refused: holds the report until a worker holds a descriptor, or the
// workers rest.
void ReportAwaitsAWorkersDescriptor() {
  const WalkProbe* walk = running.load();
  if (!walk || counts.refused_descriptors[kReport].load() > 0) return;
  HoldUntil([walk] {
    return holds.worker_descriptors.load() > 0 || WorkersAtRest(*walk);
  });
}

// For worker_files_held_until_the_refused_leave: holds a worker, its file
// open, until a worker has been refused a descriptor and as many workers
// have left the pool (their threads have ended) as have been refused, or
// more have been refused than there are workers. The walk's own snapshot
// is the report's to take: a worker's look at what the report awaits may
// meet a task the report has freed.
void HoldUntilTheRefusedLeave() {
  HoldUntil([] {
    const int64_t refused = counts.refused_descriptors[kWorker].load() +
                            counts.refused_descriptors[kReserve].load();
    return refused > 0 && (holds.workers_left.load() >= refused ||
                           refused > counts.started[kWorker].load() +
                                         counts.started[kReserve].load());
  });
}

// A descriptor taken for a listing or an open, or refused (held false).
struct Descriptor {
  bool held = false;
  bool by_worker = false;
  ~Descriptor() {
    if (!held || !by_worker) return;
    // A worker that held one while the report was refused keeps it until
    // the report waits for the workers' descriptors or opens again.
    HoldUntil([] { return !holds.report_short.load(); });
    holds.worker_descriptors.fetch_sub(1);
  }
};

bool TakeDescriptor(Descriptor& descriptor, bool listing) {
  const SeamPlan& p = Plan();
  bool refused = DescriptorFaultNow(listing);
  if (OnWorker()) {
    const int64_t held = holds.worker_descriptors.fetch_add(1);
    descriptor.by_worker = true;
    descriptor.held = true;
    if (!refused && held >= p.fault.worker_descriptors) refused = true;
    if (refused) {
      descriptor.held = false;
      holds.worker_descriptors.fetch_sub(1);
    }
  } else {
    holds.report_in_hold.store(false);
  }
  if (!OnWorker() && p.hold.report_opens_wait_for_a_workers_descriptor) {
    ReportAwaitsAWorkersDescriptor();
  }
  if (!OnWorker() && p.fault.report_refused_while_workers_hold) {
    const bool workers_hold = holds.worker_descriptors.load() > 0;
    if (p.hold.report_opens_wait_for_a_workers_descriptor) {
      holds.report_short.store(workers_hold);
    }
    refused = refused || workers_hold;
  }
  if (refused) counts.refused_descriptors[RoleIndex()].fetch_add(1);
  return !refused;
}

// The depth of path in the made-up deep tree (deep_folders): "Deep", then
// "/d" for each level, and "/f.c" after it when file is set; -1 for a path
// outside it.
int DeepLevel(std::u16string_view path, bool& file) {
  const int folders = Plan().fault.deep_folders;
  if (folders == 0 || !path.starts_with(u"Deep")) return -1;
  path.remove_prefix(4);
  file = path.ends_with(u"/f.c");
  if (file) path.remove_suffix(4);
  for (size_t k = 0; k < path.size(); k += 2) {
    if (path.substr(k, 2) != u"/d") return -1;
  }
  const size_t level = path.size() / 2;
  return level <= static_cast<size_t>(folders) ? static_cast<int>(level) : -1;
}

// Lists a folder of the made-up deep tree, and says whether dir is one.
bool ListMadeUpFolder(const std::u16string& dir, NameBlock& names) {
  bool file = false;
  const int level = DeepLevel(dir, file);
  if (level < 0 || file) return false;
  names.Clear();
  names.Add(u"f.c", false);
  if (level < Plan().fault.deep_folders) names.Add(u"d", false);
  counts.listings[RoleIndex()].fetch_add(1);
  return true;
}

// Counts how a listing ended, and ends a walk that makes no progress with
// its state printed: one listing cut short again and again, or more
// listings than any test's tree holds.
void NoteListingEnd(ListingEnd end) {
  if (end == ListingEnd::kCutShort &&
      counts.cut_short[RoleIndex()].fetch_add(1) > kMostCutShort &&
      running.load()) {
    // One listing taken again and again, each time stopped at the budget.
    PrintWalkState(
        *running.load(),
        "cut short more than " + std::to_string(kMostCutShort) + " listings");
    std::_Exit(1);
  }
  if (end == ListingEnd::kListed) {
    counts.listings[RoleIndex()].fetch_add(1);
    int64_t done = 0;
    for (const auto& listed : counts.listings) done += listed.load();
    if (done > kMostListings && running.load()) {
      PrintWalkState(
          *running.load(),
          "listed more than " + std::to_string(kMostListings) + " folders");
      std::_Exit(1);
    }
    const int64_t ahead = done - holds.listings_passed.load();
    int64_t most = counts.most_listings_ahead.load();
    while (ahead > most &&
           !counts.most_listings_ahead.compare_exchange_weak(most, ahead)) {
    }
  }
}

ListingEnd SeamList(const std::u16string& dir, NameBlock& names,
                    const std::function<bool(size_t bytes)>& may_go_on) {
  ++my_listings;
  if (OnWorker()) holds.worker_listings_begun.fetch_add(1);
  const SeamPlan& p = Plan();
  if (ListMadeUpFolder(dir, names)) return ListingEnd::kListed;
  if (p.fault.nth_no_memory_listing == my_listings &&
      p.fault.no_memory_listing.Is(me) &&
      !faults.listing_fault_done.exchange(true)) {
    counts.refused_memory[RoleIndex()].fetch_add(1);
    throw std::bad_alloc();
  }
  if (const int error = CallFaultNow(SeamCall::kList, dir)) {
    names.Clear();
    if (error == ENOMEM) throw std::bad_alloc();
    return error == EMFILE || error == ENFILE ? ListingEnd::kNoDescriptor
                                              : ListingEnd::kFailed;
  }
  Descriptor descriptor;
  if (!TakeDescriptor(descriptor, /*listing=*/true)) {
    names.Clear();
    return ListingEnd::kNoDescriptor;
  }
  ListingEnd end;
  if (p.hold.worker_lists_while_the_report_does &&
      me.role == WalkRole::kReport) {
    holds.report_began_listing.store(true);
    HoldUntil([] { return holds.worker_asked.load(); });
    end = ListDirectoryInto(dir, names, may_go_on);
  } else if (p.hold.worker_lists_while_the_report_does) {
    end = ListDirectoryInto(dir, names, [&](size_t bytes) {
      const bool go_on = may_go_on(bytes);
      holds.worker_asked.store(true);
      return go_on;
    });
  } else {
    end = ListDirectoryInto(dir, names, may_go_on);
  }
  NoteListingEnd(end);
  return end;
}

bool IsGone(const std::u16string& path) {
  return Plan().fault.gone_files && path.ends_with(u"gone.c");
}

// Puts what swap says in the place of the file at path.
void SwapFile(const std::u16string& path, SwapIn swap) {
  const std::string name(path.begin(), path.end());  // the tests' are ASCII
  std::filesystem::remove(name);
  switch (swap) {
    case SwapIn::kNothing:
    case SwapIn::kGone:
      break;
    case SwapIn::kFifo:
      mkfifo(name.c_str(), 0644);
      break;
    case SwapIn::kDevice:
      mknod(name.c_str(), S_IFCHR | 0644, makedev(1, 3));
      break;
    case SwapIn::kFolder:
      std::filesystem::create_directory(name);
      break;
    case SwapIn::kLinkToZero:
      std::filesystem::create_symlink("/dev/zero", name);
      break;
    case SwapIn::kLinkToNull:
      std::filesystem::create_symlink("/dev/null", name);
      break;
    case SwapIn::kSelfLink:
      std::filesystem::create_symlink(std::filesystem::path(name).filename(),
                                      name);
      break;
    case SwapIn::kLinkThroughFile: {
      const std::string file = name + ".txt";
      std::filesystem::remove(file);
      std::FILE* const made = std::fopen(file.c_str(), "w");
      if (made) std::fclose(made);
      std::filesystem::create_symlink(
          std::filesystem::path(file).filename() / "x", name);
      break;
    }
    case SwapIn::kRefusedLookup:
    case SwapIn::kFailedLookup:
      faults.lookup_fails = true;
      break;
  }
}

// A file of the made-up deep folders, at level: level % 9 + 1 line ends.
int64_t LoadDeepFile(int level, char* buffer, const ChunkConsumer& consume) {
  if (level == Plan().fault.deep_folders &&
      Plan().fault.deep_bottom_unreadable) {
    Fail(kReadFailure);
  }
  const size_t size = static_cast<size_t>(level % 9) + 1;
  std::memset(buffer, '\n', size);
  consume(std::string_view(buffer, size), OpenedFile{-1, {}});
  counts.files[RoleIndex()].fetch_add(1);
  return static_cast<int64_t>(size);
}

// Counts a file read to its end by this thread, and the most that one
// worker has read.
void CountFileRead() {
  counts.files[RoleIndex()].fetch_add(1);
  if (!OnWorker()) return;
  const int64_t mine = ++my_files;
  int64_t most = holds.most_files_of_a_worker.load();
  while (mine > most &&
         !holds.most_files_of_a_worker.compare_exchange_weak(most, mine)) {
  }
}

// For worker_reads_wait_for_a_reserve: once a worker has read the files
// that the report's first wait waits for, holds until a reserve has read a
// file, or every reserve started has parked.
void HoldForAReservesRead() {
  if (holds.most_files_of_a_worker.load() <
      Plan().hold.report_first_wait_after_worker_files) {
    return;
  }
  HoldUntil([] {
    const int64_t started = counts.started[kReserve].load();
    return counts.files[kReserve].load() > 0 ||
           (started > 0 && counts.parked[kReserve].load() == started);
  });
}

int64_t SeamLoad(const std::u16string& path, char* buffer, size_t buffer_size,
                 const ChunkConsumer& consume) {
  ++my_opens;
  helping = false;
  if (IsGone(path)) {
    faults.gone_opens.fetch_add(1);
    Fail(kReadFailure);
  }
  if (Plan().fault.swap_in != SwapIn::kNothing &&
      path.ends_with(u"/swapped.c")) {
    SwapFile(path, Plan().fault.swap_in);
    if (faults.lookup_fails) Fail(kReadFailure);
  }
  bool file = false;
  const int level = DeepLevel(path, file);
  if (level >= 0 && file) return LoadDeepFile(level, buffer, consume);
  const int64_t waits_before = counts.report_waits.load();
  if (const int error = CallFaultNow(SeamCall::kOpen, path)) {
    FailLoadWith(error);
  }
  const int read_error = CallFaultNow(SeamCall::kRead, path);
  reads_held_file = OnWorker() && path.ends_with(u"/held.c") &&
                    Plan().hold.held_read != HeldRead::kNone;
  int64_t size;
  {
    Descriptor descriptor;
    if (!TakeDescriptor(descriptor, /*listing=*/false)) {
      throw DescriptorShortage();
    }
    if (OnWorker() && Plan().hold.worker_files_held_until_the_refused_leave) {
      HoldUntilTheRefusedLeave();
    }
    clock_now.fetch_add(Plan().fault.read_nanoseconds);
    size = LoadFileBytes(path, buffer, buffer_size,
                         [&](std::string_view chunk, const OpenedFile& file) {
                           if (read_error != 0) FailLoadWith(read_error);
                           return consume(chunk, file);
                         });
    // Held with the file still open.
    if (OnWorker() && Plan().hold.reads_wait_for_the_report) {
      HoldUntil([&] {
        return counts.report_waits.load() > waits_before || ReportAwaits();
      });
    }
    if (reads_held_file && Plan().hold.held_read == HeldRead::kInTheRead) {
      HoldRead();
    }
    if (me.role == WalkRole::kWorker &&
        Plan().hold.worker_reads_wait_for_a_reserve) {
      HoldForAReservesRead();
    }
  }
  CountFileRead();
  return size;
}

size_t SeamReadAt(const OpenedFile& file, int64_t offset, char* buffer,
                  size_t size) {
  if (helping) {
    helper_read_a_chunk = true;
    counts.helper_chunks.fetch_add(1);
    if (Plan().fault.helper_reads_fail) Fail(kReadFailure);
  } else if (Plan().hold.reader_waits_for_a_helper) {
    HoldUntil([] {
      const SeamPlan& p = Plan();
      return p.fault.file_changed_for_helpers ||
                     p.fault.helpers_out_of_memory_at_open
                 ? counts.helper_joins.load() > 0
                 : counts.helper_chunks.load() > 0;
    });
  }
  return ReadFileAt(file, offset, buffer, size);
}

bool SeamOpenSame(const std::u16string& path, const OpenedFile& file,
                  OpenedFile& mine) {
  counts.helper_joins.fetch_add(1);
  // A helper from its join on, until it closes the file or loads one of its
  // own: a chunk it reads is a helper's, also one read without the file.
  helping = true;
  helper_read_a_chunk = false;
  if (Plan().fault.file_changed_for_helpers) {
    mine = {-1, {}};
    return false;
  }
  if (Plan().fault.helpers_out_of_memory_at_open) throw std::bad_alloc();
  Descriptor descriptor;
  if (!TakeDescriptor(descriptor, /*listing=*/false)) return false;
  if (!OpenSameFile(path, file, mine)) return false;
  counts.helper_handles_open.fetch_add(1);
  splits_ended_when_it_opened = holds.splits_ended.load();
  return true;
}

// helpers_leave_once_the_split_ends holds only a helper that has read a
// chunk. A helper joins under the board's mutex and opens the file after
// it, so its reader may have come to the split's end, and passed its note,
// in between: a hold for a note after the open would then never end. One
// that reads a chunk saw the split not ended after its open, and the reader
// marks the split ended before it passes the note, so that note comes
// after the count taken at the open.
void SeamCloseSame(const OpenedFile& mine, const OpenedFile& file) {
  if (Plan().hold.helpers_leave_once_the_split_ends && helper_read_a_chunk) {
    HoldUntil(
        [] { return holds.splits_ended.load() > splits_ended_when_it_opened; });
  }
  helping = false;
  counts.helper_handles_open.fetch_sub(1);
  CloseSameFile(mine, file);
}

int64_t SeamNow() { return clock_now.load(); }

// Counts the end of the thread whose walk role is role, when the thread
// ends, kLingerMilliseconds after its thread-local objects begin to go.
struct Lingering {
  WalkRole role;
  ~Lingering() {
    std::this_thread::sleep_for(std::chrono::milliseconds(kLingerMilliseconds));
    counts.ended[static_cast<int>(role)].fetch_add(1);
  }
};

void SeamThreadStarts(WalkRole role, int number) {
  me = {role, number};
  my_listings = 0;
  my_opens = 0;
  my_calls[0] = my_calls[1] = 0;
  my_files = 0;
  helping = false;
  counts.started[RoleIndex()].fetch_add(1);
  const SeamPlan& p = Plan();
  StopAllocationFaults();
  if (p.fault.nth_no_memory > 0 && p.fault.no_memory.Is(me)) {
    FailAllocationAfter(p.fault.nth_no_memory,
                        p.fault.no_memory.number == kAny);
  }
  if (p.fault.report_has_no_read_buffer && role == WalkRole::kReport) {
    FailOverAlignedAllocations();
  }
  if (p.hold.worker_lists_while_the_report_does && role != WalkRole::kReport) {
    HoldUntil([] { return holds.report_began_listing.load(); });
  }
  if (p.hold.report_first_wait_after_worker_files > 0 &&
      role != WalkRole::kReport) {
    HoldUntil([] { return holds.report_at_first_wait.load(); });
  }
  if (p.hold.workers_linger_as_they_end && role != WalkRole::kReport) {
    // Made here, on the thread itself, so that it goes as the thread ends.
    thread_local Lingering lingering{role};
    (void)lingering;
  }
}

// Whether every running worker waits for work and no file is pending.
bool WorkersAtRest(const WalkProbe& walk) {
  const WalkSnapshot seen = walk.Snapshot(/*try_only=*/false);
  return seen.idle == seen.running && seen.files_pending == 0;
}

// Waits, for report_waits_for_the_budget_wake, until the workers are at
// rest: seen so twice, a millisecond apart, with no task done between, so
// that a worker woken just before has found nothing to do. Then notes how
// many listings they have begun. With the report held the workers run out
// of work they may take: the files are finite, and listings stop at the
// budget or at the tree's end.
void AwaitWorkersAtRest(const WalkProbe& walk) {
  while (!stopping.load()) {
    const int64_t before = progress.load();
    if (!WorkersAtRest(walk)) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (progress.load() == before && WorkersAtRest(walk)) {
      break;
    }
  }
  holds.listings_begun_at_rest.store(holds.worker_listings_begun.load());
}

// After a release, for report_waits_for_the_budget_wake. Idle workers leave
// no listing pending while the held bytes are below the wake mark: the
// release that took them there woke them (budget.h), and one takes the
// listing (board.h). Holds the report, after such a release, until a worker
// has begun a listing since the workers were last at rest: workers that
// the release did not wake leave it held, and the watchdog ends the test.
// Workers seen at rest begin a listing only once woken: one that has begun
// one already was woken by this release, and may have charged its first
// names by now, so that the held bytes seen here are above the mark
// again; that release counts too.
void AwaitTheBudgetWake(const WalkProbe& walk) {
  const auto woken = [] {
    return holds.worker_listings_begun.load() >
           holds.listings_begun_at_rest.load();
  };
  const WalkSnapshot seen = walk.Snapshot(/*try_only=*/false);
  if (!woken() &&
      (seen.held_bytes >= seen.wake_mark || seen.listings_pending == 0)) {
    return;
  }
  counts.releases_below_wake_mark.fetch_add(1);
  HoldUntil(woken);
}

void StartWatchdog();

// The report is to wait for a task, for report_first_wait_after_worker_files:
// the first time, it lets the workers start and holds until one of them
// has read the plan's files.
void HoldFirstWait() {
  if (holds.report_at_first_wait.exchange(true)) return;
  holds.report_held_at_first_wait.store(true);
  HoldUntil([] {
    return holds.most_files_of_a_worker.load() >=
           Plan().hold.report_first_wait_after_worker_files;
  });
  holds.report_held_at_first_wait.store(false);
}

// The report's first step, once a walk with workers, where it first waits
// or first passes a listing: it holds until the workers have listed the
// plan's folders ahead of it; then, short of memory, its allocations fail
// until the walk has freed half of what the look-ahead holds.
void ReportsFirstStep(const WalkProbe& walk, const SeamPlan& p) {
  if ((p.hold.report_first_step_after_worker_listings == 0 &&
       !p.fault.report_short_of_memory) ||
      walk.Snapshot(false).workers == 0 ||
      holds.report_first_step_done.exchange(true)) {
    return;
  }
  HoldUntil([&] {
    return counts.listings[kWorker].load() >=
           p.hold.report_first_step_after_worker_listings;
  });
  if (!p.fault.report_short_of_memory) return;
  counts.refused_memory[kReport].fetch_add(1);
  FailAllocationsUntilFreed(walk.Snapshot(false).held_bytes / 2);
}

// The report is about to wait: the plan's holds and faults of that point.
void SeamReportWaits(const WalkProbe& walk) {
  const SeamPlan& p = Plan();
  ReportsFirstStep(walk, p);
  if (p.hold.report_yields_to_workers) {
    // Or until a worker has left the pool, as one refused a descriptor
    // does: the walk may then let no worker work again.
    HoldUntil([] {
      return counts.files[kWorker].load() + counts.listings[kWorker].load() +
                     counts.files[kReserve].load() +
                     counts.listings[kReserve].load() >
                 counts.files[kReport].load() +
                     counts.listings[kReport].load() ||
             holds.workers_left.load() > 0;
    });
  }
  counts.report_waits.fetch_add(1);
}

// The report has passed a file.
void SeamFilePassed(const WalkProbe& walk) {
  const SeamPlan& p = Plan();
  progress.fetch_add(1);
  if (p.hold.held_read != HeldRead::kNone) {
    HoldUntil([] { return counts.held_reads.load() > 0; });
  }
  if (p.hold.report_waits_for_the_budget_wake &&
      walk.Snapshot(false).workers > 0) {
    AwaitWorkersAtRest(walk);
  }
}

// This thread has marked a task done.
void SeamTaskDone(const WalkProbe&) {
  const SeamPlan& p = Plan();
  progress.fetch_add(1);
  if (reads_held_file && p.hold.held_read == HeldRead::kOnceDone) {
    reads_held_file = false;
    HoldRead();
  }
  if (OnWorker() && p.hold.done_waits_for_await) {
    const int64_t before = holds.awaits_stored.load();
    HoldUntil(
        [&] { return holds.awaits_stored.load() > before || ReportAwaits(); });
  }
}

void SeamWalkStarts(const WalkProbe& walk) {
  stopping.store(false);
  running.store(&walk);
  StartWatchdog();
}

void SeamWalkStops(const WalkProbe&) {
  stopping.store(true);
  running.store(nullptr);
}

void SeamListingPassed(const WalkProbe& walk) {
  const SeamPlan& p = Plan();
  holds.listings_passed.fetch_add(1);
  progress.fetch_add(1);
  ReportsFirstStep(walk, p);
  if (p.hold.report_waits_for_the_budget_wake &&
      walk.Snapshot(false).workers > 0) {
    AwaitWorkersAtRest(walk);
  }
}

void SeamDirReleased(const WalkProbe& walk) {
  if (Plan().hold.report_waits_for_the_budget_wake &&
      walk.Snapshot(false).workers > 0) {
    AwaitTheBudgetWake(walk);
    AwaitWorkersAtRest(walk);
  }
}

void SeamWorkersPausing(const WalkProbe&) {
  holds.report_in_hold.store(true);
  holds.report_short.store(false);
  counts.report_waits.fetch_add(1);
}

const char* const kStateNames[] = {"pending", "taken", "done"};

void PrintWalkState(const WalkProbe& walk, const std::string& why) {
  const testing::TestInfo* test =
      testing::UnitTest::GetInstance()->current_test_info();
  std::fprintf(stderr, "\n%s.%s: the walk %s\n",
               test ? test->test_suite_name() : "?", test ? test->name() : "?",
               why.c_str());
  WalkSnapshot shown = walk.Snapshot(/*try_only=*/true);
  for (int k = 0; k < 1000 && !shown.whole; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    shown = walk.Snapshot(/*try_only=*/true);
  }
  if (shown.whole) {
    std::fprintf(stderr,
                 "  queues: %zu listings, %zu files pending; workers: %d "
                 "busy, %d idle, %d running; paused: %d; splits on offer: "
                 "%zu\n",
                 shown.listings_pending, shown.files_pending, shown.busy,
                 shown.idle, shown.running, shown.paused ? 1 : 0,
                 shown.splits_offered);
  } else {
    std::fprintf(stderr, "  the walk's mutex stays held\n");
  }
  std::fprintf(
      stderr,
      "  workers: %d; budget: %lld of %zu bytes held; stop: %d; "
      "the report awaits: %s\n",
      shown.workers, static_cast<long long>(shown.held_bytes),
      shown.budget_bytes, shown.stop ? 1 : 0,
      shown.awaited >= 0 ? kStateNames[shown.awaited] : "nothing it sleeps on");
  const SeamCounts seen = CountsOfSeam();
  const char* const kRoles[] = {"report", "workers", "reserves"};
  for (int k = 0; k < 3; ++k) {
    std::fprintf(stderr,
                 "  %s: %lld started, %lld listings, %lld files, %lld "
                 "descriptors and %lld allocations refused\n",
                 kRoles[k], static_cast<long long>(seen.started[k]),
                 static_cast<long long>(seen.listings[k]),
                 static_cast<long long>(seen.files[k]),
                 static_cast<long long>(seen.refused_descriptors[k]),
                 static_cast<long long>(seen.refused_memory[k]));
  }
  std::fprintf(stderr,
               "  helpers: %lld joins, %lld chunks; the report waited %lld "
               "times\n",
               static_cast<long long>(seen.helper_joins),
               static_cast<long long>(seen.helper_chunks),
               static_cast<long long>(seen.report_waits));
  std::fflush(stderr);
}

// Ends the process, the walk's state printed, when a walk runs and makes no
// progress for kStallSeconds.
void Watch() {
  using Clock = std::chrono::steady_clock;
  int64_t seen = progress.load();
  Clock::time_point since = Clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const WalkProbe* walk = running.load();
    const int64_t now = progress.load();
    const char* const set = std::getenv("LINECOUNT_STALL_SECONDS");
    const int stall = set && *set ? std::atoi(set) : kStallSeconds;
    if (!walk || now != seen) {
      seen = now;
      since = Clock::now();
      continue;
    }
    if (Clock::now() - since < std::chrono::seconds(stall)) continue;
    PrintWalkState(*walk,
                   "made no progress for " + std::to_string(stall) + " s");
    std::_Exit(1);
  }
}

std::once_flag watchdog_started;

void StartWatchdog() {
  std::call_once(watchdog_started, [] { std::thread(Watch).detach(); });
}

PathStatus SeamStatus(const std::u16string& path) {
  if (const int error = CallFaultNow(SeamCall::kStatus, path)) {
    PathStatus failed;
    failed.unknown = error != ENOENT && error != ENOTDIR;
    return failed;
  }
  if (IsGone(path)) {
    PathStatus unknown;
    unknown.unknown = true;
    return unknown;
  }
  if (faults.lookup_fails && path.ends_with(u"/swapped.c")) {
    return StatusAfterFailure(
        path, Plan().fault.swap_in == SwapIn::kRefusedLookup ? EACCES : EIO);
  }
  bool file = false;
  const int level = DeepLevel(path, file);
  if (level >= 0 && file) return {PathKind::kFile, {}};
  // Each folder a directory of its own, so that none is taken for one that
  // the walk is in already.
  if (level >= 0) {
    return {PathKind::kDirectory, {7, static_cast<uint64_t>(level) + 1}};
  }
  return PathStatusOf(path);
}

const WalkIo kSeamIo = {
    .list = SeamList,
    .status = SeamStatus,
    .load = SeamLoad,
    .read_at = SeamReadAt,
    .open_same = SeamOpenSame,
    .close_same = SeamCloseSame,
    .now = SeamNow,
};

const WalkHooks kSeamHooks = {
    .thread_starts = SeamThreadStarts,
    .walk_starts = SeamWalkStarts,
    .walk_stops = SeamWalkStops,
    .listing_passed = SeamListingPassed,
    .file_passed = SeamFilePassed,
    .dir_released = SeamDirReleased,
    .task_done = SeamTaskDone,
    .report_waits = SeamReportWaits,
    .await_stored = [](const WalkProbe&) { holds.awaits_stored.fetch_add(1); },
    .workers_pausing = SeamWorkersPausing,
    .split_ends = [](const WalkProbe&) { holds.splits_ended.fetch_add(1); },
    .worker_parks =
        [](const WalkProbe&) {
          // A worker that takes no work again has left the pool.
          counts.parked[RoleIndex()].fetch_add(1);
          holds.workers_left.fetch_add(1);
        },
};

}  // namespace

ScopedPlan::ScopedPlan(const SeamPlan& next) {
  plans.push_back(next);
  SeamCounts zero;
  EachCounter(counts, zero, [](auto& count, int64_t value) { count = value; });
  holds.listings_passed = 0;
  holds.worker_listings_begun = 0;
  holds.listings_begun_at_rest = 0;
  holds.awaits_stored = 0;
  holds.splits_ended = 0;
  holds.report_short = false;
  holds.report_in_hold = false;
  holds.report_at_first_wait = false;
  holds.report_held_at_first_wait = false;
  holds.most_files_of_a_worker = 0;
  holds.workers_left = 0;
  holds.report_first_step_done = false;
  for (auto& done : faults.descriptor_fault_done) done = false;
  ResetFirstAllocationFault();
  faults.listing_fault_done = false;
  for (auto& done : faults.call_fault_done) done = false;
  faults.call_faults_met = 0;
  faults.gone_opens = 0;
  holds.report_began_listing = false;
  holds.worker_asked = false;
  faults.lookup_fails = false;
  holds.held_released = false;
  // Far from 0, as a steady clock is, so that a time taken as 0 shows.
  clock_now = 1'000'000'000'000;
  plan.store(&plans.back(), std::memory_order_release);
}

ScopedPlan::~ScopedPlan() {
  ReleaseHeldReads();
  StopAllocationFaults();
  holds.report_short = false;
  plan.store(&plans.front(), std::memory_order_release);
}

WatchedBoard::WatchedBoard(const WalkProbe& board) : board_(board) {
  SeamWalkStarts(board_);
}

WatchedBoard::~WatchedBoard() { SeamWalkStops(board_); }

SeamCounts CountsOfSeam() {
  SeamCounts seen;
  EachCounter(seen, counts,
              [](int64_t& value, const auto& count) { value = count.load(); });
  return seen;
}

void ReleaseHeldReads() { holds.held_released.store(true); }

const WalkIo& SeamIo() { return kSeamIo; }

const WalkHooks& SeamHooks() { return kSeamHooks; }

int64_t CallFaultsMet() { return faults.call_faults_met.load(); }

int64_t GoneFileOpens() { return faults.gone_opens.load(); }

WalkRun RunWalk(const std::vector<WalkRoot>& roots, const WalkOptions& options,
                const SeamPlan& plan) {
  const ScopedPlan in_force(plan);
  WalkRun run;
  WalkOptions through_seam = options;
  through_seam.io = &kSeamIo;
  through_seam.hooks = &kSeamHooks;
  if (plan.hold.report_first_wait_after_worker_files > 0) {
    through_seam.before_wait = [then = options.before_wait] {
      HoldFirstWait();
      if (then) then();
    };
  }
  WalkHandle handle{StartWalk(roots, through_seam)};
  try {
    for (size_t k = 0; k < roots.size(); ++k) {
      const int32_t total = CountWalkRoot(
          *handle.walk, k,
          [&](const std::u16string& name, int32_t lines, int64_t size) {
            // Made whole before it is added, so that a step run again when
            // memory ran out adds it once.
            std::string line;
            for (char16_t unit : FileLineText(name, lines, size)) {
              line += static_cast<char>(unit);
            }
            line += '\n';
            run.lines += line;
          });
      run.lines += std::to_string(total) + "\n";
    }
  } catch (const std::runtime_error& failure) {
    run.failure = failure.what();
  } catch (const std::bad_alloc&) {
    run.failure = kOutOfMemory;
  }
  StopAllocationFaults();
  StopWalk(*handle.walk, WalkEnd::kJoined);
  return run;
}

WalkRun RunWalk(const std::vector<WalkRoot>& roots,
                const WalkOptions& options) {
  const SeamPlan none;
  return RunWalk(roots, options, none);
}

WalkOptions Workers(int workers, int reserves) {
  WalkOptions options;
  options.workers = workers;
  options.reserve_workers = reserves;
  return options;
}

SeamCounts ExpectAs(const WalkRun& alone, const std::vector<WalkRoot>& roots,
                    const WalkOptions& options, const SeamPlan& plan) {
  const WalkRun run = RunWalk(roots, options, plan);
  EXPECT_EQ(alone.failure, run.failure);
  EXPECT_EQ(alone.lines, run.lines);
  return CountsOfSeam();
}

SeamCounts ExpectAsAlone(const std::vector<WalkRoot>& roots,
                         const WalkOptions& options, const SeamPlan& plan) {
  return ExpectAs(RunWalk(roots, Workers(0)), roots, options, plan);
}

void MakeManyFolders(const fs::path& top, int folders, int file_every) {
  for (int i = 0; i < folders; ++i) {
    const fs::path folder = top / Numbered("d", i) / "e";
    fs::create_directories(folder);
    if (i % file_every == 0) WriteBytes(folder / "f.c", ContentOf(3, 20));
  }
}

void MakeManyFiles(const fs::path& top, int folders, int files) {
  for (int i = 0; i < folders; ++i) {
    for (int j = 0; j < files; ++j) {
      WriteBytes(top / Numbered("files", i) / (Numbered("", j) + ".c"),
                 ContentOf(1 + j % 7, 40));
    }
  }
}
