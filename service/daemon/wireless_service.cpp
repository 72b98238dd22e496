#include "service/daemon/wireless_service.h"

#include "platform/core/text.h"
#include "platform/nm/nm_service.h"

namespace airhop::service {

bool IsNetworkManagerWlanService(platform::ServiceManager& services, const std::string& name) {
  if (!platform::EqualsIgnoreCase(name, "wlansvc")) return false;
  platform::ServiceStatus status;
  return services.Query(name, &status) == platform::scm_error::kServiceDoesNotExist;
}

int StartStopNetworkManager(bool start, std::uint32_t wait_ms) {
  // The main program stops the WLAN service again only when it started it; NetworkManager stays.
  if (!start) return 1;
  return platform::nm::StartNetworkManager(static_cast<int>(wait_ms)) ? 1 : 0;
}

}  // namespace airhop::service
