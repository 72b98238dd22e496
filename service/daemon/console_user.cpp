/*
 * Picks the user to serve: the active seat's user as a decimal uid, or else the installed name. It
 * also places a user's runtime folder below the system root.
 */
#include "service/daemon/console_user.h"

#include "platform/core/sysroot.h"
#include "platform/process/seat_user.h"

namespace airhop::service {

std::string ConsoleUser(const std::string& installed) {
  if (const auto uid = platform::ActiveSeatUser()) return std::to_string(*uid);
  return installed;
}

std::filesystem::path UserRuntimeFolder(uid_t uid) {
  return platform::SysRoot::Root() / "run/user" / std::to_string(uid);
}

}  // namespace airhop::service
