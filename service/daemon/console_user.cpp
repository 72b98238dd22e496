#include "service/daemon/console_user.h"

#include "platform/process/seat_user.h"

namespace airhop::service {

std::string ConsoleUser(const std::string& installed) {
  if (const auto uid = platform::ActiveSeatUser()) return std::to_string(*uid);
  return installed;
}

}  // namespace airhop::service
