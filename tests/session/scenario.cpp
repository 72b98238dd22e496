/*
 * Builds what the session tests send a projector peer: its default unique info and a filled
 * connect request, so both test files shape requests alike.
 */
#include "tests/session/scenario.h"

#include <cstring>

namespace airhop::testing {

UniqueInfo PeerMac(std::uint32_t ip) {
  UniqueInfo mac{0x02, 0x00};
  // The address's four bytes follow 02:00 in the integer's in-memory byte order, so each
  // projector's unique info differs.
  std::memcpy(mac.data() + 2, &ip, 4);
  return mac;
}

void FillConnectRequest(COvelCommand* request, std::uint32_t ownIp, std::uint16_t port, std::uint32_t pjIp,
                        std::uint32_t mask, std::uint8_t keepAliveMode, std::uint32_t intervalMs) {
  request->Clear();
  request->SetHeader(ownIp, port);
  const UniqueInfo mac = PeerMac(pjIp);
  request->AddRecord(mac.data(), "", pjIp);
  request->SetReqConnect(true, "20261214", mask, 0, true, intervalMs, 0, keepAliveMode);
  SetReqConnectScreenFormat(request->GetCommand(), 1024, 768, 32);
}

}  // namespace airhop::testing
