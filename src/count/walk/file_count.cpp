#include "count/walk/file_count.h"

#include <string_view>

#include "count/line_counter.h"
#include "count/walk/chain.h"
#include "count/walk/read_buffer.h"
#include "count/walk/split.h"

namespace {

// A file's count while its chunks are read: each counted as it comes; the
// rest of a big file split among its reader and the workers that are free.
struct FileRead {
  const TaskContext& context;
  ReadHelp& help;
  const std::u16string& path;
  LineTally tally;
  uint32_t chunks = 0;
  int64_t done = 0;
  int64_t start = 0;  // on the walk's clock

  AfterChunk Take(std::string_view chunk, const OpenedFile& file) {
    if (context.stop.stopped()) throw Stopped();
    // Only reads ahead are timed: without workers no reserve is started.
    if (chunks == 0 && context.has_workers) NoteFirstRead();
    context.io.tally(tally, chunk);
    done += static_cast<int64_t>(chunk.size());
    if (!SplitsNow(context.has_workers, ++chunks, chunk.size())) {
      return AfterChunk::kReadOn;
    }
    CountRestSplit(context, help, path, file, done, tally);
    return AfterChunk::kRestRead;
  }

  // Three slow first reads in a row on this thread mean the reads wait
  // for the disk (slow_reads.h).
  void NoteFirstRead() {
    if (context.first_reads.Note(context.io.now() - start)) {
      help.NoteSlowRead();
    }
  }
};

// Keeps that the file of entry at path could not be read. An entry is
// taken for a file by its kind when its folder was listed, the listing's
// word for it included: that it is gone by now, or that something else
// has taken its place (a fifo, a device, a folder), ends the run as any
// file that cannot be read does. Only one taken on the listing's word
// whose status cannot be had at all (in a folder that may be listed but
// not searched, or past the system's path limit) was of no kind to count
// from the start: the walk passes over it, as over every such entry.
void MarkUnreadable(const WalkIo& io, WalkEntry& entry,
                    const std::u16string& path) {
  if (entry.unconfirmed && io.status(path).unknown) {
    entry.skipped = true;
  } else {
    entry.failed = true;
  }
}

}  // namespace

Outcome CountFile(const TaskContext& context, ReadHelp& help,
                  const WalkDir& dir, WalkEntry& entry) {
  char* const buffer = ReadBuffer();
  FolderChain& chain = ThreadChain();
  chain.MoveTo(dir, context.io);
  const std::u16string& path = chain.PathOfEntry(entry.name);
  try {
    FileRead read{context, help, path, {}, 0, 0, {}};
    if (context.has_workers) read.start = context.io.now();
    // One capture, so that the consumer needs no allocation of its own.
    const int64_t size =
        chain.Load(context.io, path, buffer, ReadBufferSize(),
                   [&read](std::string_view chunk, const OpenedFile& file) {
                     return read.Take(chunk, file);
                   });
    entry.size = size;
    entry.lines = FinishTally(read.tally);
  } catch (const Stopped&) {
    throw;
  } catch (const DescriptorShortage&) {
    if (!context.shortage_final) return Outcome::kNoDescriptor;
    MarkUnreadable(context.io, entry, path);
  } catch (const HelperFailure&) {
    // Not this thread's answer: read again once no helper can join.
    if (!context.shortage_final) return Outcome::kFailed;
    MarkUnreadable(context.io, entry, path);
  } catch (const std::runtime_error&) {
    if (!context.failure_final) return Outcome::kFailed;
    MarkUnreadable(context.io, entry, path);
  }
  return Outcome::kDone;
}
