// Reading and counting one file, and both sides of a big file's split: the
// reader's offer and wait, and a free worker's help.
#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string_view>

#include "count/line_counter.h"
#include "count/walk/shared.h"

namespace {

// A file of more chunks than this is split when a worker is free. Reads of
// one file at different offsets go on side by side, and many threads read
// and count faster than one.
constexpr uint32_t kChunksBeforeSplit = 4;

// Frees a read buffer, made page-aligned: the system copies into a buffer
// at the start of a page faster than into one at any other offset.
constexpr std::align_val_t kPage{4096};

// A file's open and first read that take longer, in nanoseconds, waited
// for the disk.
constexpr int64_t kSlowFirstRead = 500'000;

// The alignment within which a read lands at the file offset's own place.
constexpr int64_t kReadAlignment = 64;

// The read buffer of this thread, made at its first file, so that a thread
// that reads none takes no memory for it: a chunk and the two bytes after,
// from any place within kReadAlignment.
// A plain pointer, freed by hand as a worker ends: a thread-local object
// with a destructor would have it registered at its first use, which the C
// library cannot survive when memory runs out.
thread_local char* read_buffer = nullptr;
thread_local size_t read_buffer_size = 0;

// The path of the file this thread reads, kept from file to file so that a
// file's path needs no allocation; made and freed with the read buffer.
thread_local std::u16string* file_path = nullptr;

// The buffer of the report's thread when a whole chunk's cannot be had: a
// few KiB, part of the program's image, so that a run short of memory still
// reads its files, more slowly, rather than ending. Taken by one thread at
// most; only the report's thread makes its buffer as it reads a file, since
// a worker takes files only once it holds a buffer.
constexpr size_t kSmallReadSize = 8 * 1024;
alignas(4096) char small_buffer[kSmallReadSize + 2 * kReadAlignment];
std::atomic<bool> small_buffer_taken{false};

char* ReadBuffer() {
  if (read_buffer) return read_buffer;
  try {
    MakeReadBuffer(kReadChunkSize);
  } catch (const std::bad_alloc&) {
    if (small_buffer_taken.exchange(true)) throw;
    try {
      file_path = new std::u16string;
    } catch (const std::bad_alloc&) {
      small_buffer_taken.store(false);
      throw;
    }
    read_buffer = small_buffer;
    read_buffer_size = kSmallReadSize;
  }
  return read_buffer;
}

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
    // At the same offset within 64 bytes as in the file: the system copies
    // into a buffer so placed at full speed, and at half into others.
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

// Counts the rest of the file from the split's base, with the workers that
// join; fails when a read failed anywhere, and throws Stopped when the walk
// stopped while it was counted. Gives the hits of the rest.
uint32_t CountSplit(Walk& walk, const std::u16string& path,
                    const OpenedFile& file, int64_t base) {
  Split split;
  split.path = &path;
  split.file = file;
  split.base = base;
  split.walk = &walk;
  {
    const SplitHolder holder(walk, split);
    CountChunks(split, file);
  }
  // A helper that saw the walk stop has left its chunk uncounted.
  if (walk.stop.load()) throw Stopped();
  if (split.failed.load()) Fail(kReadFailure);
  return split.hits.load();
}

// A file's count while its chunks are read: each counted as it comes; the
// rest of a big file split among its reader and the workers that are free.
struct FileRead {
  Walk& walk;
  const std::u16string& path;
  LineTally tally;
  uint32_t chunks = 0;
  int64_t done = 0;
  int64_t start = 0;  // on the walk's clock

  AfterChunk Take(std::string_view chunk, const OpenedFile& file) {
    if (walk.stop.load(std::memory_order_relaxed)) throw Stopped();
    // Only workers' reads are timed: without them no reserve is started.
    if (chunks == 0 && walk.workers > 0) NoteFirstRead();
    walk.io->tally(tally, chunk);
    done += static_cast<int64_t>(chunk.size());
    if (++chunks < kChunksBeforeSplit || walk.workers == 0 ||
        chunk.size() < kReadChunkSize) {
      return AfterChunk::kReadOn;
    }
    // The tally holds the hits of every index but the last two read, whose
    // bytes two places on are not yet read: the split begins there.
    tally.hits += CountSplit(walk, path, file, done - 2);
    tally.held = 0;  // its last two bytes are counted in the split
    return AfterChunk::kRestRead;
  }

  // A file's open and first read take microseconds from the page cache and
  // a good part of a millisecond from the disk: three such in a row on
  // this thread mean the reads wait for the disk.
  void NoteFirstRead() {
    thread_local int slow_in_a_row = 0;
    const int64_t took = walk.io->now() - start;
    if (took < kSlowFirstRead) {
      slow_in_a_row = 0;
    } else if (++slow_in_a_row >= 3) {
      NoteSlowRead(walk);
    }
  }
};

// Keeps that the file of entry at path could not be read. A file taken on
// the listing's word whose status shows no regular file (it cannot be
// read, as in a folder that may be listed but not searched) was never one
// to count: the walk passes over it, as it passes over every entry of that
// kind. Any other file that cannot be read ends the run.
void MarkUnreadable(const Walk& walk, WalkEntry& entry,
                    const std::u16string& path) {
  if (entry.unconfirmed && walk.io->status(path).kind != PathKind::kFile) {
    entry.skipped = true;
  } else {
    entry.failed = true;
  }
}

}  // namespace

bool HasReadBuffer() { return read_buffer != nullptr; }

void MakeReadBuffer(size_t size) {
  std::unique_ptr<std::u16string> path(new std::u16string);
  read_buffer =
      static_cast<char*>(operator new[](size + 2 * kReadAlignment, kPage));
  read_buffer_size = size;
  file_path = path.release();
}

void FreeReadBuffer() {
  if (read_buffer == small_buffer) {
    small_buffer_taken.store(false);
  } else {
    operator delete[](read_buffer, kPage);
  }
  read_buffer = nullptr;
  delete file_path;
  file_path = nullptr;
}

bool HelpOfferedSplit(Walk& walk) {
  // A chunk and the two bytes after it need a whole buffer.
  if (read_buffer_size != kReadChunkSize) return false;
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

Outcome CountFile(Walk& walk, const WalkDir& dir, WalkEntry& entry,
                  bool no_descriptor_final) {
  char* const buffer = ReadBuffer();
  std::u16string& path = *file_path;
  AssignPathOf(dir, path);
  path += u'/';
  entry.name.AppendTo(path);
  try {
    FileRead read{walk, path, {}, 0, 0, {}};
    if (walk.workers > 0) read.start = walk.io->now();
    // One capture, so that the consumer needs no allocation of its own.
    const int64_t size =
        walk.io->load(path, buffer, read_buffer_size,
                      [&read](std::string_view chunk, const OpenedFile& file) {
                        return read.Take(chunk, file);
                      });
    entry.size = size;
    entry.lines = FinishTally(read.tally);
  } catch (const Stopped&) {
    throw;
  } catch (const DescriptorShortage&) {
    if (!no_descriptor_final) return Outcome::kNoDescriptor;
    MarkUnreadable(walk, entry, path);
  } catch (const std::runtime_error&) {
    MarkUnreadable(walk, entry, path);
  }
  return Outcome::kDone;
}
