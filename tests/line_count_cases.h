// Byte contents with their line counts, each row showing one rule of the
// four tests; shared by every test of the counter.
#ifndef LINECOUNT_TESTS_LINE_COUNT_CASES_H_
#define LINECOUNT_TESTS_LINE_COUNT_CASES_H_

#include <cstdint>
#include <string_view>

struct LineCountCase {
  std::string_view bytes;
  int32_t lines;
};

using namespace std::string_view_literals;

inline constexpr LineCountCase kLineCountCases[] = {
    {""sv, 1},
    {"a"sv, 1},
    {"\n"sv, 1},
    {"\r\n"sv, 3},
    {"a\r\n"sv, 3},
    {"a\r\nb"sv, 3},
    {"a\r\nbc"sv, 2},
    {"a\r\nb\r\n"sv, 4},
    {"a\r\nb\r\nc"sv, 4},
    {"a\r\nb\r\ncd"sv, 3},
    {"a\r\n\r\n"sv, 4},
    {"a\n"sv, 1},
    {"a\nb"sv, 2},
    {"a\nbc"sv, 1},
    {"a\nb\nc\n"sv, 1},
    {"a\n\n"sv, 2},
    {"a\rb"sv, 2},
    {"a\rb\r"sv, 1},
    {"\r\r\n"sv, 4},
    {"a\rx\nyz"sv, 2},
    {"a\r\n\nbc"sv, 3},
    {"a\r\nb\r\nc\r\n"sv, 5},
    {"\rx\0yz"sv, 2},
    {"\nx\0yz"sv, 2},
    {"\0\0\0"sv, 1},
    {"a\0\r\0\n\0b\0"sv, 2},
    {"a\0\r\0\n\0b\0\r\0\n\0"sv, 4},
    {"\xFF\xFE"
     "a\0\r\0\n\0b\0\r\0\n\0"sv,
     4},
    {"a\0\n\0b\0\n\0"sv, 2},
    {"\0a\0\r\0\n\0b\0\r\0\n"sv, 3},
    {"\xEF\xBB\xBF"
     "a\r\nb\r\n"sv,
     4},
};

#endif  // LINECOUNT_TESTS_LINE_COUNT_CASES_H_
