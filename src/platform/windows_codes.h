// What the Windows layer makes of the error codes its calls leave
// (GetLastError), decided here alone and with no Windows header, so that
// every build can test it: a shortage of handles, a shortage of memory,
// the end of a listing, the end of a file, a path longer than the system
// takes, or any other failure, a code not known here among them. The
// shortage codes are also those that Wine gives for a shortage of the Unix
// descriptors and memory beneath (EMFILE and ENFILE, ENOMEM).
#ifndef LINECOUNT_PLATFORM_WINDOWS_CODES_H_
#define LINECOUNT_PLATFORM_WINDOWS_CODES_H_

#include <cstdint>

// The codes by their numbers, each named after the system's own constant
// (ERROR_TOO_MANY_OPEN_FILES is kErrorTooManyOpenFiles); the Windows layer
// checks each against the system's header when it is built.
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorOutOfMemory = 14;
inline constexpr uint32_t kErrorNoMoreFiles = 18;
inline constexpr uint32_t kErrorHandleEof = 38;
inline constexpr uint32_t kErrorFilenameExcedRange = 206;
inline constexpr uint32_t kErrorNoSystemResources = 1450;
inline constexpr uint32_t kErrorCommitmentLimit = 1455;
inline constexpr uint32_t kErrorNotEnoughQuota = 1816;

enum class ErrorMeaning {
  kOutOfHandles,
  kOutOfMemory,
  kNoMoreFiles,  // FindNextFileW's end of a listing, and only that
  kEndOfFile,    // a read at or past the end
  kPathTooLong,  // tells nothing of what the path names
  kFailure,      // anything else, known or not
};

constexpr ErrorMeaning MeaningOf(uint32_t error) {
  switch (error) {
    case kErrorTooManyOpenFiles:
    case kErrorNoSystemResources:
    case kErrorNotEnoughQuota:
      return ErrorMeaning::kOutOfHandles;
    case kErrorNotEnoughMemory:
    case kErrorOutOfMemory:
    case kErrorCommitmentLimit:
      return ErrorMeaning::kOutOfMemory;
    case kErrorNoMoreFiles:
      return ErrorMeaning::kNoMoreFiles;
    case kErrorHandleEof:
      return ErrorMeaning::kEndOfFile;
    case kErrorFilenameExcedRange:
      return ErrorMeaning::kPathTooLong;
    default:
      return ErrorMeaning::kFailure;
  }
}

#endif  // LINECOUNT_PLATFORM_WINDOWS_CODES_H_
