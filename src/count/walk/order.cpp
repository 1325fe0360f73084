#include "count/walk/order.h"

#include "count/walk/chain.h"

namespace {

const WalkDir* JumpOf(const WalkDir& dir) {
  return dir.jump ? dir.jump : dir.parent;
}

// The folder at depth that dir lies in, or dir itself at its own depth.
const WalkDir* FolderAt(const WalkDir* dir, uint32_t depth, uint64_t& steps) {
  while (dir->depth > depth) {
    const WalkDir* const jump = JumpOf(*dir);
    dir = jump && jump->depth >= depth ? jump : dir->parent;
    ++steps;
  }
  return dir;
}

// Up from a to the listing of the folder at depth that it lies in.
Position Lifted(const Position& a, uint32_t depth, uint64_t& steps) {
  return PositionOfListing(*FolderAt(a.parent, depth, steps));
}

bool SamePosition(const Position& a, const Position& b) {
  return a.parent == b.parent && a.index == b.index;
}

}  // namespace

Position PositionOfListing(const WalkDir& dir) {
  return {dir.parent, dir.index, dir.depth};
}

Position PositionOfEntry(const WalkDir& dir, size_t index) {
  return {&dir, static_cast<uint32_t>(index), dir.depth + 1};
}

bool EarlierInWalk(Position a, Position b) {
  // Up the jumps (tree.h) rather than folder by folder, so that the steps
  // taken come to the logarithm of the depths at most.
  uint64_t steps = 0;
  const auto counted = [&steps](bool earlier) {
    AddChainCosts(steps, 0);
    return earlier;
  };
  // Up to the same depth: a position that holds the other comes first.
  if (a.depth > b.depth) {
    a = Lifted(a, b.depth, steps);
    if (SamePosition(a, b)) return counted(false);
  } else if (b.depth > a.depth) {
    b = Lifted(b, a.depth, steps);
    if (SamePosition(a, b)) return counted(true);
  }
  // Then up to the folders of the same parent, whose order in its listing
  // decides. Two folders at one depth have their jumps at one depth too
  // (but for folders placed by hand): where those differ, the parent the
  // two share is above them.
  if (a.parent != b.parent) {
    const WalkDir* x = a.parent;
    const WalkDir* y = b.parent;
    while (x->parent != y->parent) {
      const WalkDir* const jump_x = JumpOf(*x);
      const WalkDir* const jump_y = JumpOf(*y);
      if (jump_x != jump_y && jump_x->depth == jump_y->depth) {
        x = jump_x;
        y = jump_y;
      } else {
        x = x->parent;
        y = y->parent;
      }
      steps += 2;
    }
    a = PositionOfListing(*x);
    b = PositionOfListing(*y);
  }
  return counted(a.index < b.index);
}
