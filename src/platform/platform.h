// Every operation of linecount that reaches the operating system. Paths are
// 16-bit texts relative to the current directory, with "/" between names; a
// backslash inside a path is an ordinary character of a name on systems that
// allow it there. Each declaration says what it gives, or throws, when it
// cannot: a run-ending failure goes out through Fail, a shortage of
// descriptors as DescriptorShortage, one of memory as std::bad_alloc.
#ifndef LINECOUNT_PLATFORM_PLATFORM_H_
#define LINECOUNT_PLATFORM_PLATFORM_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/name_block.h"

// The messages of the run-ending failure.
inline constexpr const char kReadFailure[] = "Error reading from stream";
inline constexpr const char kWriteFailure[] = "Error writing to stream";
// The message of a run that cannot get the memory it needs with nothing
// held ahead of the report (std::bad_alloc, caught only by main).
inline constexpr const char kOutOfMemory[] = "Out of memory";

// A run-ending failure that carries message, one of the texts above, without
// a copy: a failure met when memory runs out needs none to be told.
struct RunFailure : std::runtime_error {
  explicit RunFailure(const char* message)
      : std::runtime_error(""), message_(message) {}
  const char* what() const noexcept override { return message_; }

 private:
  const char* message_;
};

// Ends the run: throws RunFailure carrying message, which only main catches.
[[noreturn]] void Fail(const char* message);

// Thrown by LoadFileBytes, in place of the read failure, when the file could
// not be opened or read for want of descriptors (the process's or the
// system's). It carries the read failure's message; the walk catches it and
// asks again once descriptors are free, or, where the shortage is final,
// takes it as the read failure (count/walk/shortage.h). A shortage of
// memory is std::bad_alloc.
struct DescriptorShortage : RunFailure {
  DescriptorShortage() : RunFailure(kReadFailure) {}
};

// What KindOfPath tells of a path.
enum class PathKind { kOther, kFile, kDirectory };

// Which directory a path leads to, links followed; both parts are 0 when it
// cannot be told.
struct DirIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const DirIdentity&) const = default;
};

// Entry names of dir, without "." and "..", in the order the system yields
// them. Empty when dir is missing, not a directory, or cannot be read; the
// names read so far when reading fails part-way.
std::vector<std::u16string> ListDirectory(const std::u16string& dir);

// ListDirectory, also setting plain_files, for each name, to whether the
// listing itself shows a regular file that is no link: one whose status
// would say PathKind::kFile, unless it changed or the folder may be listed but
// not searched.
std::vector<std::u16string> ListDirectory(const std::u16string& dir,
                                          std::vector<char>& plain_files);

// kFile for a regular file, kDirectory for a directory (links followed),
// kOther for anything else, for a path the system refuses, and for a path
// holding '<' or '>'.
PathKind KindOfPath(const std::u16string& path);

// The identity of the directory at path, or {0, 0} when it cannot be read.
DirIdentity IdentityOf(const std::u16string& path);

// How a listing for the walk ended.
enum class ListingEnd { kListed, kNoDescriptor, kFailed, kCalledOff };

// ListDirectory of dir into names, cleared first, each with its
// plain_files flag. After every 256 names may_go_on is asked with the bytes
// that the block holds so far, and the listing is called off, kCalledOff
// (it stops early), when it says no. kNoDescriptor, with no names, when dir
// could not be opened for want of descriptors. kFailed when dir could not
// be opened or read for any other reason, known or not (it is missing, no
// directory, refused), with the names read until then: ListDirectory's
// list, which only the caller can tell from an empty folder's. Throws
// std::bad_alloc when the system has no memory for the listing.
ListingEnd ListDirectoryInto(
    const std::u16string& dir, NameBlock& names,
    const std::function<bool(size_t bytes)>& may_go_on);

// The names of dir in a block, as ListDirectory gives them.
NameBlock ListNames(const std::u16string& dir);

// size bytes of memory mapped for this process alone, zeroed, or null when
// the system has none; UnmapMemory gives the mapping back whole, its
// address space too, whichever thread mapped it.
void* MapMemory(size_t size);
void UnmapMemory(void* memory, size_t size);

// The most descriptors this process may have open at once; a large number
// where there is no such limit. Where each thread holds descriptors of its
// own beside those it opens (Windows under Wine, whose limit is measured),
// what is free is given as if each thread held one alone: the standard
// streams and the report's own (4), and one for each thread that fits.
int DescriptorLimit();

// Whether a failed listing, status query, open or read may have been a
// shortage of descriptors or memory that the system told as another
// failure. False where the system's codes tell shortages apart (POSIX:
// EMFILE, ENFILE, ENOMEM); true on Windows, where Wine tells a listing
// short of descriptors as a folder not found.
bool FailuresMayBeShortages();

// Whether the process may end only once no thread of it is inside a call
// of the system but a wait. True under Wine, but where Linux's exit ends
// the process (on Linux on x86-64, with no Windows process for a parent:
// end_windows.cpp): there Wine's end of a process, which stops a thread
// inside a read, can deadlock on a lock that thread held, and then never
// ends. False elsewhere, where a process ends whatever its threads are
// doing.
bool EndWaitsForCalls();

