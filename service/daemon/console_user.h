// Whom the service starts the key's programs as and whose sound it switches: the person at the
// screen now, not necessarily the one who installed.
//
// The user of the active session on the first seat, as the login manager records it, when that is a
// person's account (platform/process/seat_user.h); otherwise the installed console user (the
// parameters' ConsoleUser). So a presenter who logged in on a PC that another account set up is
// served, while a greeter at the screen, root logged in on a text console, or a record the service
// cannot trust leave it with the user the installation named, as before.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace airhop::service {

// The seat's user as a decimal uid, else `installed` (a name, a uid, or empty for none).
std::string ConsoleUser(const std::string& installed);

// A user's runtime folder, as the login manager made it (below the system root, like every folder
// the service takes from the system): their sound server's socket, their service manager's.
std::filesystem::path UserRuntimeFolder(uid_t uid);

}  // namespace airhop::service
