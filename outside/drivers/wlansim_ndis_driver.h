// The NDIS protocol driver on the WLAN simulation: the same control device and codes as the driver
// in memory (ndis_protocol_driver.h), with every adapter and every OID answer coming from the
// simulation (run/airhop/sock/wlansim) in the published 802.11 layouts. The device opens only
// while the driver's service "AHNdisprot" runs, as a driver that is not started cannot be opened.
// Where no simulation serves, the device is the fallback driver's (the in-memory one in the
// service), so the service can install this driver whether or not a simulation runs.
#pragma once

#include <memory>
#include <mutex>

#include "outside/drivers/ndis_protocol_driver.h"
#include "platform/services/service_manager.h"

namespace airhop::outside {

class WlanSimNdisProtocolDriver : public NdisProtocolDriver {
 public:
  // `services` says whether "AHNdisprot" runs; `fallback` (may be null: no device) opens where no
  // simulation serves. The caller keeps both.
  WlanSimNdisProtocolDriver(platform::ServiceManager* services, NdisProtocolDriver* fallback);

  std::unique_ptr<DriverDevice> Open(std::uint32_t* error) override;

 private:
  friend class WlanSimNdisDevice;
  platform::ServiceManager* services_;
  NdisProtocolDriver* fallback_;
  std::mutex lock_;
  bool open_ = false;  // the device is opened without sharing
};

}  // namespace airhop::outside
