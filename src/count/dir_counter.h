// The walk of one directory tree and its per-file report lines.
#ifndef LINECOUNT_COUNT_DIR_COUNTER_H_
#define LINECOUNT_COUNT_DIR_COUNTER_H_

#include <cstdint>
#include <string>

// The sum, wrapped to 32 bits, of the line counts of the selected files in
// dir and, when recurse is set, in every directory entered below it. When
// show is set, prints one line per counted file. A dir that cannot be
// listed gives 0. Fails when a selected file cannot be read.
int32_t CountDir(const std::u16string& dir, int show, int recurse);

// Whether a regular file of this name is counted.
bool IsSelectedFile(const std::u16string& name);

// Whether an entry of this name that is not a regular file is entered.
bool IsEnteredDir(const std::u16string& name);

// The report line of a counted file: name, count and size, the count
// right-aligned to column 30 and the size to column 41, nothing ever cut.
std::u16string FileLineText(const std::u16string& name, int32_t lines,
                            int64_t size);

// Prints FileLineText of its arguments.
void PrintFileLine(const std::u16string& name, int32_t lines, int64_t size);

#endif  // LINECOUNT_COUNT_DIR_COUNTER_H_
