#include "count/walk/tree.h"

#include <algorithm>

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
  for (WalkEntry& entry : dir.entries) {
    if (entry.dir) DiscardListing(budget, *entry.dir);
  }
  budget.Release(dir.held_bytes);
  dir.held_bytes = 0;
  WalkEntries().swap(dir.entries);
  dir.listed.Clear();
}

namespace {

void DropAhead(LookAheadBudget& budget, WalkDir& dir) {
  if (!dir.passed) {
    if (dir.state.load() == TaskState::kDone) {
      DiscardListing(budget, dir);
      dir.state.store(TaskState::kPending);
    }
    return;
  }
  for (WalkEntry& entry : dir.entries) {
    if (entry.dir) DropAhead(budget, *entry.dir);
  }
}

}  // namespace

void DropLookAhead(LookAheadBudget& budget,
                   std::vector<std::unique_ptr<WalkDir>>& roots) {
  for (std::unique_ptr<WalkDir>& root : roots) {
    if (root) DropAhead(budget, *root);
  }
}
