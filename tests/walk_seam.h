// The walk's seam as the tests give it to the walks they run: a fake of the
// environment (SeamIo, in WalkOptions::io), whose calls go on to the
// platform, and on the way count who did what, refuse descriptors or
// memory and fail calls as the test's plan says, and make reads slow on
// its own clock; and hooks (SeamHooks, in WalkOptions::hooks), which hold
// a thread at a point until another has passed one, and watch that the
// walk makes progress.
//
// The clock is the seam's own: it stands still unless the plan makes reads
// slow, when each file's read moves it on, so that whether reads count as
// slow never depends on how fast this machine is.
//
// Progress is the report passing a place or a task becoming done. When a
// walk makes none for kStallSeconds (LINECOUNT_STALL_SECONDS when set), the
// watchdog prints the walk's state and the seam's counts and ends the
// process with status 1, so that the test that hung fails by name. A walk
// that lists more than kMostListings folders, more than any test's tree
// holds, is taken for one that goes round a cycle, and ends the same way;
// so does one whose listings are cut short more than kMostCutShort times,
// as when one is taken again after each.
#ifndef LINECOUNT_TESTS_WALK_SEAM_H_
#define LINECOUNT_TESTS_WALK_SEAM_H_

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "count/walk/io.h"
#include "count/walk/walk.h"
#include "test_support.h"

inline constexpr int kStallSeconds = 30;
inline constexpr int64_t kMostListings = 100'000;
inline constexpr int64_t kMostCutShort = 10'000;

// One thread of a walk: its role and its number among those of the role,
// or kAny of them.
inline constexpr int kAny = -1;
struct SeamThread {
  WalkRole role = WalkRole::kReport;
  int number = 0;
  bool Is(const SeamThread& thread) const {
    return role == thread.role && (number == kAny || number == thread.number);
  }
};

// A descriptor refused once to one thread, or to the first of kAny to get
// there: at its nth listing (nth_list) or nth open of a file (nth_open),
// counted from 1; 0 for none.
struct DescriptorFault {
  SeamThread thread;
  int nth_list = 0;
  int nth_open = 0;
};

// A call of the file system that fails once, with an errno code, for one
// thread, or the first of kAny to get there: at its nth call of that kind,
// counted from 1 among those on a path that ends in on (any path when on is
// null). The seam gives for the code what the platform's layers give:
// EMFILE and ENFILE are a shortage of descriptors, ENOMEM one of memory,
// ENOENT and ENOTDIR to a status query nothing there, and any other code,
// known or not, the call's failure (a listing failed with no names, a
// status that cannot be had, the read failure). A read fails at the file's
// first chunk, once it is open.
enum class SeamCall { kList, kStatus, kOpen, kRead };
struct CallFault {
  SeamThread thread;
  SeamCall call = SeamCall::kList;
  int nth = 0;  // 0 for none
  int error = 0;
  const char* on = nullptr;
};

// The calls of CallFault that have failed, of the plan now in force, and
// the opens of files that gone_files makes unreadable.
int64_t CallFaultsMet();
int64_t GoneFileOpens();

// What the seam puts in the place of a file between its listing and its
// open (SeamPlan::swap_in).
enum class SwapIn {
  kNothing,  // the file stays
  kGone,     // nothing: the file is removed
  kFifo,
  kDevice,      // a character device like /dev/null
  kFolder,      // an empty folder
  kLinkToZero,  // a link to /dev/zero
  kLinkToNull,  // a link to /dev/null
  kSelfLink,    // a link to itself, whose lookup loops (ELOOP)
  // A link through a file (ENOTDIR).
  kLinkThroughFile,
  // Nothing the platform can make here: the entry's own lookup is refused
  // (EACCES, its folder searchable) or fails (EIO), from its open on. Its
  // status is what the platform makes of that failure.
  kRefusedLookup,
  kFailedLookup,
};

// Where the seam holds a worker's read of a file named "held.c"
// (SeamPlan::held_read).
enum class HeldRead {
  kNone,
  kInTheRead,  // in its read, the file open, the read not yet returned
  kOnceDone,   // once its task is marked done, before the worker goes on
};

