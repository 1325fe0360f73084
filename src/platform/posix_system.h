// What platform_posix.cpp asks of the file of the system it runs on, for
// what POSIX leaves to each system: platform_linux.cpp, or
// platform_generic.cpp on any other.
#ifndef LINECOUNT_PLATFORM_POSIX_SYSTEM_H_
#define LINECOUNT_PLATFORM_POSIX_SYSTEM_H_

#include <dirent.h>

#include <cstddef>

// Whether the listing's own entry shows a regular file that is no link
// (see ListDirectory's plain_files); false when it cannot tell, and the
// entry's status is asked then.
bool ListedAsPlainFile(const dirent& entry);

// The bytes of static thread-local storage that the C library takes out of
// a stack given to a new thread, which StartThread adds to the stack it
// gives; 0 where none is taken or it cannot tell.
size_t StaticThreadStorageBytes();

#endif  // LINECOUNT_PLATFORM_POSIX_SYSTEM_H_
