#include "count/walk/order.h"

#include "count/walk/chain.h"

namespace {

Position Up(const Position& position) {
  return PositionOfListing(*position.parent);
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
  // The steps taken are the ones up to the folder both lie in.
  const uint64_t depths = uint64_t{a.depth} + b.depth;
  const auto counted = [&](bool earlier) {
    AddChainCosts(depths - a.depth - b.depth, 0);
    return earlier;
  };
  // Up to the same depth: a position that holds the other comes first.
  while (a.depth > b.depth) {
    a = Up(a);
    if (SamePosition(a, b)) return counted(false);
  }
  while (b.depth > a.depth) {
    b = Up(b);
    if (SamePosition(a, b)) return counted(true);
  }
  // Then up to the same parent, where the listing's order decides.
  while (a.parent != b.parent) {
    a = Up(a);
    b = Up(b);
  }
  return counted(a.index < b.index);
}
