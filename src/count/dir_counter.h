// The walk of one directory tree and its per-file report lines.
#ifndef LINECOUNT_COUNT_DIR_COUNTER_H_
#define LINECOUNT_COUNT_DIR_COUNTER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "count/selection.h"
#include "count/walk.h"

// The sum, wrapped to 32 bits, of the line counts of the selected files in
// dir and, when recurse is set, in every directory entered below it. When
// show is set, prints one line per counted file. A dir that cannot be
// listed gives 0. Fails when a selected file cannot be read. The work is
// done ahead on workers threads; what is printed is the same for any number.
int32_t CountDir(const std::u16string& dir, int show, int recurse,
                 int workers = 0);

// CountDir of root index of walk, whose roots are counted in order.
int32_t CountWalkRoot(Walk& walk, size_t index);

// The report line of a counted file: name, count and size, the count
// right-aligned to column 30 and the size to column 41, nothing ever cut.
std::u16string FileLineText(const std::u16string& name, int32_t lines,
                            int64_t size);

// Prints FileLineText of its arguments.
void PrintFileLine(const std::u16string& name, int32_t lines, int64_t size);

#endif  // LINECOUNT_COUNT_DIR_COUNTER_H_
