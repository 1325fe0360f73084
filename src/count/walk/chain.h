// The chain of folders that one thread of the walk works in, kept from
// task to task: the whole path of the folder at its end and the identities
// of the folders along it, so that going from one folder to the next costs
// the steps between the two, up to the folder both lie in and down again,
// and never the depth of either. Each thread has its own (ThreadChain), so
// nothing of it is shared.
#ifndef LINECOUNT_COUNT_WALK_CHAIN_H_
#define LINECOUNT_COUNT_WALK_CHAIN_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "count/walk/tree.h"

// What the walk's threads have spent on chains: the steps from a folder to
// its parent, and the units of paths written. Counted only while a test
// asks for it (CountChainCosts), so that a walk pays one look at a null
// pointer per move.
struct ChainCosts {
  std::atomic<uint64_t> steps{0};
  std::atomic<uint64_t> path_units{0};
};

// Counts every thread's costs into costs from now on; null stops it.
void CountChainCosts(ChainCosts* costs);

// Adds steps, and path units written, to the costs counted, if any.
void AddChainCosts(uint64_t steps, uint64_t path_units);

class FolderChain {
 public:
  // Moves the chain's end to dir: up from where it was to the folder that
  // both lie in, then down to dir. A folder of the chain is told from one
  // made since at the same address by its serial. Throws std::bad_alloc,
  // the chain then empty.
  void MoveTo(const WalkDir& dir);
  // The whole path of the folder at the end, as PathOf gives it; the
  // thread's own until it moves. Valid after MoveTo.
  std::u16string& path() { return path_; }
  // The whole path of name in the folder at the end, written after the
  // folder's path in the same room: valid until the next call.
  const std::u16string& PathOfEntry(NameRef name);
  // Whether identity is that of the folder at the end or of one it lies
  // in.
  bool Holds(const DirIdentity& identity) const;
  // Forgets every folder, keeping its room.
  void Clear();

 private:
  struct Level {
    const WalkDir* dir;
    uint64_t serial;
    size_t path_end;  // of this folder's path in path_
    DirIdentity identity;
  };
  struct IdentityHash {
    size_t operator()(const DirIdentity& identity) const {
      return static_cast<size_t>(identity.index * 0x9E3779B97F4A7C15u ^
                                 identity.volume);
    }
  };
  static bool SameFolder(const Level& level, const WalkDir& dir);
  size_t SharedDepth(const WalkDir& dir, uint64_t& steps);
  void CutTo(size_t levels);
  void Push(const WalkDir& dir, uint64_t& units);

  std::vector<Level> levels_;  // the root's first
  std::u16string path_;
  // The identities of levels_, each with how many levels have it.
  std::unordered_map<DirIdentity, uint32_t, IdentityHash> identities_;
  std::vector<const WalkDir*> below_;  // the folders down to the new end
};

// This thread's chain, made at its first use. Throws std::bad_alloc when
// it cannot be made.
FolderChain& ThreadChain();

// Frees this thread's chain, if it has one, as a worker ends.
void FreeThreadChain();

#endif  // LINECOUNT_COUNT_WALK_CHAIN_H_