// KindOfPath and IdentityOf of one path, from one status query.
struct PathStatus {
  PathKind kind = PathKind::kOther;
  DirIdentity identity;
  // The system told nothing of what is at the path: the query failed for
  // a reason that lies with its folder, which may be listed but not
  // searched, or with the path, longer than the system accepts, and so
  // holds alike for every name of that folder, when it was listed and now.
  // False when nothing is there, a link leads back to itself, a folder on
  // the way is none, or the entry's own lookup is refused or fails: what
  // is there now is not what was listed.
  bool unknown = false;
};
PathStatus PathStatusOf(const std::u16string& path);

// A folder that the calling thread holds open, so that the calls below
// look names up in it rather than resolve every folder of a whole path
// again: the system's handle, and what the rules on whole paths need of
// the folder's own whole path. Each call is handed the whole path as well,
// and gives what the call on the whole path gives, the rules on it and the
// system's path limit included, for the folder as it was when it was held.
struct HeldFolder {
  intptr_t handle = -1;   // -1 when none is held
  size_t path_bytes = 0;  // of its whole path, as the system is handed it
  bool colons = false;    // its whole path holds "::"
  bool angles = false;    // its whole path holds '<' or '>'
};

// Holds the folder at path in folder: from unit from_length on, past the
// "/" there, path is relative to from, a folder held whose whole path is
// path's first from_length units; when from holds none, path is whole.
// False, holding nothing, when it cannot be had, for any reason (a
// shortage, a refusal, a whole path past the system's limit), and always
// where the system has no such calls (Windows): the caller then uses the
// whole path. Never throws; the open never waits.
bool HoldFolder(const HeldFolder& from, const std::u16string& path,
                size_t from_length, HeldFolder& folder);
void LetGoOfFolder(HeldFolder& folder);

// ListDirectoryInto of path, the whole path of folder, through folder: the
// listing's own descriptor comes on top of the folder's.
ListingEnd ListHeldFolder(const HeldFolder& folder, const std::u16string& path,
                          NameBlock& names,
                          const std::function<bool(size_t bytes)>& may_go_on);

// PathStatusOf and LoadFileBytes of path, the whole path of a name of
// folder that begins at unit name_at, the name looked up in folder
// (LoadFileInFolder below LoadFileBytes).
PathStatus PathStatusInFolder(const HeldFolder& folder,
                              const std::u16string& path, size_t name_at);

// Keeps the memory allocator from growing with the number of threads: the
// walk's workers share its pools rather than each keeping one of its own,
// so that memory freed by one thread serves the next. Called once at start.
void ShareAllocatorPools();

// A thread that StartThread has started. The system's handle of it is kept
// as its bytes, since it may be a number, a pointer or (POSIX allows it) a
// struct; each system's file checks that its own fits.
struct ThreadHandle {
  unsigned char id[16] = {};
  void* stack = nullptr;
  size_t stack_size = 0;
};

// The stack of a thread of StartThread: enough for the walk's workers,
// which call no deeper than a few functions.
inline constexpr size_t kThreadStackSize = 256 * 1024;

// The most stack StartThread gives a thread: a system whose threads keep
// more of their stack for themselves than kThreadStackSize leaves room for
// (a C library that takes its static thread-local storage out of the given
// stack, as under some sanitizers' runtimes) is asked again with twice the
// stack, up to this.
inline constexpr size_t kMostThreadStackSize = 4 << 20;

// The stack to ask for after one of size that the system refused as too
// small: twice it, while that is within kMostThreadStackSize; 0 past that.
size_t LargerThreadStack(size_t size);

// Starts body(argument) on a thread of its own, with a stack of
// kThreadStackSize (more where the system refuses that as too small, see
// LargerThreadStack) that goes back to the system when the thread is
// joined. False when the system cannot start it.
bool StartThread(void (*body)(void*), void* argument, ThreadHandle& thread);

// Waits for thread to end and frees what it held.
void JoinThread(ThreadHandle& thread);

// Has the system make now what a wait on condition needs. Windows' threads
// library makes it only at a condition's first wait, when memory may have
// run short: that wait then returns at once without letting go of its
// mutex, and a loop that waits for a change holds the mutex for ever.
#if defined(_WIN32)
void PrepareCondition(std::condition_variable& condition);
#else
inline void PrepareCondition(std::condition_variable&) {}
#endif

// The number of processors this process may run on, or every processor of
// the machine where the system cannot tell which; at least 1.
int ProcessorCount();

// The size of each read of LoadFileBytes: few system calls per byte, and a
// chunk that still fits in the processor's cache for counting.
inline constexpr size_t kReadChunkSize = 256 * 1024;

// A file that LoadFileBytes has open: its consumer may read on in it, at
// any offset, while the load runs; another thread reads it through
// OpenSameFile.
struct OpenedFile {
  intptr_t handle;       // the system's own: a descriptor, or a handle
  DirIdentity identity;  // which file it is (volume and index)
};

