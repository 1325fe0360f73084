#include "count/walk/order.h"

namespace {

Place Up(const Place& place) { return PlaceOfListing(*place.parent); }

bool SamePlace(const Place& a, const Place& b) {
  return a.parent == b.parent && a.index == b.index;
}

}  // namespace

Place PlaceOfListing(const WalkDir& dir) {
  return {dir.parent, dir.index, dir.depth};
}

Place PlaceOfEntry(const WalkDir& dir, size_t index) {
  return {&dir, static_cast<uint32_t>(index), dir.depth + 1};
}

bool EarlierInWalk(Place a, Place b) {
  // Up to the same depth: a place that holds the other comes first.
  while (a.depth > b.depth) {
    a = Up(a);
    if (SamePlace(a, b)) return false;
  }
  while (b.depth > a.depth) {
    b = Up(b);
    if (SamePlace(a, b)) return true;
  }
  // Then up to the same parent, where the listing's order decides.
  while (a.parent != b.parent) {
    a = Up(a);
    b = Up(b);
  }
  return a.index < b.index;
}
