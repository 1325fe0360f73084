// The look-ahead's budget: the bytes of listed entries held ahead of the
// report, and the rules that bound them, in one place.
//
// - Bytes held: each listing charges what it holds as it reads, and keeps
//   it held once done, until the report releases the directory (or the
//   listing is discarded). The report's own listings are held too.
// - Admission: a worker may begin a listing only while the bytes held are
//   within the budget (MayStartListing). A listing in flight asks, every
//   few names, whether it may go on (Listing::To): within the budget it
//   may; past it, one worker's listing at a time may run on (the
//   overrunner), only while the report lists no folder itself and only up
//   to most_held in all. A worker's listing refused there ends over budget,
//   and the report lists that folder at its place. The report's own
//   listing is never refused: it is what the one-thread walk holds too.
// - Waking: workers held back by the budget are woken once a release takes
//   the bytes held below the wake mark, a good part of the budget, so that
//   they are not woken at every folder the report passes.
//
// Every field is an atomic of its own: listings charge without the walk's
// mutex, and a late look costs memory for a moment, never another report.
#ifndef LINECOUNT_COUNT_WALK_BUDGET_H_
#define LINECOUNT_COUNT_WALK_BUDGET_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

struct WalkDir;

class LookAheadBudget {
 public:
  LookAheadBudget(size_t budget, size_t most_held)
      : budget_(static_cast<int64_t>(budget)),
        most_held_(static_cast<int64_t>(most_held)) {}
  LookAheadBudget(const LookAheadBudget&) = delete;
  LookAheadBudget& operator=(const LookAheadBudget&) = delete;

  size_t bytes() const { return static_cast<size_t>(budget_); }
  int64_t held() const { return held_.load(std::memory_order_relaxed); }

  // Whether a worker may begin a listing now.
  bool MayStartListing() const { return held() < budget_; }

  // The bytes held below which workers held back are woken.
  int64_t WakeMark() const { return budget_ / 4 * 3; }

  // Takes bytes, held by a released or discarded listing, off the budget
  // (a release is the report's, of a directory it has passed: walk.h).
  // True when that took the bytes held below the wake mark.
  bool TakeOff(size_t bytes);

  // The bytes a listing holds against the budget while it reads; given
  // back when it goes, unless it is kept.
  class Listing {
   public:
    // Charges nothing unless the walk has workers (with none nothing is
    // held ahead).
    Listing(LookAheadBudget& budget, const WalkDir& dir, bool has_workers,
            bool by_report);
    ~Listing();
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    // Charges bytes in all; whether the listing may go on (see above).
    bool To(size_t bytes);
    // The listing is kept: bytes stay held until it is released. Gives the
    // bytes now held for it: bytes, or 0 in a walk without workers.
    size_t Keep(size_t bytes);

   private:
    LookAheadBudget& budget_;
    const WalkDir& dir_;
    const bool has_workers_;
    const bool by_report_;
    size_t bytes_ = 0;
  };

  // Marks, while it lives, that the report lists a folder itself, so that
  // no worker's listing runs past the budget meanwhile: the two together
  // would hold more than the one-thread walk's listing and the budget.
  class ReportListing {
   public:
    ReportListing(LookAheadBudget& budget, bool marks);
    ~ReportListing();
    ReportListing(const ReportListing&) = delete;
    ReportListing& operator=(const ReportListing&) = delete;

   private:
    LookAheadBudget& budget_;
    const bool marks_;
  };

 private:
  const int64_t budget_;
  const int64_t most_held_;
  // Added to by listings as they read, taken from as the report releases.
  std::atomic<int64_t> held_{0};
  // The one listing let past the budget, claimed by compare and swap.
  std::atomic<const WalkDir*> overrunner_{nullptr};
  // Set and cleared by the report's thread around its own listings.
  std::atomic<bool> report_lists_{false};
};

#endif  // LINECOUNT_COUNT_WALK_BUDGET_H_
