// ICMP echo in place of the system's ICMP library: an unprivileged ICMP socket where the system
// allows one (net.ipv4.ping_group_range), a raw socket otherwise (needs CAP_NET_RAW).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/net/unique_fd.h"

namespace airhop::platform::net {

// Whether one packet read from an echo socket is the reply to the request (`id`, `sequence`) sent to
// `ip`, and came from there. A raw socket's packets begin with the IP header; an unprivileged
// socket's with the ICMP header, its identifier already matched by the kernel.
bool IsEchoReply(const std::uint8_t* packet, std::size_t size, bool raw, std::uint32_t from_ip, std::uint32_t ip,
                 std::uint16_t id, std::uint16_t sequence);

class IcmpEcho {
 public:
  enum class Result { kReply, kTimedOut, kError };

  // False when neither kind of socket can be had.
  bool Open();
  bool IsOpen() const { return fd_.valid(); }
  // One echo request with payload_size zero bytes and the given time-to-live; kReply when the
  // address answered within timeout_ms, kTimedOut when nothing answered, kError otherwise (an error
  // report such as an unreachable destination, or a failed send).
  Result Ping(std::uint32_t ip, int timeout_ms, int ttl = 255, int payload_size = 32);

 private:
  UniqueFd fd_;
  bool raw_ = false;
  std::uint16_t id_ = 0;
  std::uint16_t sequence_ = 0;
};

}  // namespace airhop::platform::net