// The faults of the environment, met in the fake's calls (SeamIo), each on
// demand: at the call it names, the first time it comes.
struct SeamFaults {
  // Refused once each.
  DescriptorFault descriptor_faults[4] = {};
  // Failed once each.
  CallFault call_faults[2] = {};
  // Workers (reserves too) may hold this many descriptors at once; an open
  // or listing past it is refused.
  int worker_descriptors = INT_MAX;
  // The report's opens and listings are refused while a worker holds a
  // descriptor.
  bool report_refused_while_workers_hold = false;
  // The listing of this thread (or the first of kAny) fails for want of
  // memory (ENOMEM), once, at its nth listing; 0 for none.
  SeamThread no_memory_listing;
  int nth_no_memory_listing = 0;
  // The allocation of this thread (or the first of kAny to get there)
  // fails, once, at its nth allocation from its start; 0 for none.
  SeamThread no_memory;
  int64_t nth_no_memory = 0;
  // The report's read buffer, its one allocation aligned to a page, cannot
  // be had.
  bool report_has_no_read_buffer = false;
  // At the report's first step (SeamHolds), its allocations fail until the
  // walk has freed half the bytes that the look-ahead held then in plain
  // allocations (its listings, not the workers' aligned read buffers).
  bool report_short_of_memory = false;
  // Each file's read takes this long on the seam's clock.
  int64_t read_nanoseconds = 0;
  // Helpers find that the file has changed: OpenSameFile gives false.
  bool file_changed_for_helpers = false;
  // Helpers have no memory to open the file again: OpenSameFile throws
  // std::bad_alloc, as its path's conversion may.
  bool helpers_out_of_memory_at_open = false;
  // A helper's reads fail.
  bool helper_reads_fail = false;
  // Files whose names end in "gone.c" cannot be read, and their status
  // cannot be had, as for a file whose folder may be listed but not
  // searched.
  bool gone_files = false;
  // Each file named "swapped.c" is replaced by what swap_in says as its
  // open comes, before the platform opens it.
  SwapIn swap_in = SwapIn::kNothing;
  // A tree that the seam makes up, far deeper than the system would let
  // the path of a real one be: "Deep" and the chain of deep_folders folders
  // below it, each named "d", hold a file "f.c" of (its depth % 9) + 1 line
  // ends and, all but the last, the next folder after it. With
  // deep_bottom_unreadable the last folder's file cannot be read.
  int deep_folders = 0;
  bool deep_bottom_unreadable = false;
};

// The holds, at the hooks' points (SeamHooks) or inside a fake call: each
// holds a thread until another has passed a point, so that the behaviour a
// test expects shows, and its fault comes, on the first run.
struct SeamHolds {
  // A worker that has opened a file holds it open until a worker has been
  // refused a descriptor and every worker refused one has left the pool,
  // or more refusals have come than the walk has workers (as when workers
  // refused one stay): with worker_descriptors, those who reach for one
  // past it are refused, every run. For trees of no file big enough to be
  // split, whose helpers are refused and stay.
  bool worker_files_held_until_the_refused_leave = false;
  // Until the report is first refused a descriptor, each of its opens and
  // listings first waits until a worker holds one, or every worker waits
  // for work with no file pending; with report_refused_while_workers_hold,
  // a worker that holds one when the report is refused keeps it until the
  // report waits for the workers to be calm (workers_pausing) or opens
  // again. With reads_wait_for_the_report, a worker that has opened a file
  // keeps it while the report waits there, so the report is refused at its
  // first open or listing that comes while workers read.
  bool report_opens_wait_for_a_workers_descriptor = false;
  // The report's first step, in a walk with workers, is where it first
  // waits or first passes a listing, whichever comes first (a report that
  // takes every task itself never waits): there it waits until the
  // workers have listed this many folders; 0 for none.
  int report_first_step_after_worker_listings = 0;
  // Each time the report is to wait, it first waits until the workers have
  // done more tasks than it has, or one of them has left the pool (parked),
  // as one refused a descriptor or memory does.
  bool report_yields_to_workers = false;
  // A worker's or reserve's read of a file, once read, is held until the
  // report has waited after it began.
  bool reads_wait_for_the_report = false;
  // The workers start their work only once the report is at its first wait
  // for a task, and that wait is held, before the walk looks at whether
  // reads wait for the disk, until one worker has read this many files
  // (reads_wait_for_the_report lets their reads go on meanwhile), so that
  // the walk looks at what those reads made of the disk; 0 for none.
  int report_first_wait_after_worker_files = 0;
  // Once a worker has read the files that the first wait waits for, a
  // worker's read of a file (not a reserve's), once read, is held until a
  // reserve has read a file, or every reserve started has parked: workers
  // held so leave most files to the reserves, and reserves that take none
  // leave no one held.
  bool worker_reads_wait_for_a_reserve = false;
  // A split's reader reads on only once a helper has counted a chunk (or,
  // where helpers cannot have the file, once one has tried).
  bool reader_waits_for_a_helper = false;
  // A helper that has had the file and read a chunk of it leaves the split
  // only once its reader has come to the split's end.
  bool helpers_leave_once_the_split_ends = false;
  // A worker that has marked a task done is held, before it looks at what
  // the report awaits, until the report has stored what it awaits.
  bool done_waits_for_await = false;
  // The report holds the budget's wake to account, in walks with no
  // reserve workers: at each place it passes, it first waits until every
  // worker waits for work and no file is pending; after a directory's
  // release that left the held bytes below the budget's wake mark with a
  // listing pending, the board wakes the idle workers and one of them
  // takes that listing (board.h): the report waits until a worker has
  // begun a listing since that rest. Workers that no one wakes leave it
  // waiting.
  bool report_waits_for_the_budget_wake = false;
  // The workers wait, as they start, until the report has begun a listing
  // of its own; that listing then waits until a worker's listing has asked
  // once whether it may go on, so that the worker asks while the report
  // lists.
  bool worker_lists_while_the_report_does = false;
  // Each worker and reserve, as its thread ends (after all of the walk's
  // own clean-up), lingers kLingerMilliseconds before it counts its end
  // (SeamCounts::ended): a walk that does not wait for its workers is gone
  // before they have ended.
  bool workers_linger_as_they_end = false;
  // A worker's or reserve's read of each file named "held.c" is held where
  // held_read says until ReleaseHeldReads, or until the plan goes, even
  // once the walk is stopped: a read that does not return. The report,
  // each time it passes a file, first waits until a worker is held so.
  HeldRead held_read = HeldRead::kNone;
};

