// The executable's path told by the path the program was started by, for a
// POSIX system that cannot tell the executable itself (the generic layer),
// or cannot now (Linux without /proc): that path with every link on it
// followed, so that a link to the program counts the folder of the program
// itself, as a system that tells the executable's path gives it.
#ifndef LINECOUNT_PLATFORM_START_PATH_H_
#define LINECOUNT_PLATFORM_START_PATH_H_

#include <string>

// The executable's path from started_as: a path with a "/" is relative to
// the start folder (still the current one) unless it begins with "/"; a
// bare name is, when searched, looked up as the shell and execvp look it
// up, in the folders of PATH (the system's default when PATH is not set),
// the first that holds an executable file of that name, an empty entry
// standing for the start folder; otherwise, and when no folder holds it, it
// is relative to the start folder. Links are followed; the path is kept as
// it is when it cannot be resolved (a path longer than the system's limit,
// for one). The empty text for a null or empty started_as.
std::u16string ExecutableOfStartPath(const char* started_as, bool searched);

#endif  // LINECOUNT_PLATFORM_START_PATH_H_
