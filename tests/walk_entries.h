// Folders of the walk's tree made by hand, for the tests of its parts that
// take a tree without listing one.
#ifndef LINECOUNT_TESTS_WALK_ENTRIES_H_
#define LINECOUNT_TESTS_WALK_ENTRIES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "count/walk/tree.h"

// Gives dir's entries, each a file, or a directory when its name is "dir".
inline void SetEntries(WalkDir& dir, const std::vector<std::u16string>& names) {
  for (const std::u16string& name : names) dir.listed.Add(name, false);
  dir.entries = WalkEntries(names.size());
  size_t k = 0;
  for (const NameRef name : dir.listed) dir.entries[k++].name = name;
  for (k = 0; k < names.size(); ++k) {
    if (names[k] != u"dir") continue;
    auto sub = std::make_unique<WalkDir>();
    sub->parent = &dir;
    sub->index = static_cast<uint32_t>(k);
    sub->depth = dir.depth + 1;
    dir.entries[k].dir = std::move(sub);
  }
}

#endif  // LINECOUNT_TESTS_WALK_ENTRIES_H_
