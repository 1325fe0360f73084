// The chain of folders that one thread of the walk works in, kept from
// task to task: the whole path of the folder at its end and the identities
// of the folders along it, so that going from one folder to the next costs
// the steps between the two, up to the folder both lie in and down again,
// and never the depth of either. Each thread has its own (ThreadChain), so
// nothing of it is shared.
//
// The chain of the report or a worker also holds a folder open, where the
// walk's table can (WalkIo::hold), so that the system looks each name up
// in it rather than resolve every folder of its whole path again: the
// folder at the end, opened from the one held before when that is still
// on the chain, so that going down a chain costs the system the steps
// down and no more. A folder costs a descriptor beside the one a call
// opens; the walk holds folders only where the descriptor limit has room
// for both on every thread (FoldersMayBeHeld), and a shortage of
// descriptors met through a held folder lets it go and asks again by the
// whole path, so that no thread meets a shortage that whole paths would
// not have met.
#ifndef LINECOUNT_COUNT_WALK_CHAIN_H_
#define LINECOUNT_COUNT_WALK_CHAIN_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "count/walk/io.h"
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

// Whether the report and workers may hold a folder each: the descriptor
// limit has room, beside the three standard streams and the report's own,
// for the report's folder, two descriptors on each of workers and one on
// each of reserves, which hold none.
bool FoldersMayBeHeld(int workers, int reserves);

// Whether the chain of this thread holds folders, from now on; none does
// until it is told so.
void HoldFoldersOnThisThread(bool hold);

class FolderChain {
 public:
  // Moves the chain's end to dir: up from where it was to the folder that
  // both lie in, then down to dir. A folder of the chain is told from one
  // made since at the same address by its serial. Where this thread holds
  // folders, the end is then held, or none is. Throws std::bad_alloc, the
  // chain then empty.
  void MoveTo(const WalkDir& dir, const WalkIo& io);
  // The whole path of the folder at the end, as PathOf gives it; the
  // thread's own until it moves. Valid after MoveTo.
  std::u16string& path() { return path_; }
  // The whole path of name in the folder at the end, written after the
  // folder's path in the same room: valid until the next call.
  const std::u16string& PathOfEntry(NameRef name);
  // Whether identity is that of the folder at the end or of one it lies
  // in.
  bool Holds(const DirIdentity& identity) const;
  // The calls of io on the folder at the end, and on path, the whole path
  // of one of its entries (PathOfEntry, or written after path() as
  // TagKeptEntries does): through the folder held, when MoveTo held the
  // end (a thread that holds folders, an end deep enough to be worth it),
  // else by the whole path. Each gives and throws what io's call on the
  // whole path does.
  ListingEnd List(const WalkIo& io, NameBlock& names,
                  const std::function<bool(size_t bytes)>& may_go_on);
  PathStatus StatusOf(const WalkIo& io, const std::u16string& path);
  int64_t Load(const WalkIo& io, const std::u16string& path, char* buffer,
               size_t buffer_size, const ChunkConsumer& consume);
  // Lets go of the folder held, if any.
  void LetGo();
  // Forgets every folder, keeping its room, and lets go of the one held.
  void Clear();
  ~FolderChain() { LetGo(); }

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
  void HoldEnd(const WalkIo& io);
  const HeldFolder* HeldEnd() const;

  std::vector<Level> levels_;  // the root's first
  std::u16string path_;
  // The identities of levels_ past the first few (chain.cpp), each with
  // how many levels have it.
  std::unordered_map<DirIdentity, uint32_t, IdentityHash> identities_;
  std::vector<const WalkDir*> below_;  // the folders down to the new end
  // The folder held, that of levels_[held_levels_ - 1], through held_io_;
  // none when held_levels_ is 0.
  HeldFolder held_;
  size_t held_levels_ = 0;
  const WalkIo* held_io_ = nullptr;
};

// This thread's chain, made at its first use. Throws std::bad_alloc when
// it cannot be made.
FolderChain& ThreadChain();

// Lets go of the folder that this thread's chain holds, if any: as a
// worker stops taking work, before the report's thread starts threads (each
// copies its descriptor table) and as its walk stops.
void LetGoOfThreadFolder();

// Frees this thread's chain, if it has one, as a worker ends.
void FreeThreadChain();

#endif  // LINECOUNT_COUNT_WALK_CHAIN_H_
