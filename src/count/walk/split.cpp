#include "count/walk/split.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string_view>

#include "count/walk/read_buffer.h"

namespace {

// Takes the next chunks of split, reads each from file, this thread's
// handle of it, and counts it, until one holds the end of the file.
void CountChunks(Split& split, const OpenedFile& file) {
  char* const buffer_start = ReadBuffer();
  uint32_t hits = 0;
  while (!split.ended.load(std::memory_order_relaxed)) {
    if (split.walk->stop.load(std::memory_order_relaxed)) throw Stopped();
    const uint64_t chunk = split.next.fetch_add(1);
    const int64_t offset =
        split.base + static_cast<int64_t>(chunk * kReadChunkSize);
    char* const buffer = buffer_start + (offset & (kReadAlignment - 1));
    const size_t got =
        split.walk->io->read_at(file, offset, buffer, kReadChunkSize + 2);
    LineTally tally;
    split.walk->io->tally(tally, std::string_view(buffer, got));
    if (got == kReadChunkSize + 2) {
      hits += tally.hits;  // every index of the chunk has its two bytes
      continue;
    }
    // The end is in this chunk: its last index has the closing zero two
    // places on. Chunks past the end hold no byte and add nothing.
    hits += static_cast<uint32_t>(FinishTally(tally)) - 1;
    split.ended.store(true, std::memory_order_relaxed);
  }
  split.hits.fetch_add(hits);
}

SplitOffer* OfferOf(Walk& walk, const Split& split) REQUIRES(walk.mutex) {
  for (SplitOffer& offer : walk.splits) {
    if (offer.split == &split) return &offer;
  }
  return nullptr;
}

// Offers split to idle workers while it lives, and on its way out returns
// only once none of them holds it any longer, normally or not.
class SplitHolder {
 public:
  SplitHolder(Walk& walk, Split& split) : walk_(walk), split_(split) {
    MutexLock lock(walk.mutex);
    walk.splits.push_back({&split});
    // Every free worker: each one more made it faster (one 1 GiB file on
    // 15 processors: 49 ms with 3 helpers, 31 ms with 7, 24.5 ms with 14).
    for (int i = 0; i < walk.idle; ++i) walk.work_ready.NotifyOne();
  }
  ~SplitHolder() {
    split_.ended.store(true);  // already so, unless a read failed here
    MutexLock lock(walk_.mutex);
    OfferOf(walk_, split_)->open = false;
    while (OfferOf(walk_, split_)->helpers > 0) {
      walk_.split_done.Wait(walk_.mutex);
    }
    std::erase_if(walk_.splits, [&](const SplitOffer& offer) {
      return offer.split == &split_;
    });
  }

 private:
  Walk& walk_;
  Split& split_;
};

}  // namespace

bool SplitsNow(const Walk& walk, uint32_t chunks, size_t chunk_size) {
  return chunks >= kChunksBeforeSplit && walk.workers > 0 &&
         chunk_size == kReadChunkSize;
}

void CountRestSplit(Walk& walk, const std::u16string& path,
                    const OpenedFile& file, int64_t tallied, LineTally& tally) {
  Split split;
  split.path = &path;
  split.file = file;
  // The tally holds the hits of every index but the last two read, whose
  // bytes two places on are not yet read: the split begins there.
  split.base = tallied - 2;
  split.walk = &walk;
  {
    const SplitHolder holder(walk, split);
    CountChunks(split, file);
  }
  // A helper that saw the walk stop has left its chunk uncounted.
  if (walk.stop.load()) throw Stopped();
  if (split.failed.load()) Fail(kReadFailure);
  tally.hits += split.hits.load();
  tally.held = 0;  // its last two bytes are counted in the split
}

bool HelpOfferedSplit(Walk& walk) {
  // A chunk and the two bytes after it need a whole buffer, which reserves
  // do not have.
  if (walk_role != WalkRole::kWorker || !HasReadBuffer()) return false;
  auto open = std::find_if(walk.splits.begin(), walk.splits.end(),
                           [](const SplitOffer& offer) { return offer.open; });
  if (open == walk.splits.end()) return false;
  Split& split = *open->split;
  if (split.ended.load()) {
    open->open = false;  // nothing is left to help with
    return true;
  }
  ++open->helpers;
  walk.mutex.Unlock();
  // A helper with a descriptor table of its own opens the file again, and
  // takes no chunk unless it holds the very file that the reader reads.
  OpenedFile mine;
  const bool opened = walk.io->open_same(*split.path, split.file, mine);
  if (opened) {
    try {
      CountChunks(split, mine);
    } catch (const Stopped&) {
      split.ended.store(true);  // its reader sees the stop and gives it up
    } catch (const std::runtime_error&) {
      split.failed.store(true);
      split.ended.store(true);
    }
    walk.io->close_same(mine, split.file);
  }
  walk.mutex.Lock();
  // The offer is still there: its reader waits for its helpers to leave.
  SplitOffer& offer = *OfferOf(walk, split);
  // Nothing is left to help with; or the file could not be had here, and
  // would not be for the next helper either (it has changed, or there is
  // no descriptor to spare), which would only try again and again.
  if (split.ended.load() || !opened) offer.open = false;
  if (--offer.helpers == 0) walk.split_done.NotifyAll();
  return true;
}
