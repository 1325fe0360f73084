// The tree of listed directories that the walk holds, and its memory: the
// path of a directory from its names, a directory's listing into its
// entries charged against the look-ahead's budget, and what is freed when
// the look-ahead is dropped.
#include <algorithm>

#include "count/walk/listing.h"
#include "count/walk/shared.h"

namespace {

// Whether identity is that of dir or of a directory dir lies in.
bool OnWalk(const WalkDir& dir, const DirIdentity& identity) {
  for (const WalkDir* on = &dir; on; on = on->parent) {
    if (on->identity == identity) return true;
  }
  return false;
}

// The bytes that entries take, with the directories below them and their
// places in the queues, and the names_bytes of the block their names are in.
size_t CostOf(const WalkEntries& entries, size_t names_bytes) {
  size_t bytes = entries.capacity() * sizeof(WalkEntry) +
                 entries.size() * sizeof(Task) + names_bytes;
  for (const WalkEntry& entry : entries) {
    if (entry.dir) bytes += sizeof(WalkDir);
  }
  return bytes;
}

// The bytes a listing holds against the budget while it reads; given back
// when it goes, unless the listing is kept.
class Charge {
 public:
  Charge(Walk& walk, const WalkDir& dir, bool charging, bool by_report)
      : walk_(walk), dir_(dir), charging_(charging), by_report_(by_report) {}
  ~Charge() {
    if (!charging_) return;
    walk_.held_bytes.fetch_sub(static_cast<int64_t>(bytes_));
    const WalkDir* self = &dir_;
    walk_.overrunner.compare_exchange_strong(self, nullptr);
  }
  Charge(const Charge&) = delete;
  Charge& operator=(const Charge&) = delete;

  // Charges bytes in all. For a worker's listing, false when that is past
  // the budget and the listing may not run past it: while the report lists
  // a folder of its own, when the bytes held are past most_held, or when
  // another listing is past the budget already. The report's is never
  // stopped.
  bool To(size_t bytes) {
    if (!charging_) return true;
    const int64_t more =
        static_cast<int64_t>(bytes) - static_cast<int64_t>(bytes_);
    bytes_ = bytes;
    const int64_t held = walk_.held_bytes.fetch_add(more) + more;
    if (by_report_ || held <= static_cast<int64_t>(walk_.budget)) return true;
    if (walk_.report_lists.load() ||
        held > static_cast<int64_t>(walk_.most_held)) {
      return false;
    }
    const WalkDir* none = nullptr;
    return walk_.overrunner.load() == &dir_ ||
           walk_.overrunner.compare_exchange_strong(none, &dir_);
  }

  // The listing is kept: bytes stay charged, until the report releases it.
  void Keep(size_t bytes) {
    if (!charging_) return;
    To(bytes);
    bytes_ = 0;
  }

 private:
  Walk& walk_;
  const WalkDir& dir_;
  bool charging_;
  bool by_report_;
  size_t bytes_ = 0;
};

// Marks, while it lives, that the report lists a folder itself, so that no
// worker's listing runs past the budget meanwhile: the two together would
// hold more than the one-thread walk's listing and the budget.
class ReportListing {
 public:
  ReportListing(Walk& walk, bool marks) : walk_(walk), marks_(marks) {
    if (marks_) walk_.report_lists.store(true);
  }
  ~ReportListing() {
    if (marks_) walk_.report_lists.store(false);
  }
  ReportListing(const ReportListing&) = delete;
  ReportListing& operator=(const ReportListing&) = delete;

 private:
  Walk& walk_;
  bool marks_;
};

}  // namespace

std::u16string PathOf(const WalkDir& dir) {
  std::u16string path;
  AssignPathOf(dir, path);
  return path;
}

void AssignPathOf(const WalkDir& dir, std::u16string& path) {
  // Filled from its end, the names up the tree, then the root's path.
  size_t length = 0;
  const WalkDir* on = &dir;
  for (; on->parent; on = on->parent) {
    length += on->parent->entries[on->index].name.size() + 1;
  }
  path.assign(on->path.size() + length, u'/');
  std::copy(on->path.begin(), on->path.end(), path.begin());
  size_t end = path.size();
  for (on = &dir; on->parent; on = on->parent) {
    const NameRef name = on->parent->entries[on->index].name;
    end -= name.size();
    name.CopyTo(path.data() + end);
    --end;  // the "/" before it
  }
}

Outcome ListDir(Walk& walk, WalkDir& dir, bool by_report,
                bool no_descriptor_final) {
  const std::u16string path = PathOf(dir);
  if (!dir.parent) dir.identity = walk.io->status(path).identity;
  Charge charge(walk, dir, walk.workers > 0, by_report);
  const ReportListing report_listing(walk, by_report && walk.workers > 0);
  NameBlock listed;
  if (!dir.names) {
    const ListingEnd end = walk.io->list(path, listed, [&](size_t bytes) {
      // The report's own listing is what the one-thread walk holds too: it
      // is charged, never cut short.
      const bool within = charge.To(bytes);
      if (by_report) return true;
      return within && !walk.stop.load(std::memory_order_relaxed);
    });
    if (end == ListingEnd::kCutShort) return Outcome::kCutShort;
    if (end == ListingEnd::kNoDescriptor && !no_descriptor_final) {
      return Outcome::kNoDescriptor;
    }
  }
  const NameBlock& names = dir.names ? *dir.names : listed;
  std::vector<DirIdentity> identities;
  const size_t kept = TagKeptEntries(
      path, names, dir.recurse, walk.io->status,
      [&](const DirIdentity& identity) { return OnWalk(dir, identity); },
      identities);
  WalkEntries entries(kept);
  size_t k = 0;
  size_t entered = 0;
  for (const NameRef name : names) {
    const uint8_t tag = name.tag();
    if (tag == kLeftOut) continue;
    WalkEntry& entry = entries[k];
    entry.name = name;
    entry.unconfirmed = tag == kUnconfirmed;
    if (tag == kEntered) {
      entry.dir = std::make_unique<WalkDir>();
      WalkDir& sub = *entry.dir;
      sub.show = dir.show;
      sub.recurse = true;
      sub.parent = &dir;
      sub.index = static_cast<uint32_t>(k);
      sub.depth = dir.depth + 1;
      sub.identity = identities[entered++];
    }
    ++k;
  }
  // From here on nothing can fail.
  const size_t cost = CostOf(entries, listed.bytes());
  charge.Keep(cost);
  dir.charged = walk.workers > 0 ? cost : 0;
  dir.entries = std::move(entries);
  dir.listed = std::move(listed);
  return Outcome::kDone;
}

void DiscardListing(Walk& walk, WalkDir& dir) {
  for (WalkEntry& entry : dir.entries) {
    if (entry.dir) DiscardListing(walk, *entry.dir);
  }
  walk.held_bytes.fetch_sub(static_cast<int64_t>(dir.charged));
  dir.charged = 0;
  WalkEntries().swap(dir.entries);
  dir.listed.Clear();
}

namespace {

void DropAhead(Walk& walk, WalkDir& dir) {
  if (!dir.reached) {
    if (dir.state.load() == TaskState::kDone) {
      DiscardListing(walk, dir);
      dir.state.store(TaskState::kPending);
    }
    return;
  }
  for (WalkEntry& entry : dir.entries) {
    if (entry.dir) DropAhead(walk, *entry.dir);
  }
}

}  // namespace

void DropLookAhead(Walk& walk) {
  for (std::unique_ptr<WalkDir>& root : walk.roots) {
    if (root) DropAhead(walk, *root);
  }
}
