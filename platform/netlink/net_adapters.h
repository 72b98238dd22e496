// The machine's network adapters from rtnetlink, in place of IP Helper's adapter table.
//
// One dump of links, IPv4 addresses and IPv4 routes of the caller's network namespace gives each
// adapter's name, hardware address, addresses with masks, default gateways, and its state: "up"
// (administratively up, which the suite reads as the hardware being ready) and "carrier" (the medium
// is connected). Loopback is not an adapter. Only messages from the kernel are read; every attribute
// is bounds-checked before use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace airhop::platform {

struct NetAddress {
  std::uint32_t address = 0;  // IPv4, network byte order
  std::uint32_t mask = 0;     // network byte order
  bool dynamic = false;       // a limited lifetime: handed out by a lease, not set by hand
};

struct NetAdapter {
  int index = 0;  // the kernel's interface index
  std::string name;
  std::string alias;  // IFLA_IFALIAS, empty when none was set
  std::array<std::uint8_t, 8> mac{};
  unsigned mac_length = 0;
  bool up = false;
  bool carrier = false;
  bool wireless = false;  // the kernel has wireless extensions or an 802.11 PHY for it
  std::vector<NetAddress> addresses;    // in the kernel's order (primary first)
  std::vector<std::uint32_t> gateways;  // default routes out of this adapter, network byte order
};

// How often EnumerateNetAdapters reads the tables before it gives up on a machine whose links keep
// changing while they are read.
constexpr unsigned kNetDumpAttempts = 8;

// Lists the adapters by interface index. Errors: the errno of the socket calls, bad_message when
// the kernel's answer is malformed, resource_unavailable_try_again when the tables kept changing
// during every attempt.
std::error_code EnumerateNetAdapters(std::vector<NetAdapter>* adapters);

}  // namespace airhop::platform
