// An RFC 5227 probe in place of SendARP: ARP requests for an address, sent from the adapter with
// the sender address 0.0.0.0 (so no neighbour learns a claim we have not made), and a wait for
// anyone who has the address, or is probing for it, to answer. The main program may not open
// packet sockets; the service does it for it.
#pragma once

#include <cstdint>

namespace airhop::service {

enum class ArpResult { kFree, kAnswered, kFailed };

// How many probes go out during the wait, evenly spread from its start.
inline constexpr int kArpProbeCount = 3;

// Probes `address` (network order) on interface `index` for `wait_ms`; on kAnswered `mac` holds the
// answering hardware address. kFailed when the adapter has no hardware address or the packets
// cannot be sent.
ArpResult ProbeAddress(int index, std::uint32_t address, std::uint32_t wait_ms, std::uint8_t mac[6]);

}  // namespace airhop::service
