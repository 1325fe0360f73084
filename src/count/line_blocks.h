// The vector loops of the line counter, each in a file of its own so that
// only that file is built for its instruction set. They share this plain
// interface and nothing inline, so no code built for AVX2 can end up in a
// shared function that runs on a processor without it.
#ifndef LINECOUNT_COUNT_LINE_BLOCKS_H_
#define LINECOUNT_COUNT_LINE_BLOCKS_H_

#include <cstddef>
#include <cstdint>

// Adds to *hits the hits at indices 0 to m - 1 of the n bytes at p, whose
// tests read only bytes within p, and returns m. The caller counts the
// indices from m on. Each exists only where CMake builds its file.
size_t BlockHitsSse2(const unsigned char* p, size_t n, uint32_t* hits);
size_t BlockHitsAvx2(const unsigned char* p, size_t n, uint32_t* hits);
size_t BlockHitsNeon(const unsigned char* p, size_t n, uint32_t* hits);

#endif  // LINECOUNT_COUNT_LINE_BLOCKS_H_
