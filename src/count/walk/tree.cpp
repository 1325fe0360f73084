// The tree of listed directories that the walk holds, and its memory: the
// path of a directory from its names, a directory's listing into its
// entries with what they cost charged to the look-ahead's budget
// (budget.h), and what is freed when the look-ahead is dropped.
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

Outcome ListDir(Walk& walk, WalkDir& dir, bool by_report) {
  const std::u16string path = PathOf(dir);
  if (!dir.parent) dir.identity = walk.io->status(path).identity;
  LookAheadBudget::Listing charge(walk.budget, dir, walk.workers > 0,
                                  by_report);
  const LookAheadBudget::ReportListing report_listing(
      walk.budget, by_report && walk.workers > 0);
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
    if (end == ListingEnd::kNoDescriptor && !ShortageIsResult(walk)) {
      return Outcome::kShort;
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
  walk.budget.Release(dir.charged);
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
