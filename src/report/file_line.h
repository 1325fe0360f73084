// The report's line for one counted file.
#ifndef LINECOUNT_REPORT_FILE_LINE_H_
#define LINECOUNT_REPORT_FILE_LINE_H_

#include <cstdint>
#include <string>

// The report line of a counted file: name, count and size, the count
// right-aligned to column 30 and the size to column 41, nothing ever cut.
std::u16string FileLineText(const std::u16string& name, int32_t lines,
                            int64_t size);

// Prints FileLineText of its arguments.
void PrintFileLine(const std::u16string& name, int32_t lines, int64_t size);

#endif  // LINECOUNT_REPORT_FILE_LINE_H_
