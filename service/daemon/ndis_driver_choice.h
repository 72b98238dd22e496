// Which NDIS protocol driver the service's channel talks to (outside/drivers/ndis_protocol_driver.h).
// The in-memory driver stand-in is the default; the wireless simulation puts its own in its place
// here (SetNdisProtocolDriver), so that OIDs reach the simulated adapters.
#pragma once

namespace airhop::service {

void InstallNdisDriver();

}  // namespace airhop::service