// What the seam does to the walks that start while a plan is in force:
// the faults its environment meets, and where its threads are held.
struct SeamPlan {
  SeamFaults fault;
  SeamHolds hold;
};

inline constexpr int kLingerMilliseconds = 50;

// What the walk's threads did through the seam while the plan was in
// force, each counter named once: SeamCounts holds them as numbers, the
// seam as atomics. Roles index the arrays: report, worker, reserve.
inline constexpr int kReport = 0, kWorker = 1, kReserve = 2;
template <typename Count>
struct SeamCountsOf {
  Count listings[3] = {};   // listed to their end
  Count cut_short[3] = {};  // stopped early, at the budget
  Count files[3] = {};      // read to their end
  Count refused_descriptors[3] = {};
  Count refused_memory[3] = {};
  Count started[3] = {};           // threads started
  Count ended[3] = {};             // threads ended (workers_linger_as_they_end)
  Count parked[3] = {};            // threads parked for good, or until joined
  Count held_reads = {};           // workers held in a read (held_read)
  Count helper_chunks = {};        // chunks of a split read by a helper
  Count helper_joins = {};         // a helper's attempts to open a split's file
  Count helper_handles_open = {};  // opened by a helper and not closed
  Count report_waits = {};
  Count most_listings_ahead = {};  // listed and not yet passed by the report
  // Releases that left the held bytes below the budget's wake mark with a
  // listing pending, seen so or by a worker woken to begin one
  // (report_waits_for_the_budget_wake).
  Count releases_below_wake_mark = {};

  int64_t tasks(WalkRole role) const {
    const int k = static_cast<int>(role);
    return listings[k] + files[k];
  }
};
using SeamCounts = SeamCountsOf<int64_t>;

// Puts plan in force, with every count at zero, for the walks started
// while it lives; the walks must have stopped when it goes.
class ScopedPlan {
 public:
  explicit ScopedPlan(const SeamPlan& plan);
  ~ScopedPlan();
  ScopedPlan(const ScopedPlan&) = delete;
  ScopedPlan& operator=(const ScopedPlan&) = delete;
};

// Puts a board that a test drives itself, on any table, under the
// watchdog while it lives, as a walk is from its start to its stop: a test
// that makes no progress for kStallSeconds ends with the board's state
// printed, so that a board's thread that is never woken fails by name.
class WatchedBoard {
 public:
  explicit WatchedBoard(const WalkProbe& board);
  ~WatchedBoard();
  WatchedBoard(const WatchedBoard&) = delete;
  WatchedBoard& operator=(const WatchedBoard&) = delete;

 private:
  const WalkProbe& board_;
};

// The counts so far.
SeamCounts CountsOfSeam();

// Lets the reads that the plan holds (held_read) go on.
void ReleaseHeldReads();

// The seam's environment and its hooks, to give a walk in its options.
const WalkIo& SeamIo();
const WalkHooks& SeamHooks();

// What a walk in this process wrote: the report line of each file shown
// (FileLineText) and each root's total, a line each, up to the failure
// that ended it, if any: its message, or "Out of memory".
struct WalkRun {
  std::string lines;
  std::string failure;
};

// Walks roots with options and plan in force, or with no plan, through
// the seam.
WalkRun RunWalk(const std::vector<WalkRoot>& roots, const WalkOptions& options,
                const SeamPlan& plan);
WalkRun RunWalk(const std::vector<WalkRoot>& roots, const WalkOptions& options);

// The options of a walk on workers threads and reserves more.
WalkOptions Workers(int workers, int reserves = 0);

// Walks roots with options and plan, and checks that it wrote the lines of
// alone and ended alike; gives the seam's counts of the walk. Without
// alone, walks roots with no workers and no plan first, for it.
SeamCounts ExpectAs(const WalkRun& alone, const std::vector<WalkRoot>& roots,
                    const WalkOptions& options, const SeamPlan& plan);
SeamCounts ExpectAsAlone(const std::vector<WalkRoot>& roots,
                         const WalkOptions& options, const SeamPlan& plan);

// Trees of the kinds that the walk's tests count, under top: many small
// folders, top/dN/e, each file_every-th of them with a file f.c; and
// folders of many files, top/filesN/M.c of 1 to 7 lines.
void MakeManyFolders(const fs::path& top, int folders, int file_every);
void MakeManyFiles(const fs::path& top, int folders, int files);

#endif  // LINECOUNT_TESTS_WALK_SEAM_H_
