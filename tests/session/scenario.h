// Steps the end-to-end session tests share: what the connect sequence puts into a connect request.
#pragma once

#include <cstdint>

#include "session/message/ovel_command.h"

namespace airhop::testing {

// The unique info the projector peer gives a projector by default: 02:00 and its address.
UniqueInfo PeerMac(std::uint32_t ip);

// Fills a connect request for one projector, as the connect sequence does: the projector's record,
// AES with a fixed key, its keep-alive mode and interval, a 1024 x 768 picture at 32 bits.
void FillConnectRequest(COvelCommand* request, std::uint32_t ownIp, std::uint16_t port, std::uint32_t pjIp,
                        std::uint32_t mask, std::uint8_t keepAliveMode, std::uint32_t intervalMs);

}  // namespace airhop::testing
