/*
 * Builds the list of non-loopback network adapters from three rtnetlink dumps on one socket. Links
 * come first, then IPv4 addresses and IPv4 default routes, each attached to the link with the same
 * interface index. Addresses or routes whose index matches no collected link are dropped, which is
 * why links must be read first. *adapters is replaced only when all three dumps succeed, sorted by
 * index. EnumerateNetAdapters repeats the whole pass while the dumps report try-again, up to
 * kNetDumpAttempts times.
 */
#include "platform/netlink/net_adapters.h"

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>

#include "platform/netlink/rtnetlink.h"

namespace airhop::platform {
namespace {

using rtnl::AttributeText;
using rtnl::BadMessage;
using rtnl::Errno;
using rtnl::ForEachAttribute;
using rtnl::ReadU32;

// Either sysfs entry marks the link as wireless; when neither exists, the result is false.
bool IsWirelessName(const std::string& name) {
  struct stat st {};
  const std::string base = "/sys/class/net/" + name;
  return ::stat((base + "/wireless").c_str(), &st) == 0 || ::stat((base + "/phy80211").c_str(), &st) == 0;
}

// Prefix 0 is handled apart, because shifting a 32-bit value by 32 is undefined. Prefix 24 gives
// ~0u << 8 = 0xFFFFFF00, which htonl puts into network byte order.
std::uint32_t MaskOf(unsigned prefix) { return htonl(prefix == 0 ? 0u : ~0u << (32 - prefix)); }

// Linear search; null for an index no link reported.
NetAdapter* ByIndex(std::vector<NetAdapter>& adapters, int index) {
  for (auto& a : adapters) {
    if (a.index == index) return &a;
  }
  return nullptr;
}

}  // namespace

namespace {

// One pass over links, addresses and routes.
std::error_code EnumerateOnce(std::vector<NetAdapter>* adapters) {
  rtnl::Socket socket;
  if (socket.fd() < 0) return Errno(errno);
  std::vector<NetAdapter> result;

  std::error_code ec = rtnl::Dump(socket, RTM_GETLINK, AF_UNSPEC, [&](const nlmsghdr& h) -> std::error_code {
    if (h.nlmsg_type != RTM_NEWLINK) return {};
    // The fixed header must fit before NLMSG_DATA is read; a message too short for it fails the
    // whole pass.
    if (h.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return BadMessage();
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&h));
    if (info->ifi_type == ARPHRD_LOOPBACK) return {};
    NetAdapter adapter;
    adapter.index = info->ifi_index;
    adapter.up = (info->ifi_flags & IFF_UP) != 0;
    adapter.carrier = (info->ifi_flags & IFF_LOWER_UP) != 0;
    ForEachAttribute(h, sizeof(ifinfomsg), [&](unsigned type, const void* data, std::size_t size) {
      if (type == IFLA_IFNAME) {
        adapter.name = AttributeText(data, size);
      } else if (type == IFLA_IFALIAS) {
        adapter.alias = AttributeText(data, size);
      } else if (type == IFLA_ADDRESS && size <= adapter.mac.size()) {
        std::memcpy(adapter.mac.data(), data, size);
        adapter.mac_length = static_cast<unsigned>(size);
      }
    });
    // A link without a name fails the pass as a malformed answer instead of being skipped.
    if (adapter.name.empty()) return BadMessage();
    adapter.wireless = IsWirelessName(adapter.name);
    result.push_back(std::move(adapter));
    return {};
  });
  if (ec) return ec;

  ec = rtnl::Dump(socket, RTM_GETADDR, AF_INET, [&](const nlmsghdr& h) -> std::error_code {
    if (h.nlmsg_type != RTM_NEWADDR) return {};
    if (h.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return BadMessage();
    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(&h));
    // Prefixes above 32 are dropped, so that MaskOf's shift stays in range.
    if (info->ifa_family != AF_INET || info->ifa_prefixlen > 32) return {};
    NetAdapter* adapter = ByIndex(result, static_cast<int>(info->ifa_index));
    if (adapter == nullptr) return {};
    NetAddress address;
    bool have_local = false, have_address = false;
    std::uint32_t peer = 0;
    ForEachAttribute(h, sizeof(ifaddrmsg), [&](unsigned type, const void* data, std::size_t size) {
      if (type == IFA_LOCAL) {
        have_local = ReadU32(data, size, &address.address);
      } else if (type == IFA_ADDRESS) {
        have_address = ReadU32(data, size, &peer);
      } else if (type == IFA_CACHEINFO && size >= sizeof(ifa_cacheinfo)) {
        ifa_cacheinfo cache;
        std::memcpy(&cache, data, sizeof cache);
        // An ifa_valid with all bits set is the kernel's unlimited lifetime; any other value marks
        // the address as dynamic.
        address.dynamic = cache.ifa_valid != 0xFFFFFFFFu;
      }
    });
    // IFA_LOCAL is the adapter's own address; on point-to-point links IFA_ADDRESS is the peer, so
    // it is used only when IFA_LOCAL is absent.
    if (!have_local) {
      if (!have_address) return {};
      address.address = peer;
    }
    address.mask = MaskOf(info->ifa_prefixlen);
    adapter->addresses.push_back(address);
    return {};
  });
  if (ec) return ec;

  ec = rtnl::Dump(socket, RTM_GETROUTE, AF_INET, [&](const nlmsghdr& h) -> std::error_code {
    if (h.nlmsg_type != RTM_NEWROUTE) return {};
    if (h.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return BadMessage();
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&h));
    // Only default routes: destination prefix length 0 and unicast type.
    if (route->rtm_family != AF_INET || route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return {};
    std::uint32_t table = route->rtm_table, gateway = 0, oif = 0;
    bool have_gateway = false, have_oif = false;
    ForEachAttribute(h, sizeof(rtmsg), [&](unsigned type, const void* data, std::size_t size) {
      if (type == RTA_TABLE) {
        // RTA_TABLE overrides rtm_table, whose 8 bits cannot hold table ids above 255.
        ReadU32(data, size, &table);
      } else if (type == RTA_GATEWAY) {
        have_gateway = ReadU32(data, size, &gateway);
      } else if (type == RTA_OIF) {
        have_oif = ReadU32(data, size, &oif);
      }
    });
    // Routes outside the main table, or lacking a gateway or an output interface, add no gateway.
    if (table != RT_TABLE_MAIN || !have_gateway || !have_oif) return {};
    if (NetAdapter* adapter = ByIndex(result, static_cast<int>(oif))) adapter->gateways.push_back(gateway);
    return {};
  });
  if (ec) return ec;

  // Sorted so callers see adapters ordered by index, whatever order the kernel dumped them in.
  std::sort(result.begin(), result.end(), [](const NetAdapter& a, const NetAdapter& b) { return a.index < b.index; });
  *adapters = std::move(result);
  return {};
}

}  // namespace

std::error_code EnumerateNetAdapters(std::vector<NetAdapter>* adapters) {
  // A dump that spans several messages is cut short when links or addresses change meanwhile; the
  // table is then read again rather than the change reported as a failure.
  std::error_code ec;
  // Each attempt starts afresh with a new socket and result. Any outcome other than try-again,
  // success included, ends the loop. With kNetDumpAttempts 8, seven interrupted passes followed by
  // a clean one return success.
  for (unsigned attempt = 0; attempt < kNetDumpAttempts; ++attempt) {
    ec = EnumerateOnce(adapters);
    if (ec != std::errc::resource_unavailable_try_again) break;
  }
  return ec;
}

}  // namespace airhop::platform
