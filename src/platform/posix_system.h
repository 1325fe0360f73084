// What platform_posix.cpp asks of the file of the system it runs on, for
// what POSIX leaves to each system: platform_linux.cpp, or
// platform_generic.cpp on any other.
#ifndef LINECOUNT_PLATFORM_POSIX_SYSTEM_H_
#define LINECOUNT_PLATFORM_POSIX_SYSTEM_H_

#include <dirent.h>

// Whether the listing's own entry shows a regular file that is no link
// (see ListDirectory's plain_files); false when it cannot tell, and the
// entry's status is asked then.
bool ListedAsPlainFile(const dirent& entry);

#endif  // LINECOUNT_PLATFORM_POSIX_SYSTEM_H_
