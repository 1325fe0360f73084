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

// Goes through top and the folders held below it, depth first and without
// recursion, so that a deep tree costs no stack: the folders on the way
// down are the chain of parents from the one at hand back up to top, and
// where each stands among its entries is the index of the one below it.
// Goes into a folder when enter says so, and calls leave on it once what
// is below it is done, or at once when it does not go in; leave may free
// the folder's entries, never the folder.
template <typename Enter, typename Leave>
void GoThrough(WalkDir& top, const Enter& enter, const Leave& leave) {
  if (!enter(top)) {
    leave(top);
    return;
  }
  WalkDir* at = &top;
  size_t next = 0;
  for (;;) {
    if (next < at->entries.size()) {
      WalkDir* const sub = at->entries[next].dir.get();
      if (sub && enter(*sub)) {
        at = sub;
        next = 0;
        continue;
      }
      if (sub) leave(*sub);
      ++next;
      continue;
    }
    WalkDir* const up = at == &top ? nullptr : at->parent;
    next = at->index + 1;
    leave(*at);
    if (!up) return;
    at = up;
  }
}

bool Always(const WalkDir&) { return true; }

}  // namespace

WalkDir::~WalkDir() {
  // Each folder below frees its entries once the folders below it have
  // freed theirs, so that no destructor frees more than one level.
  GoThrough(*this, Always,
            [](WalkDir& dir) { WalkEntries().swap(dir.entries); });
}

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
  GoThrough(dir, Always, [&walk](WalkDir& held) {
    walk.budget.Release(held.charged);
    held.charged = 0;
    WalkEntries().swap(held.entries);
    held.listed.Clear();
  });
}

void DropLookAhead(Walk& walk) {
  // Into the folders the report has reached; each one it has not reached
  // is dropped whole.
  const auto reached = [](const WalkDir& dir) { return dir.reached; };
  const auto drop = [&walk](WalkDir& dir) {
    if (dir.reached || dir.state.load() != TaskState::kDone) return;
    DiscardListing(walk, dir);
    dir.state.store(TaskState::kPending);
  };
  for (std::unique_ptr<WalkDir>& root : walk.roots) {
    if (root) GoThrough(*root, reached, drop);
  }
}
