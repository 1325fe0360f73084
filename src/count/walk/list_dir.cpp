#include "count/walk/list_dir.h"

#include <vector>

#include "count/walk/chain.h"
#include "count/walk/listing.h"
#include "count/walk/queue.h"

namespace {

// The bytes that entries take, with the directories below them and their
// tasks in the queues, and the names_bytes of the block their names are in.
size_t CostOf(const WalkEntries& entries, size_t names_bytes) {
  size_t bytes = entries.capacity() * sizeof(WalkEntry) +
                 entries.size() * sizeof(Task) + names_bytes;
  for (const WalkEntry& entry : entries) {
    if (entry.dir) bytes += sizeof(WalkDir);
  }
  return bytes;
}

// The entries that names tagged (listing.h) make, below dir.
WalkEntries EntriesOf(WalkDir& dir, const NameBlock& names, size_t kept,
                      const std::vector<DirIdentity>& identities) {
  WalkEntries entries(kept);
  size_t k = 0;
  size_t entered = 0;
  for (const NameRef name : names) {
    const uint8_t tag = name.tag();
    if (tag == kLeftOut) continue;
    WalkEntry& entry = entries[k];
    entry.name = name;
    entry.unconfirmed = tag == kUnconfirmed;
    if (tag == kEntered) {
      entry.dir = std::make_unique<WalkDir>();
      WalkDir& sub = *entry.dir;
      sub.show = dir.show;
      sub.recurse = true;
      PlaceBelow(sub, dir, static_cast<uint32_t>(k));
      sub.identity = identities[entered++];
    }
    ++k;
  }
  return entries;
}

}  // namespace

Outcome ListDir(const TaskContext& context, WalkDir& dir,
                LookAheadBudget::Listing& hold, bool by_report) {
  const WalkIo& io = context.io;
  // A status that cannot be had is a failure of the listing, as one of
  // the listing itself is: not final here, it is the report's to ask.
  bool status_failed = false;
  const auto noted = [&status_failed](const PathStatus& status) {
    status_failed = status_failed || status.unknown;
    return status;
  };
  if (!dir.parent) dir.identity = noted(io.status(dir.path)).identity;
  // The thread's chain ends at dir from here on, with its whole path.
  FolderChain& chain = ThreadChain();
  chain.MoveTo(dir, io);
  std::u16string& path = chain.path();
  NameBlock listed;
  if (!dir.names) {
    const ListingEnd end = chain.List(io, listed, [&](size_t bytes) {
      // The report's own listing is what the one-thread walk holds too: it
      // is held against the budget, never called off.
      const bool within = hold.To(bytes);
      if (by_report) return true;
      return within && !context.stop.stopped();
    });
    if (end == ListingEnd::kCalledOff) return Outcome::kOverBudget;
    if (end == ListingEnd::kNoDescriptor && !context.shortage_final) {
      return Outcome::kNoDescriptor;
    }
    if (end == ListingEnd::kFailed && !context.failure_final) {
      return Outcome::kFailed;
    }
  }
  const NameBlock& names = dir.names ? *dir.names : listed;
  std::vector<DirIdentity> identities;
  const size_t kept = TagKeptEntries(
      path, names, dir.recurse,
      [&](const std::u16string& of) { return noted(chain.StatusOf(io, of)); },
      [&chain](const DirIdentity& identity) { return chain.Holds(identity); },
      identities);
  if (status_failed && !context.failure_final) return Outcome::kFailed;
  WalkEntries entries = EntriesOf(dir, names, kept, identities);
  // From here on nothing can fail.
  dir.held_bytes = hold.Keep(CostOf(entries, listed.bytes()));
  dir.entries = std::move(entries);
  dir.listed = std::move(listed);
  return Outcome::kDone;
}
