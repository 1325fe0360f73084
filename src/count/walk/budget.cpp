#include "count/walk/budget.h"

bool LookAheadBudget::TakeOff(size_t bytes) {
  const int64_t low = WakeMark();
  const int64_t charged = static_cast<int64_t>(bytes);
  const int64_t before = held_.fetch_sub(charged);
  return before >= low && before - charged < low;
}

LookAheadBudget::Listing::Listing(LookAheadBudget& budget, const WalkDir& dir,
                                  bool has_workers, bool by_report)
    : budget_(budget),
      dir_(dir),
      has_workers_(has_workers),
      by_report_(by_report) {}

LookAheadBudget::Listing::~Listing() {
  if (!has_workers_) return;
  budget_.held_.fetch_sub(static_cast<int64_t>(bytes_));
  const WalkDir* self = &dir_;
  budget_.overrunner_.compare_exchange_strong(self, nullptr);
}

bool LookAheadBudget::Listing::To(size_t bytes) {
  if (!has_workers_) return true;
  const int64_t more =
      static_cast<int64_t>(bytes) - static_cast<int64_t>(bytes_);
  bytes_ = bytes;
  const int64_t held = budget_.held_.fetch_add(more) + more;
  if (by_report_ || held <= budget_.budget_) return true;
  if (budget_.report_lists_.load() || held > budget_.most_held_) return false;
  const WalkDir* none = nullptr;
  return budget_.overrunner_.load() == &dir_ ||
         budget_.overrunner_.compare_exchange_strong(none, &dir_);
}

size_t LookAheadBudget::Listing::Keep(size_t bytes) {
  if (!has_workers_) return 0;
  To(bytes);
  bytes_ = 0;
  return bytes;
}

LookAheadBudget::ReportListing::ReportListing(LookAheadBudget& budget,
                                              bool marks)
    : budget_(budget), marks_(marks) {
  if (marks_) budget_.report_lists_.store(true);
}

LookAheadBudget::ReportListing::~ReportListing() {
  if (marks_) budget_.report_lists_.store(false);
}
