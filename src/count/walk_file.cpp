#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>

#include "count/line_counter.h"
#include "count/walk_state.h"

namespace {

// A file of more chunks than this is split when a worker is free, and at
// most this many workers join its reader. Reads of one file at different
// offsets go on side by side; a few threads read and count faster than one.
constexpr uint32_t kChunksBeforeSplit = 4;

// The read buffer of this thread, made at its first file, so that a thread
// that reads none takes no memory for it: a chunk and the two bytes after.
char* ReadBuffer() {
  thread_local std::unique_ptr<char[]> buffer(new char[kReadChunkSize + 64]);
  return buffer.get();
}

// Takes the next chunks of split, reads and counts each, until one holds
// the end of the file.
void CountChunks(Split& split) {
  char* const buffer = ReadBuffer();
  uint32_t hits = 0;
  while (!split.ended.load(std::memory_order_relaxed)) {
    if (split.walk->stop.load(std::memory_order_relaxed)) throw Stopped();
    const uint64_t chunk = split.next.fetch_add(1);
    const int64_t offset =
        split.base + static_cast<int64_t>(chunk * kReadChunkSize);
    const size_t got =
        ReadFileAt(split.file, offset, buffer, kReadChunkSize + 2);
    LineTally tally;
    if (split.walk->count) TallyBytes(tally, std::string_view(buffer, got));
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

// Offers split to idle workers, counts it with them, and returns once none
// of them holds it any longer, normally or not.
struct SplitHolder {
  Walk& walk;
  Split& split;
  SplitHolder(Walk& walk, Split& split);
  ~SplitHolder();
};

SplitHolder::SplitHolder(Walk& walk, Split& split) : walk(walk), split(split) {
  std::lock_guard<std::mutex> lock(walk.mutex);
  walk.splits.push_back(&split);
  const int wake = std::min(walk.idle, kMostSplitHelpers);
  for (int i = 0; i < wake; ++i) walk.work_ready.notify_one();
}

SplitHolder::~SplitHolder() {
  split.ended.store(true);  // already so, unless a read failed here
  std::unique_lock<std::mutex> lock(walk.mutex);
  std::erase(walk.splits, &split);
  walk.split_done.wait(lock, [&] { return split.helpers == 0; });
}

}  // namespace

// A worker's part of split.
void HelpCount(Split& split) {
  try {
    CountChunks(split);
  } catch (const std::runtime_error&) {
    split.failed.store(true);
    split.ended.store(true);
  }
}

// Reads and counts the file of entry, keeping its count and size, or that
// it could not be read. Its chunks are counted as they are read; the rest
// of a big file is split among its reader and the workers that are free.
void CountFile(Walk& walk, const WalkDir& dir, WalkEntry& entry) {
  // Built for each file; one per thread saves the allocation.
  thread_local std::u16string path;
  char* const buffer = ReadBuffer();
  path.assign(dir.path);
  path += u'/';
  path += entry.name;
  try {
    LineTally tally;
    uint32_t chunks = 0;
    int64_t done = 0;
    entry.size = LoadFileBytes(
        path, buffer,
        [&](std::string_view chunk, const OpenedFile& file) -> char* {
          if (walk.stop.load(std::memory_order_relaxed)) throw Stopped();
          if (walk.count) TallyBytes(tally, chunk);
          done += static_cast<int64_t>(chunk.size());
          if (++chunks < kChunksBeforeSplit || walk.workers == 0 ||
              chunk.size() < kReadChunkSize) {
            return buffer;
          }
          // The tally holds the hits of every index but the last two
          // read, whose bytes two places on are not yet read: the split
          // begins there.
          Split split;
          split.file = file;
          split.base = done - 2;
          split.walk = &walk;
          {
            const SplitHolder holder(walk, split);
            CountChunks(split);
          }
          if (split.failed.load()) Fail(kReadFailure);
          tally.hits += split.hits.load();
          tally.held = 0;  // its last two bytes are counted in the split
          return nullptr;
        });
    entry.lines = walk.count ? FinishTally(tally) : 0;
  } catch (const std::runtime_error&) {
    // A file taken on the listing's word whose status shows no regular
    // file (it cannot be read, as in a folder that may be listed but not
    // searched) was never one to count: the walk passes over it, as it
    // passes over every entry of that kind. Any other file that cannot be
    // read ends the run.
    if (entry.unconfirmed && KindOfPath(path) != kFileKind) {
      entry.skipped = true;
    } else {
      entry.failed = true;
    }
  }
}
