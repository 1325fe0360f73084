// The rules for one listed directory: which of its entries the walk counts
// and which it enters, beside the name rules of selection.h.
#ifndef LINECOUNT_COUNT_WALK_LISTING_H_
#define LINECOUNT_COUNT_WALK_LISTING_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

// What the walk makes of a listed name, set as its tag.
enum EntryTag : uint8_t {
  kLeftOut = 0,      // neither counted nor entered
  kCounted = 1,      // a file to count, its status asked
  kUnconfirmed = 2,  // a file to count on the listing's word alone
  kEntered = 3,      // a directory to enter
};

// Whether identity is that of a directory the walk is in now.
using OnWalkTest = std::function<bool(const DirIdentity& identity)>;

// The status query that the rules ask of each entry that needs one.
using StatusQuery = std::function<PathStatus(const std::u16string& path)>;

// Tags each name of the listing of dir with what the walk keeps of it, and
// gives how many it keeps; the identities of the entered ones are added to
// identities, given empty, in the listing's order ({0, 0} when one cannot
// be told):
// - a regular file whose name is selected is counted;
// - anything else whose name is entered is entered when recurse is set and
//   it is no directory that the walk is in already (on_walk), so that links
//   up the walk end there;
// - a plain file by the listing's word is taken without a status query,
//   unless dir's path or its name holds '<' or '>', of no kind that counts;
//   should it not open, its status is asked then.
// Every status is asked of status_of, of the entry's path written after
// dir's in dir's own room, which is as it was when this returns. Throws
// std::bad_alloc when memory runs out, some names tagged and the others not.
size_t TagKeptEntries(std::u16string& dir, const NameBlock& names, bool recurse,
                      const StatusQuery& status_of, const OnWalkTest& on_walk,
                      std::vector<DirIdentity>& identities);

#endif  // LINECOUNT_COUNT_WALK_LISTING_H_
