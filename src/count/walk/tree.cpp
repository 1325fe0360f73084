#include "count/walk/tree.h"

#include <algorithm>

namespace {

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

// The serial of the folder made last, by any thread of any walk: atomic,
// since workers make folders as they list.
std::atomic<uint64_t> last_serial{0};

}  // namespace

uint64_t NextFolderSerial() {
  return last_serial.fetch_add(1, std::memory_order_relaxed) + 1;
}

WalkDir::~WalkDir() {
  // Each folder below frees its entries once the folders below it have
  // freed theirs, so that no destructor frees more than one level.
  GoThrough(*this, Always,
            [](WalkDir& dir) { WalkEntries().swap(dir.entries); });
}

void PlaceBelow(WalkDir& sub, WalkDir& parent, uint32_t index) {
  sub.parent = &parent;
  sub.index = index;
  sub.depth = parent.depth + 1;
  // A jump not set (a root's) counts here as the folder itself. When the
  // parent's jump spans as many levels as its jump's own, the two together are
  // the child's; otherwise the child's is its parent.
  const WalkDir* const up = parent.jump ? parent.jump : &parent;
  const WalkDir* const up_up = up->jump ? up->jump : up;
  sub.jump =
      parent.depth - up->depth == up->depth - up_up->depth ? up_up : &parent;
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

void DiscardListing(LookAheadBudget& budget, WalkDir& dir) {
  GoThrough(dir, Always, [&budget](WalkDir& held) {
    budget.TakeOff(held.held_bytes);
    held.held_bytes = 0;
    WalkEntries().swap(held.entries);
    held.listed.Clear();
  });
}

void DiscardLookAhead(LookAheadBudget& budget,
                      std::vector<std::unique_ptr<WalkDir>>& roots) {
  // Into the folders the report has passed; each one it has not passed is
  // dropped whole.
  const auto passed = [](const WalkDir& dir) { return dir.passed; };
  const auto drop = [&budget](WalkDir& dir) {
    if (dir.passed || dir.state.load() != TaskState::kDone) return;
    DiscardListing(budget, dir);
    dir.state.store(TaskState::kPending);
  };
  for (std::unique_ptr<WalkDir>& root : roots) {
    if (root) GoThrough(*root, passed, drop);
  }
}
