// Changes to the machine's IPv4 addresses, routes and links through rtnetlink, in place of IP
// Helper's AddIPAddress and DeleteIPAddress, the TCP/IP binding's refresh and the adapter's enable
// and disable. Root (CAP_NET_ADMIN) only; errors are the kernel's errno.
//
// An address is kept with everything `ip address` shows of it (peer, broadcast, label, scope,
// flags and lifetimes), so that a set taken from an interface can be put back as it was: with the
// lifetimes that were left when it was taken, less the time since.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace airhop::platform {

constexpr std::uint32_t kForeverLifetime = 0xFFFFFFFFu;

struct Ipv4AddressEntry {
  int index = 0;                // interface
  std::uint32_t local = 0;      // IFA_LOCAL, network order
  std::uint32_t peer = 0;       // IFA_ADDRESS (equals local but on point-to-point links)
  std::uint8_t prefix = 32;
  std::uint32_t broadcast = 0;  // 0: none
  std::string label;            // empty: the interface's name
  std::uint8_t scope = 0;       // RT_SCOPE_UNIVERSE
  std::uint32_t flags = 0;      // IFA_F_*, as the kernel reports them
  std::uint32_t valid_lft = kForeverLifetime;      // seconds left
  std::uint32_t preferred_lft = kForeverLifetime;  // seconds left
};

struct Ipv4RouteEntry {
  int index = 0;  // the output interface
  std::uint32_t destination = 0;
  std::uint8_t prefix = 0;
  std::uint32_t gateway = 0;
  std::uint32_t source = 0;  // RTA_PREFSRC
  std::uint32_t priority = 0;
  std::uint8_t protocol = 0;
  std::uint8_t scope = 0;
  std::uint8_t type = 0;
  std::uint32_t table = 254;  // RT_TABLE_MAIN
};

// The IPv4 addresses of interface `index` (every interface when 0), in the kernel's order.
std::error_code ListIpv4Addresses(int index, std::vector<Ipv4AddressEntry>* out);
// Adds the address with its attributes and lifetimes. The kernel's own flags (secondary,
// permanent, tentative, deprecated) are not passed: it sets them itself. EEXIST when the interface
// has it already.
std::error_code AddIpv4Address(const Ipv4AddressEntry& entry);
std::error_code DeleteIpv4Address(int index, std::uint32_t local, std::uint8_t prefix);

// The routes of the main table that leave through `index` and that the kernel did not make for an
// address (protocol other than kernel): what goes when the addresses go, and does not come back by
// itself.
std::error_code ListIpv4Routes(int index, std::vector<Ipv4RouteEntry>* out);
// EEXIST when the route is there already.
std::error_code AddIpv4Route(const Ipv4RouteEntry& route);

struct LinkState {
  int index = 0;
  std::string name;
  bool up = false;       // IFF_UP: administratively up
  bool loopback = false;
};

// The link of that index or name: no_such_device when there is none.
std::error_code GetLink(int index, LinkState* out);
std::error_code FindLink(const std::string& name, LinkState* out);
std::error_code SetLinkUp(int index, bool up);

}  // namespace airhop::platform
