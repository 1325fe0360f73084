// The walk's environment: the table of calls through which one walk
// reaches the file system, reads the clock and counts a chunk. Each walk is
// given its table in its options (WalkOptions::io); the program's walks
// take the platform's, which holds the platform's own calls, so that each
// call costs one indirect call. Tests give theirs, a fake of the
// environment, to refuse a descriptor or memory to one thread on demand,
// make a call fail, make reads slow, or put files in the tree that no disk
// holds; a benchmark gives one that does not count. A test holds threads
// through the walk's hooks (hooks.h), apart from this table. A walk's
// threads use its table for its whole life.
#ifndef LINECOUNT_COUNT_WALK_IO_H_
#define LINECOUNT_COUNT_WALK_IO_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "count/line_counter.h"
#include "platform/platform.h"

// The steady clock, in nanoseconds: the clock of the platform's table.
int64_t SteadyNanoseconds();

// The walk's environment: each entry is one call of the file system, the
// clock or the counter, holding the platform's own unless the table that is
// written says otherwise, so that a table written with named entries
// (designated initializers) names just those it fakes. Each says what it
// gives, or throws, when it cannot.
struct WalkIo {
  // Lists dir into names, asking may_go_on as the names' bytes grow
  // (ListDirectoryInto). Cannot: kNoDescriptor, no names, when no
  // descriptor is free; kFailed when dir cannot be opened or read; kCalledOff
  // when may_go_on said no; throws std::bad_alloc when memory runs out.
  ListingEnd (*list)(const std::u16string& dir, NameBlock& names,
                     const std::function<bool(size_t bytes)>& may_go_on) =
      ListDirectoryInto;
  // The kind and identity of what is at path (PathStatusOf). Cannot: kind
  // kOther, unknown when the system told nothing of it.
  PathStatus (*status)(const std::u16string& path) = PathStatusOf;
  // Opens the file at path, hands consume each chunk read into buffer and
  // closes it; gives its size (LoadFileBytes). Cannot: throws
  // DescriptorShortage when no descriptor is free, RunFailure
  // (kReadFailure) when the file cannot be opened or read, or is no
  // regular file; -1 when its size cannot be had after the read.
  int64_t (*load)(const std::u16string& path, char* buffer, size_t buffer_size,
                  const ChunkConsumer& consume) = LoadFileBytes;
  // Reads size bytes of file from offset, giving how many, fewer only at
  // its end (ReadFileAt). Cannot: throws RunFailure (kReadFailure).
  size_t (*read_at)(const OpenedFile& file, int64_t offset, char* buffer,
                    size_t size) = ReadFileAt;
  // Sets mine to this thread's own handle of file, opened from path on
  // another thread (OpenSameFile). Cannot: false, mine holding nothing,
  // when what is at path is no longer that file or no descriptor is free;
  // throws std::bad_alloc when memory for the path runs out.
  bool (*open_same)(const std::u16string& path, const OpenedFile& file,
                    OpenedFile& mine) = OpenSameFile;
  // Lets go of a handle that open_same gave (CloseSameFile). Never fails.
  void (*close_same)(const OpenedFile& mine,
                     const OpenedFile& file) = CloseSameFile;
  // The clock, in nanoseconds, never going back (SteadyNanoseconds). Never
  // fails.
  int64_t (*now)() = SteadyNanoseconds;
  // The counter: adds the line ends of chunk to tally (TallyBytes). Never
  // fails.
  void (*tally)(LineTally& tally, std::string_view chunk) = TallyBytes;
  // Folders held for the calls relative to them, as HoldFolder,
  // LetGoOfFolder, ListHeldFolder, PathStatusInFolder and LoadFileInFolder:
  // each gives and throws what its call on the whole path does (above), and
  // hold gives false when the folder cannot be held. A table without hold
  // (null, as a table written with named entries has unless it names them;
  // the platform's names them) holds none: the walk takes whole paths.
  bool (*hold)(const HeldFolder& from, const std::u16string& path,
               size_t from_length, HeldFolder& folder) = nullptr;
  void (*let_go)(HeldFolder& folder) = nullptr;
  ListingEnd (*list_held)(
      const HeldFolder& folder, const std::u16string& dir, NameBlock& names,
      const std::function<bool(size_t bytes)>& may_go_on) = nullptr;
  PathStatus (*status_in)(const HeldFolder& folder, const std::u16string& path,
                          size_t name_at) = nullptr;
  int64_t (*load_in)(const HeldFolder& folder, const std::u16string& path,
                     size_t name_at, char* buffer, size_t buffer_size,
                     const ChunkConsumer& consume) = nullptr;
};

// The platform's calls, the steady clock and TallyBytes.
const WalkIo& PlatformWalkIo();

#endif  // LINECOUNT_COUNT_WALK_IO_H_
