#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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
