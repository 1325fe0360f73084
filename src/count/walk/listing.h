// The rules for one listed directory: which of its entries the walk counts
// and which it enters, beside the name rules of selection.h.
#ifndef LINECOUNT_COUNT_WALK_LISTING_H_
#define LINECOUNT_COUNT_WALK_LISTING_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

// An entry of a listing that the walk keeps: a file to count, or a
// directory to enter with its identity.
struct KeptEntry {
  size_t name;           // its index in the listing
  bool enter;            // a directory to enter; otherwise a file
  DirIdentity identity;  // of the directory, {0, 0} when it cannot be told
  bool unconfirmed;      // a file on the listing's word: no status asked
};

// Whether identity is that of a directory the walk is in now.
using OnWalkTest = std::function<bool(const DirIdentity& identity)>;

// The entries of the listing of dir (names, and plain_files from
// ListDirectory) that the walk keeps, in the listing's order:
// - a regular file whose name is selected is counted;
// - anything else whose name is entered is entered when recurse is set and
//   it is no directory that the walk is in already (on_walk), so that links
//   up the walk end there;
// - a plain file by the listing's word is taken without a status query,
//   unless dir's path or its name holds '<' or '>', of no kind that counts;
//   should it not open, its status is asked then.
// Every status is asked of status_of.
std::vector<KeptEntry> KeptEntriesOf(
    const std::u16string& dir, const std::vector<std::u16string>& names,
    const std::vector<char>& plain_files, bool recurse,
    PathStatus (*status_of)(const std::u16string& path),
    const OnWalkTest& on_walk);

#endif  // LINECOUNT_COUNT_WALK_LISTING_H_
