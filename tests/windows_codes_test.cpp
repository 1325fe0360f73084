#include "platform/windows_codes.h"

#include <gtest/gtest.h>

namespace {

// Every code the Windows layer knows, by its number as the system gives it,
// and codes it does not know, each with what the layer makes of it.
TEST(WindowsCodes, EachCodeHasItsMeaningAndAnUnknownOneIsAFailure) {
  const struct {
    uint32_t code;
    const char* name;
    ErrorMeaning meaning;
  } kCases[] = {
      {4, "ERROR_TOO_MANY_OPEN_FILES", ErrorMeaning::kOutOfHandles},
      {1450, "ERROR_NO_SYSTEM_RESOURCES", ErrorMeaning::kOutOfHandles},
      {1816, "ERROR_NOT_ENOUGH_QUOTA", ErrorMeaning::kOutOfHandles},
      {8, "ERROR_NOT_ENOUGH_MEMORY", ErrorMeaning::kOutOfMemory},
      {14, "ERROR_OUTOFMEMORY", ErrorMeaning::kOutOfMemory},
      {1455, "ERROR_COMMITMENT_LIMIT", ErrorMeaning::kOutOfMemory},
      {18, "ERROR_NO_MORE_FILES", ErrorMeaning::kNoMoreFiles},
      {38, "ERROR_HANDLE_EOF", ErrorMeaning::kEndOfFile},
      {206, "ERROR_FILENAME_EXCED_RANGE", ErrorMeaning::kPathTooLong},
      // A device not ready, a refusal, no error at all and a code no call
      // gives: failures, never the end of a listing nor a shortage.
      {21, "ERROR_NOT_READY", ErrorMeaning::kFailure},
      {5, "ERROR_ACCESS_DENIED", ErrorMeaning::kFailure},
      {0, "ERROR_SUCCESS", ErrorMeaning::kFailure},
      {0xDEADBEEF, "(unknown)", ErrorMeaning::kFailure},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.meaning, MeaningOf(c.code));
  }
}

}  // namespace
