#include "service/daemon/ndis_driver_choice.h"

#include "outside/drivers/ndis_protocol_driver.h"

namespace airhop::service {

void InstallNdisDriver() {
  // A driver that knows no adapter: the device opens and binds to none, as a protocol driver with
  // nothing bound would.
  static outside::FakeNdisProtocolDriver in_memory;
  outside::SetNdisProtocolDriver(&in_memory);
}

}  // namespace airhop::service
