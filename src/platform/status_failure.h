// What a failed status query tells of a path on a POSIX system
// (PathStatus::unknown): nothing of the entry itself only when the failure
// lies with its folder, which may be listed but not searched, or with the
// path's length; every other failure (nothing there, a link that leads back
// to itself, a folder on the way that is none now, the entry's own lookup
// refused or failing) is of what is there now.
#ifndef LINECOUNT_PLATFORM_STATUS_FAILURE_H_
#define LINECOUNT_PLATFORM_STATUS_FAILURE_H_

#include <string>

#include "platform/platform.h"

// The status of path after its query failed with error (an errno value).
PathStatus StatusAfterFailure(const std::u16string& path, int error);

#endif  // LINECOUNT_PLATFORM_STATUS_FAILURE_H_