// Gives the calling thread a table of descriptors of its own where the
// system has such tables (Linux), so that its opens and closes do not wait
// for those of other threads. Its descriptors are then its own: another
// thread's file reaches it only through OpenSameFile.
void OwnDescriptorTable();

// Sets mine to a handle of the calling thread's own for file, opened on
// another thread by LoadFileBytes from path: file itself where threads share
// their descriptors, otherwise path opened again when it still leads to
// that very file. False when it cannot be had; release it with
// CloseSameFile.
bool OpenSameFile(const std::u16string& path, const OpenedFile& file,
                  OpenedFile& mine);
void CloseSameFile(const OpenedFile& mine, const OpenedFile& file);

// Reads size bytes of file from offset on, without moving its position,
// and gives the number read, fewer only at the end of the file. Fails with
// kReadFailure when a read fails.
size_t ReadFileAt(const OpenedFile& file, int64_t offset, char* buffer,
                  size_t size);

// What a consumer of LoadFileBytes says after a chunk: read on, or the rest
// of the file is read already (it has read it itself, with ReadFileAt).
enum class AfterChunk { kReadOn, kRestRead };

// Streams the bytes of the file at path, in order and to its end, to
// consume; the file is never held whole. Every read goes into buffer, of
// buffer_size bytes (kReadChunkSize at most); consume is handed each chunk
// read and says whether the load reads on. Returns the file's size in bytes
// as its status gives it after the read, or -1 when that cannot be read.
// Fails with kReadFailure
// when the path holds "::", when the file cannot be opened, when what was
// opened is not a regular file (a fifo or a device put in the file's
// place), or when a read fails; throws DescriptorShortage when it cannot be
// opened or read for want of descriptors. The open never waits.
using ChunkConsumer =
    std::function<AfterChunk(std::string_view chunk, const OpenedFile& file)>;
int64_t LoadFileBytes(const std::u16string& path, char* buffer,
                      size_t buffer_size, const ChunkConsumer& consume);
int64_t LoadFileInFolder(const HeldFolder& folder, const std::u16string& path,
                         size_t name_at, char* buffer, size_t buffer_size,
                         const ChunkConsumer& consume);

// The report's output. The block that collects it, its whole-line rule,
// when it goes out and in which writes are the output block's
// (output_block.h). Only the report's thread writes standard output.

// Adds text and CR LF to the bytes collected for standard output. Throws
// std::bad_alloc, having added nothing, when memory runs out.
void PrintLine(std::u16string_view text);

// Adds prompt, with no line end, to the bytes collected for standard output.
void PrintPrompt(std::u16string_view prompt);

// Hands every collected byte to standard output, in order, waiting while a
// non-blocking stream is full and going on after partial writes; they have
// reached the system when this returns. Fails with kWriteFailure when any
// byte is refused; the collected bytes are dropped then, so a later call
// writes nothing.
void FlushOutput();

// Writes message to standard error with no line end, at once, waiting and
// going on as FlushOutput does; a refused write is ignored, since it cannot
// be told.
void PrintFailure(const char* message);

// Ends the process at once with status, whatever its other threads are
// doing: nothing is flushed, destroyed or waited for. None of them may be
// ending then (the walk's are parked, or joined already where
// EndWaitsForCalls, count/walk/pool.h): under Wine a
// thread that is ending, past its own clean-up, when the process is ended
// faults in the handler that stops it, and the process dies by SIGSEGV
// after its work is done. A thread that waits, or is in a system call, is
// stopped cleanly. Under Wine started by a Linux process, Linux's exit
// stops every thread at once, none of them running anything of Wine's
// (end_windows.cpp).
[[noreturn]] void EndProcessNow(int status);

// The next byte of standard input, 0 to 255, taken from a block read ahead.
// Fails with kReadFailure when no byte comes (end of input or a read error).
// Read in blocks, as a buffered stream: a terminal or console gives the
// whole line typed in one read, so none of a line that ends the wait early
// is left behind for whatever reads it next, and a long line costs one read
// per block. Only the report's thread reads standard input.
int ReadInputByte();

// Keeps started_as, the program's argv[0] (null when it has none), for
// ExecutablePath on systems that cannot tell the executable's path
// themselves. Called once at start, before ExecutablePath.
void KeepStartPath(const char* started_as);

// The path of the running executable, with "/" between its names: its full
// path, or, where the system cannot tell that, the path it was started by,
// relative to the start folder unless it begins with "/"; the empty text
// when neither can be had.
std::u16string ExecutablePath();

// Makes dir the current directory; a failure is ignored.
void ChangeDirectory(const std::u16string& dir);

// Sets up the standard streams once at start: a reader that has gone away,
// and a write past the file-size limit, must show up as a failed write, not
// end the process; and what standard output is tells the shape of its
// writes (output_block.h).
void PrepareStandardStreams();

#endif  // LINECOUNT_PLATFORM_PLATFORM_H_
