// What one datagram on the hub's UDP port asks of it, read from its bytes and the address it came
// from; the hub then acts on it under its lock (ov_server_udp.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace airhop {

struct HubDatagram {
  enum class Kind { kIgnored, kSearch, kKeepAlive };
  Kind kind = Kind::kIgnored;
  std::uint32_t namedIp = 0;  // the address the header gives: the sender's own word, not a proof
  std::uint32_t dataSize = 0;
  // A keep-alive that carries the projector's sound buffer sizes (a block of at least 12 bytes).
  bool hasBufferSizes = false;
  std::uint32_t audioRemainder = 0;
  std::uint32_t audioSize = 0;
  // A search that may be answered: another PC's, naming the address it came from, so that the
  // answer cannot be aimed at a third host.
  bool answerable = false;
};

// Anything shorter than a header, or with a header of another protocol, is ignored.
HubDatagram ReadHubDatagram(const std::uint8_t* data, std::size_t size, std::uint32_t srcIp, std::uint32_t ownIp);

}  // namespace airhop
