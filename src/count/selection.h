// Which entries the walk counts and which it enters, by their names alone.
#ifndef LINECOUNT_COUNT_SELECTION_H_
#define LINECOUNT_COUNT_SELECTION_H_

#include <string>

// Whether a regular file of this name is counted.
bool IsSelectedFile(const std::u16string& name);

// Whether an entry of this name that is not a regular file is entered.
bool IsEnteredDir(const std::u16string& name);

#endif  // LINECOUNT_COUNT_SELECTION_H_
