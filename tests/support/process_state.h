// The state letter of a process from /proc/<pid>/stat ('R', 'S', 'T', 'Z'...), or 0 once the process
// is gone. Tests use it to see a process stopped, running or reaped.
#pragma once

#include <sys/types.h>

namespace airhop::testing {

char ProcessState(pid_t pid);

}  // namespace airhop::testing
