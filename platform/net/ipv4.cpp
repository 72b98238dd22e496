/*
 * Converts IPv4 addresses between dotted text, socket addresses and interface indexes, keeping
 * each address as the four bytes in wire order, so no byte swap is done except on the port.
 */
#include "platform/net/ipv4.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstring>

namespace airhop::platform::net {

std::string FormatIp(std::uint32_t ip) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr addr{};
  addr.s_addr = ip;
  ::inet_ntop(AF_INET, &addr, text, sizeof(text));
  return text;
}

std::uint32_t ParseIp(const char* text) {
  in_addr addr{};
  if (text == nullptr || ::inet_pton(AF_INET, text, &addr) != 1) return 0;
  return addr.s_addr;
}

sockaddr_in MakeSockAddr(std::uint32_t ip, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = ip;
  sa.sin_port = htons(port);
  return sa;
}

unsigned InterfaceIndexOf(std::uint32_t ip) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return 0;
  unsigned index = 0;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if (reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr == ip) {
      // The first interface that holds the address wins; if_nametoindex gives 0 on failure, which
      // reads the same as no match.
      index = ::if_nametoindex(it->ifa_name);
      break;
    }
  }
  ::freeifaddrs(list);
  return index;
}

}  // namespace airhop::platform::net
