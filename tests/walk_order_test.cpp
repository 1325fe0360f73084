#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "count/walk/chain.h"
#include "count/walk/order.h"
#include "count/walk/queue.h"
#include "walk_entries.h"

namespace {

// Makes r0 = {a, d = {x, e = {z}, y}, b}.
void SetNestedEntries(WalkDir& r0) {
  SetEntries(r0, {u"a", u"dir", u"b"});
  WalkDir& d = *r0.entries[1].dir;
  SetEntries(d, {u"x", u"dir", u"y"});
  SetEntries(*d.entries[1].dir, {u"z"});
}

TEST(WalkOrder, EachPlaceComesBeforeEveryLaterOneAndNoEarlierOne) {
  // Two roots: r0 = {a, d = {x, e = {z}, y}, b}, r1 = {c}, and a third,
  // empty one.
  WalkDir r0, r1, r2;
  r1.index = 1;
  r2.index = 2;
  SetNestedEntries(r0);
  WalkDir& d = *r0.entries[1].dir;
  WalkDir& e = *d.entries[1].dir;
  SetEntries(r1, {u"c"});
  // Every place, in the order the walk visits them.
  const struct {
    const char* name;
    Position place;
  } kVisits[] = {
      {"r0", PositionOfListing(r0)}, {"a", PositionOfEntry(r0, 0)},
      {"d", PositionOfListing(d)},   {"x", PositionOfEntry(d, 0)},
      {"e", PositionOfListing(e)},   {"z", PositionOfEntry(e, 0)},
      {"y", PositionOfEntry(d, 2)},  {"b", PositionOfEntry(r0, 2)},
      {"r1", PositionOfListing(r1)}, {"c", PositionOfEntry(r1, 0)},
      {"r2", PositionOfListing(r2)},
  };
  for (const auto& first : kVisits) {
    for (const auto& second : kVisits) {
      SCOPED_TRACE(std::string(first.name) + " against " + second.name);
      const bool earlier = &first < &second;
      EXPECT_EQ(earlier, EarlierInWalk(first.place, second.place));
    }
  }
  // A directory's listing is at its place among its parent's entries.
  EXPECT_FALSE(EarlierInWalk(PositionOfEntry(r0, 1), PositionOfListing(d)));
  EXPECT_FALSE(EarlierInWalk(PositionOfListing(d), PositionOfEntry(r0, 1)));
}

// A chain of depth folders below top, each the second entry of the one
// above it, after a file; gives the last.
WalkDir& ChainBelow(WalkDir& top, uint32_t depth) {
  WalkDir* at = &top;
  for (uint32_t level = 0; level < depth; ++level) {
    at->entries = WalkEntries(2);
    auto sub = std::make_unique<WalkDir>();
    PlaceBelow(*sub, *at, 1);
    at->entries[1].dir = std::move(sub);
    at = at->entries[1].dir.get();
  }
  at->entries = WalkEntries(1);
  return *at;
}

TEST(WalkOrder, PlacesFarApartOnChainsAreToldApartInFewSteps) {
  // Two chains side by side below a root, and a file before each: going
  // up by the folders' jumps, the steps between the bottom of one and the
  // top or the bottom of the other grow with the logarithm of the depth.
  // Folder by folder they would be the depth, 200 and 400 here.
  constexpr uint64_t kMostSteps = 48;
  for (const uint32_t depth : {200u, 400u}) {
    SCOPED_TRACE(depth);
    WalkDir root;
    root.entries = WalkEntries(3);
    for (uint32_t k = 1; k < 3; ++k) {
      root.entries[k].dir = std::make_unique<WalkDir>();
      PlaceBelow(*root.entries[k].dir, root, k);
    }
    WalkDir& one = ChainBelow(*root.entries[1].dir, depth);
    WalkDir& other = ChainBelow(*root.entries[2].dir, depth);
    const struct {
      Position first;
      Position then;
    } kPairs[] = {
        {PositionOfEntry(root, 0), PositionOfEntry(one, 0)},
        {PositionOfEntry(*root.entries[1].dir, 0), PositionOfEntry(one, 0)},
        {PositionOfEntry(one, 0), PositionOfEntry(other, 0)},
        {PositionOfEntry(one, 0), PositionOfListing(other)},
        {PositionOfListing(*one.parent), PositionOfEntry(one, 0)},
    };
    for (const auto& pair : kPairs) {
      for (const bool turned : {false, true}) {
        ChainCosts costs;
        CountChainCosts(&costs);
        const bool earlier = turned ? EarlierInWalk(pair.then, pair.first)
                                    : EarlierInWalk(pair.first, pair.then);
        CountChainCosts(nullptr);
        EXPECT_EQ(!turned, earlier);
        EXPECT_LE(costs.steps.load(), kMostSteps);
      }
    }
  }
}

// The names of files taken from queue until it is empty.
std::u16string TakeAll(FileQueue& queue) {
  std::u16string names;
  while (!queue.empty()) {
    const Task task = queue.Take();
    task.dir->entries[task.index].name.AppendTo(names);
  }
  queue.Finished(names.size());
  return names;
}

TEST(WalkOrder, FilesAreTakenEarliestFirstAndGivenBackOnesFirstAgain) {
  // r0 = {a, d = {x, e = {z}, y}, b}, listed from the outside in, as the
  // walk lists them; then r1 = {f = {}, c, g = {}}, whose first and last
  // entries are no files.
  WalkDir r0, r1;
  r1.index = 1;
  SetNestedEntries(r0);
  WalkDir& d = *r0.entries[1].dir;
  WalkDir& e = *d.entries[1].dir;
  SetEntries(r1, {u"dir", u"c", u"dir"});
  FileQueue queue;
  queue.AddRun(r1);
  queue.AddRun(r0);
  queue.AddRun(d);
  queue.AddRun(*r1.entries[0].dir);  // no files: nothing to take
  EXPECT_EQ(5u, queue.size());
  // Taken up to x, and x given back; e is listed only now.
  queue.KeepRoomFor(2);
  EXPECT_EQ(u"a", queue.top().dir->entries[queue.top().index].name.Text());
  queue.Take();  // a
  const Task x = queue.Take();
  EXPECT_EQ(u"x", x.dir->entries[x.index].name.Text());
  queue.Finished(1);
  queue.Return(x);
  queue.AddRun(e);
  EXPECT_EQ(5u, queue.size());
  EXPECT_EQ(u"xzybc", TakeAll(queue));
}

}  // namespace
