// The count of one directory tree, its files handed to the caller in the
// report's order.
#ifndef LINECOUNT_COUNT_DIR_COUNTER_H_
#define LINECOUNT_COUNT_DIR_COUNTER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "count/walk/walk.h"

// Takes each counted file shown in the report: its name, count and size.
using FileLineSink = std::function<void(const std::u16string& name,
                                        int32_t lines, int64_t size)>;

// The sum, wrapped to 32 bits, of the line counts of the selected files in
// dir and, when recurse is set, in every directory entered below it. When
// show is set, hands each counted file to on_file, in the walk's order. A
// dir that cannot be listed gives 0. Fails when a selected file cannot be
// read. The work is done ahead on workers threads, started with the walk;
// what on_file is given is the same for any number. The walk goes through io
// (the platform's calls when null, count/walk/io.h) and passes its points to
// hooks (none when null, count/walk/hooks.h).
int32_t CountDir(const std::u16string& dir, bool show, bool recurse,
                 const FileLineSink& on_file = nullptr, int workers = 0,
                 const WalkIo* io = nullptr, const WalkHooks* hooks = nullptr);

// CountDir of root index of walk, whose roots are counted in order.
int32_t CountWalkRoot(Walk& walk, size_t index, const FileLineSink& on_file);

#endif  // LINECOUNT_COUNT_DIR_COUNTER_H_
