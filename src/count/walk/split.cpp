#include "count/walk/split.h"

#include <stdexcept>
#include <string_view>

#include "count/walk/read_buffer.h"

namespace {

// Takes the next chunks of split, reads each from file, this thread's
// handle of it, and counts it, until one holds the end of the file.
void CountChunks(const WalkIo& io, StopToken stop, Split& split,
                 const OpenedFile& file) {
  char* const buffer_start = ReadBuffer();
  uint32_t hits = 0;
  while (!split.ended.load(std::memory_order_relaxed)) {
    if (stop.stopped()) throw Stopped();
    const uint64_t chunk = split.next.fetch_add(1);
    const int64_t offset =
        split.base + static_cast<int64_t>(chunk * kReadChunkSize);
    char* const buffer = buffer_start + (offset & (kReadAlignment - 1));
    const size_t got = io.read_at(file, offset, buffer, kReadChunkSize + 2);
    LineTally tally;
    io.tally(tally, std::string_view(buffer, got));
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

// Keeps split on offer while it lives, and on its way out returns only
// once no helper holds it any longer, normally or not.
class SplitOnOffer {
 public:
  SplitOnOffer(ReadHelp& help, Split& split) : help_(help), split_(split) {
    help_.OfferSplit(split_);
  }
  ~SplitOnOffer() {
    split_.ended.store(true);  // already so, unless a read failed here
    help_.EndSplit(split_);
  }
  SplitOnOffer(const SplitOnOffer&) = delete;
  SplitOnOffer& operator=(const SplitOnOffer&) = delete;

 private:
  ReadHelp& help_;
  Split& split_;
};

}  // namespace

bool SplitsNow(bool has_workers, uint32_t chunks, size_t chunk_size) {
  return chunks >= kChunksBeforeSplit && has_workers &&
         chunk_size == kReadChunkSize;
}

void CountRestSplit(const TaskContext& context, ReadHelp& help,
                    const std::u16string& path, const OpenedFile& file,
                    int64_t tallied, LineTally& tally) {
  Split split;
  split.path = &path;
  split.file = file;
  // The tally holds the hits of every index but the last two read, whose
  // bytes two places on are not yet read: the split begins there.
  split.base = tallied - 2;
  {
    const SplitOnOffer offer(help, split);
    CountChunks(context.io, context.stop, split, file);
  }
  // A helper that saw the walk stop has left its chunk uncounted.
  if (context.stop.stopped()) throw Stopped();
  if (split.failed.load()) throw HelperFailure();
  tally.hits += split.hits.load();
  tally.held = 0;  // its last two bytes are counted in the split
}

bool HelpSplit(const WalkIo& io, StopToken stop, Split& split) {
  // A helper with a descriptor table of its own opens the file again, and
  // takes no chunk unless it holds the very file that the reader reads.
  OpenedFile mine;
  bool opened = false;
  try {
    opened = io.open_same(*split.path, split.file, mine);
  } catch (const std::bad_alloc&) {
    // Its path's bytes could not be had: no helper is needed.
  }
  if (opened) {
    try {
      CountChunks(io, stop, split, mine);
    } catch (const Stopped&) {
      // Its reader sees the stop too, and gives the split up.
    } catch (const std::runtime_error&) {
      split.failed.store(true);
      split.ended.store(true);
    }
    io.close_same(mine, split.file);
  }
  return split.ended.load() || !opened;
}
