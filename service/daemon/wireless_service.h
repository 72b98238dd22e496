// The WLAN service "wlansvc" on a PC whose wireless adapters NetworkManager drives. There the
// supervisor has no service of that name (the WLAN simulation registers one, for tests and the demo),
// and the WLAN service is NetworkManager: starting it asks the service manager to start
// NetworkManager, and it is never stopped, since the rest of the PC's networking depends on it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/services/service_manager.h"

namespace airhop::service {

// True when `name` is the WLAN service and the supervisor has no service of that name.
bool IsNetworkManagerWlanService(platform::ServiceManager& services, const std::string& name);
// The start or stop request's result for NetworkManager (1 done, 0 failed).
int StartStopNetworkManager(bool start, std::uint32_t wait_ms);

}  // namespace airhop::service
