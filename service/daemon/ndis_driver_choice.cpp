/*
 * Installs the WLAN-simulation protocol driver over a function-static in-memory driver; both are
 * static, so the installed pointer outlives this call.
 */
#include "service/daemon/ndis_driver_choice.h"

#include <memory>

#include "outside/drivers/wlansim_ndis_driver.h"

namespace airhop::service {

void InstallNdisDriver(platform::ServiceManager& services) {
  static outside::FakeNdisProtocolDriver in_memory;
  static std::unique_ptr<outside::WlanSimNdisProtocolDriver> driver;
  driver = std::make_unique<outside::WlanSimNdisProtocolDriver>(&services, &in_memory);
  outside::SetNdisProtocolDriver(driver.get());
}

}  // namespace airhop::service
