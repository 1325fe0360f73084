// Which entries the walk counts and which it enters, by their names alone.
#ifndef LINECOUNT_COUNT_SELECTION_H_
#define LINECOUNT_COUNT_SELECTION_H_

#include <string>
#include <string_view>

// The fixed tables, tested as exact text, letter case included. They are
// views of string literals, with nothing to destroy at exit: the walk's
// workers may still read them while the process ends after a failure.
inline constexpr std::u16string_view kUncountedName = u"Quorvane.bmx";
inline constexpr std::u16string_view kCountedExtensions[] = {
    u"cs", u"vurn", u"s", u"asm", u"c", u"cpp", u"h", u"bmx"};
// Besides every name that begins with ".".
inline constexpr std::u16string_view kSkippedDirs[] = {
    u"Txt", u"Libraries", u"Samples", u"bin", u"obj", u"Test"};

// The text after the last "." of name; empty when there is no dot or the
// dot is last. A name never holds a separator, and a backslash, which a
// name may hold on some systems, is no counted extension's unit, so it is
// an ordinary unit here.
std::u16string ExtensionOf(std::u16string_view name);

// Whether a regular file of this name is counted.
bool IsSelectedFile(std::u16string_view name);

// Whether an entry of this name that is not a regular file is entered.
bool IsEnteredDir(std::u16string_view name);

#endif  // LINECOUNT_COUNT_SELECTION_H_
