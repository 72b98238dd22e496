// The projector manager's diagnostics: its own log channel ("RVCPRJMANAGLOG") and the search-and-
// connect channel ("RVC_SEARCH_CONNECT_LOG"). Nothing is written unless a viewer switched a channel
// on. Keywords and session keys are never passed to either.
#pragma once

#include <cstdint>

#include "platform/net/ipv4.h"

namespace airhop {

void ManagerLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SearchLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The four octets of an address (network order) for "%d.%d.%d.%d".
#define AH_IP4(ip)                                                                       \
  platform::net::Octet(ip, 0), platform::net::Octet(ip, 1), platform::net::Octet(ip, 2), \
      platform::net::Octet(ip, 3)

}  // namespace airhop
