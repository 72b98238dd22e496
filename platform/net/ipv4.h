// IPv4 helpers shared by the socket layers. Addresses travel as 32-bit values in network byte order
// (the four bytes as on the wire, first octet first), as the session protocol carries them.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace airhop::platform::net {

// "a.b.c.d" of an address in network byte order.
std::string FormatIp(std::uint32_t ip);
// Parses "a.b.c.d"; 0 when the text is not an address.
std::uint32_t ParseIp(const char* text);
// The four octets in wire order, for "%d.%d.%d.%d" log lines.
inline std::uint8_t Octet(std::uint32_t ip, int index) {
  return static_cast<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&ip)[index]);
}

sockaddr_in MakeSockAddr(std::uint32_t ip, std::uint16_t port);

// Index of the interface that holds the address, 0 when none does.
unsigned InterfaceIndexOf(std::uint32_t ip);

}  // namespace airhop::platform::net
