// Path and name rules shared by every system.
#ifndef LINECOUNT_PLATFORM_PATH_H_
#define LINECOUNT_PLATFORM_PATH_H_

#include <string>
#include <string_view>

// path with every backslash replaced by "/".
std::u16string NormalisePath(std::u16string_view path);

// The text after the last "." of name, read with backslashes as "/"; empty
// when there is no dot, when the dot is last, or when a "/" follows it.
std::u16string ExtensionOf(std::u16string_view name);

#endif  // LINECOUNT_PLATFORM_PATH_H_
