// The named mutexes of the programs that run before the suite is on the machine: the key launcher
// and the installer's first, unelevated run.
//
// Machine-wide names can be made only by root and the members of the suite's group. A desktop user
// who is no member yet (nothing installed, so no group to be in) could make none, and the key could
// never install the suite. For such a user a name counts as taken while another program of the suite
// holds it (a lock file its holder left behind when it ended is no hold) and as free otherwise;
// nothing is held then, and two such launchers of one user are not kept apart. Everything that runs elevated, or as a member, takes
// the names for real.
#pragma once

#include <string_view>

#include "platform/sync/named_mutex.h"

namespace airhop::setup {

// CreateMutex, initially owned, that counts as failed when the name already existed: true when the
// caller may go on (`mutex` then holds the name, unless the caller can make no names at all).
bool CreateSetupMutex(platform::NamedMutex* mutex, std::string_view name);

}  // namespace airhop::setup
