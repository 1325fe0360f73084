#include "count/walk/chain.h"

#include <algorithm>
#include <new>

namespace {

// Where the costs go, set by a test while no walk runs and read by every
// thread of the walks it then runs: atomic, so that the look needs no lock.
std::atomic<ChainCosts*> counted_costs{nullptr};

// A plain pointer, freed by hand as a worker ends: a thread-local object
// with a destructor would have it registered at its first use, which the C
// library cannot survive when memory runs out.
thread_local FolderChain* thread_chain = nullptr;
thread_local bool holds_folders = false;

// The identities of the first levels are looked through one by one, and
// only those of deeper ones are kept in the chain's map: most trees are
// shallower, and their moves then make no node of it.
constexpr size_t kScannedLevels = 16;

// A folder is held only this deep or deeper: above it a whole path is
// short, and the folder's own open would cost more than it saves.
constexpr size_t kHeldDepth = 3;

}  // namespace

void CountChainCosts(ChainCosts* costs) { counted_costs.store(costs); }

void AddChainCosts(uint64_t steps, uint64_t path_units) {
  ChainCosts* const costs = counted_costs.load(std::memory_order_relaxed);
  if (!costs) return;
  costs->steps.fetch_add(steps, std::memory_order_relaxed);
  costs->path_units.fetch_add(path_units, std::memory_order_relaxed);
}

bool FolderChain::SameFolder(const Level& level, const WalkDir& dir) {
  // A root's identity is had at its listing: a level kept from before
  // then holds none, and is made again.
  return level.dir == &dir && level.serial == dir.serial &&
         level.identity == dir.identity;
}

bool FoldersMayBeHeld(int workers, int reserves) {
  return DescriptorLimit() - 4 >= 2 * workers + reserves + 1;
}

void HoldFoldersOnThisThread(bool hold) { holds_folders = hold; }

size_t FolderChain::SharedDepth(const WalkDir& dir, uint64_t& steps) {
  // Up from dir to the first folder that is on the chain, keeping the ones
  // passed: a folder deeper than the chain cannot be on it.
  below_.clear();
  const WalkDir* on = &dir;
  while (on && on->depth >= levels_.size()) {
    below_.push_back(on);
    on = on->parent;
    ++steps;
  }
  while (on && !SameFolder(levels_[on->depth], *on)) {
    below_.push_back(on);
    on = on->parent;
    ++steps;
  }
  return on ? on->depth + 1 : 0;
}

void FolderChain::CutTo(size_t levels) {
  if (held_levels_ > levels) LetGo();
  while (levels_.size() > levels) {
    if (levels_.size() > kScannedLevels) {
      const auto found = identities_.find(levels_.back().identity);
      if (found != identities_.end() && --found->second == 0) {
        identities_.erase(found);
      }
    }
    levels_.pop_back();
  }
  path_.resize(levels_.empty() ? 0 : levels_.back().path_end);
}

void FolderChain::Push(const WalkDir& dir, uint64_t& units) {
  if (dir.parent) {
    const NameRef name = dir.parent->entries[dir.index].name;
    path_ += u'/';
    name.AppendTo(path_);
    units += name.size() + 1;
  } else {
    path_ = dir.path;
    units += dir.path.size();
  }
  levels_.push_back({&dir, dir.serial, path_.size(), dir.identity});
  if (levels_.size() > kScannedLevels && dir.identity != DirIdentity{}) {
    ++identities_[dir.identity];
  }
}

void FolderChain::MoveTo(const WalkDir& dir, const WalkIo& io) {
  uint64_t steps = 0;
  uint64_t units = 0;
  try {
    CutTo(SharedDepth(dir, steps));
    for (auto at = below_.rbegin(); at != below_.rend(); ++at) {
      Push(**at, units);
    }
  } catch (const std::bad_alloc&) {
    Clear();
    throw;
  }
  HoldEnd(io);
  AddChainCosts(steps, units);
}

const std::u16string& FolderChain::PathOfEntry(NameRef name) {
  path_.resize(levels_.back().path_end);
  path_ += u'/';
  name.AppendTo(path_);
  AddChainCosts(0, name.size() + 1);
  return path_;
}

void FolderChain::HoldEnd(const WalkIo& io) {
  if (held_levels_ == levels_.size() || !holds_folders || !io.hold ||
      levels_.size() <= kHeldDepth) {
    return;
  }
  // From the folder held before, when it is one the end lies in; its path
  // is the first units of the end's.
  const size_t from_length =
      held_levels_ == 0 ? 0 : levels_[held_levels_ - 1].path_end;
  HeldFolder folder;
  const bool held = io.hold(held_, path_, from_length, folder);
  LetGo();
  if (!held) return;
  held_ = folder;
  held_levels_ = levels_.size();
  held_io_ = &io;
}

const HeldFolder* FolderChain::HeldEnd() const {
  return held_levels_ != 0 && held_levels_ == levels_.size() ? &held_ : nullptr;
}

ListingEnd FolderChain::List(
    const WalkIo& io, NameBlock& names,
    const std::function<bool(size_t bytes)>& may_go_on) {
  if (const HeldFolder* const folder = HeldEnd()) {
    const ListingEnd end = io.list_held(*folder, path_, names, may_go_on);
    if (end != ListingEnd::kNoDescriptor) return end;
    LetGo();
  }
  return io.list(path_, names, may_go_on);
}

PathStatus FolderChain::StatusOf(const WalkIo& io, const std::u16string& path) {
  // A status query opens nothing.
  if (const HeldFolder* const folder = HeldEnd()) {
    return io.status_in(*folder, path, levels_.back().path_end + 1);
  }
  return io.status(path);
}

int64_t FolderChain::Load(const WalkIo& io, const std::u16string& path,
                          char* buffer, size_t buffer_size,
                          const ChunkConsumer& consume) {
  if (const HeldFolder* const folder = HeldEnd()) {
    // A shortage at the open, before any chunk, is asked again.
    bool consumed = false;
    try {
      return io.load_in(*folder, path, levels_.back().path_end + 1, buffer,
                        buffer_size,
                        [&consumed, &consume](std::string_view chunk,
                                              const OpenedFile& file) {
                          consumed = true;
                          return consume(chunk, file);
                        });
    } catch (const DescriptorShortage&) {
      if (consumed) throw;
      LetGo();
    }
  }
  return io.load(path, buffer, buffer_size, consume);
}

void FolderChain::LetGo() {
  if (held_levels_ == 0) return;
  held_io_->let_go(held_);
  held_levels_ = 0;
}

bool FolderChain::Holds(const DirIdentity& identity) const {
  const size_t scanned = std::min(levels_.size(), kScannedLevels);
  for (size_t k = 0; k < scanned; ++k) {
    if (levels_[k].identity == identity) return true;
  }
  return identities_.count(identity) != 0;
}

void FolderChain::Clear() {
  LetGo();
  levels_.clear();
  identities_.clear();
  path_.clear();
  below_.clear();
}

FolderChain& ThreadChain() {
  if (!thread_chain) thread_chain = new FolderChain;
  return *thread_chain;
}

void LetGoOfThreadFolder() {
  if (thread_chain) thread_chain->LetGo();
}

void FreeThreadChain() {
  delete thread_chain;
  thread_chain = nullptr;
}
