// Which NDIS protocol driver the service's channel talks to (outside/drivers/ndis_protocol_driver.h).
// No kernel radio simulation loads here: where the WLAN simulation serves, its driver answers
// (outside/drivers/wlansim_ndis_driver.h: the simulated adapters and their OIDs); elsewhere the
// in-memory driver stand-in, which knows no adapter until one is given to it. Either opens only while
// the driver's service "AHNdisprot" runs.
#pragma once

#include "platform/services/service_manager.h"

namespace airhop::service {

// `services` tells the driver whether "AHNdisprot" runs; it outlives the channel's use.
void InstallNdisDriver(platform::ServiceManager& services);

}  // namespace airhop::service
