/*
 * Reads and changes the IPv4 addresses, IPv4 routes and link state of single interfaces through
 * rtnetlink. The List functions dump a whole kernel table and keep the entries of one interface.
 * The Add, Delete and SetLinkUp functions each build one request with rtnl::Request and send it on
 * a new socket, and the link lookups read the link table back. Entries from ListIpv4Addresses and
 * ListIpv4Routes carry the fields that AddIpv4Address and AddIpv4Route send back. Every call opens
 * its own socket, so calls share no state.
 */
#include "platform/netlink/net_changes.h"

// glibc's <net/if.h> before any linux header, so that the two agree on the interface structures.
#include <net/if.h>
#include <net/if_arp.h>
#include <linux/if_addr.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/netlink/rtnetlink.h"

namespace airhop::platform {
namespace {

using rtnl::BadMessage;
using rtnl::Errno;

// Flags the kernel keeps for itself on an address; passing them back would be refused or ignored.
constexpr std::uint32_t kKernelAddressFlags = IFA_F_SECONDARY | IFA_F_PERMANENT | IFA_F_TENTATIVE | IFA_F_DEPRECATED |
                                              IFA_F_DADFAILED | IFA_F_OPTIMISTIC;

// *out is filled only when the message is long enough and carries a name; on error it is left
// untouched.
std::error_code ParseLink(const nlmsghdr& h, LinkState* out) {
  if (h.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return BadMessage();
  const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&h));
  LinkState link;
  link.index = info->ifi_index;
  link.up = (info->ifi_flags & IFF_UP) != 0;
  link.loopback = info->ifi_type == ARPHRD_LOOPBACK;
  rtnl::ForEachAttribute(h, sizeof(ifinfomsg), [&](unsigned type, const void* data, std::size_t size) {
    if (type == IFLA_IFNAME) link.name = rtnl::AttributeText(data, size);
  });
  if (link.name.empty()) return BadMessage();
  *out = std::move(link);
  return {};
}

}  // namespace

// index 0 keeps the addresses of every interface. *out is replaced only when the whole dump
// succeeded.
std::error_code ListIpv4Addresses(int index, std::vector<Ipv4AddressEntry>* out) {
  rtnl::Socket socket;
  std::vector<Ipv4AddressEntry> result;
  std::error_code ec = rtnl::Dump(socket, RTM_GETADDR, AF_INET, [&](const nlmsghdr& h) -> std::error_code {
    if (h.nlmsg_type != RTM_NEWADDR) return {};
    if (h.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return BadMessage();
    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(&h));
    if (info->ifa_family != AF_INET || info->ifa_prefixlen > 32) return {};
    if (index != 0 && static_cast<int>(info->ifa_index) != index) return {};
    Ipv4AddressEntry entry;
    entry.index = static_cast<int>(info->ifa_index);
    entry.prefix = info->ifa_prefixlen;
    entry.scope = info->ifa_scope;
    entry.flags = info->ifa_flags;
    bool have_local = false, have_peer = false;
    rtnl::ForEachAttribute(h, sizeof(ifaddrmsg), [&](unsigned type, const void* data, std::size_t size) {
      switch (type) {
        case IFA_LOCAL:
          have_local = rtnl::ReadU32(data, size, &entry.local);
          break;
        case IFA_ADDRESS:
          have_peer = rtnl::ReadU32(data, size, &entry.peer);
          break;
        case IFA_BROADCAST:
          rtnl::ReadU32(data, size, &entry.broadcast);
          break;
        case IFA_LABEL:
          entry.label = rtnl::AttributeText(data, size);
          break;
        // IFA_FLAGS, when present, replaces the 8-bit ifa_flags with the full 32-bit set.
        case IFA_FLAGS:
          rtnl::ReadU32(data, size, &entry.flags);
          break;
        case IFA_CACHEINFO:
          // Lifetimes are copied only from a complete ifa_cacheinfo.
          if (size >= sizeof(ifa_cacheinfo)) {
            ifa_cacheinfo cache;
            std::memcpy(&cache, data, sizeof cache);
            entry.valid_lft = cache.ifa_valid;
            entry.preferred_lft = cache.ifa_prefered;
          }
          break;
      }
    });
    // An address needs at least one of IFA_LOCAL and IFA_ADDRESS; a missing one copies the other,
    // so an ordinary address ends up with local equal to peer.
    if (!have_local && !have_peer) return {};
    if (!have_local) entry.local = entry.peer;
    if (!have_peer) entry.peer = entry.local;
    result.push_back(std::move(entry));
    return {};
  });
  if (ec) return ec;
  *out = std::move(result);
  return {};
}

std::error_code AddIpv4Address(const Ipv4AddressEntry& entry) {
  ifaddrmsg fixed{};
  fixed.ifa_family = AF_INET;
  fixed.ifa_prefixlen = entry.prefix;
  fixed.ifa_scope = entry.scope;
  fixed.ifa_index = static_cast<unsigned>(entry.index);
  // Flags the kernel sets itself are stripped. The rest go into the 8-bit header field and, when a
  // bit above 0xFF remains, in full as IFA_FLAGS. Flags 0x100, for example, put 0 in the header
  // and send 0x100 as IFA_FLAGS.
  const std::uint32_t flags = entry.flags & ~kKernelAddressFlags;
  fixed.ifa_flags = static_cast<std::uint8_t>(flags);
  // NLM_F_EXCL makes adding an address that already exists fail instead of replacing it.
  rtnl::Request request(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, &fixed, sizeof fixed);
  // IFA_ADDRESS falls back to the local address when no peer is set.
  request.U32(IFA_LOCAL, entry.local).U32(IFA_ADDRESS, entry.peer != 0 ? entry.peer : entry.local);
  if (entry.broadcast != 0) request.U32(IFA_BROADCAST, entry.broadcast);
  if (!entry.label.empty()) request.Text(IFA_LABEL, entry.label);
  if (flags > 0xFF) request.U32(IFA_FLAGS, flags);
  // Cache info is sent only for a limited lifetime; without it, the kernel makes the address
  // permanent.
  if (entry.valid_lft != kForeverLifetime || entry.preferred_lft != kForeverLifetime) {
    ifa_cacheinfo cache{};
    cache.ifa_valid = entry.valid_lft;
    cache.ifa_prefered = entry.preferred_lft;
    request.Attribute(IFA_CACHEINFO, &cache, sizeof cache);
  }
  rtnl::Socket socket;
  return request.Send(socket);
}

// Only the family, prefix length, index and local address identify the address to delete; scope,
// flags and peer are not sent.
std::error_code DeleteIpv4Address(int index, std::uint32_t local, std::uint8_t prefix) {
  ifaddrmsg fixed{};
  fixed.ifa_family = AF_INET;
  fixed.ifa_prefixlen = prefix;
  fixed.ifa_index = static_cast<unsigned>(index);
  rtnl::Request request(RTM_DELADDR, 0, &fixed, sizeof fixed);
  request.U32(IFA_LOCAL, local);
  rtnl::Socket socket;
  return request.Send(socket);
}

std::error_code ListIpv4Routes(int index, std::vector<Ipv4RouteEntry>* out) {
  rtnl::Socket socket;
  std::vector<Ipv4RouteEntry> result;
  std::error_code ec = rtnl::Dump(socket, RTM_GETROUTE, AF_INET, [&](const nlmsghdr& h) -> std::error_code {
    if (h.nlmsg_type != RTM_NEWROUTE) return {};
    if (h.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return BadMessage();
    const auto* info = static_cast<const rtmsg*>(NLMSG_DATA(&h));
    // Routes the kernel makes itself (RTPROT_KERNEL, such as an address's subnet route) are
    // skipped, as are prefixes above 32.
    if (info->rtm_family != AF_INET || info->rtm_protocol == RTPROT_KERNEL || info->rtm_dst_len > 32) return {};
    Ipv4RouteEntry route;
    route.prefix = info->rtm_dst_len;
    route.protocol = info->rtm_protocol;
    route.scope = info->rtm_scope;
    route.type = info->rtm_type;
    route.table = info->rtm_table;
    std::uint32_t oif = 0;
    rtnl::ForEachAttribute(h, sizeof(rtmsg), [&](unsigned type, const void* data, std::size_t size) {
      switch (type) {
        case RTA_DST:
          rtnl::ReadU32(data, size, &route.destination);
          break;
        case RTA_GATEWAY:
          rtnl::ReadU32(data, size, &route.gateway);
          break;
        case RTA_PREFSRC:
          rtnl::ReadU32(data, size, &route.source);
          break;
        case RTA_PRIORITY:
          rtnl::ReadU32(data, size, &route.priority);
          break;
        case RTA_OIF:
          rtnl::ReadU32(data, size, &oif);
          break;
        case RTA_TABLE:
          // Overrides rtm_table, whose 8 bits cannot hold larger table ids.
          rtnl::ReadU32(data, size, &route.table);
          break;
      }
    });
    // Only main-table routes out of the given interface. Unlike ListIpv4Addresses, index 0 matches
    // only routes whose output interface is 0 or absent.
    if (route.table != RT_TABLE_MAIN || static_cast<int>(oif) != index) return {};
    route.index = index;
    result.push_back(route);
    return {};
  });
  if (ec) return ec;
  *out = std::move(result);
  return {};
}

std::error_code AddIpv4Route(const Ipv4RouteEntry& route) {
  rtmsg fixed{};
  fixed.rtm_family = AF_INET;
  fixed.rtm_dst_len = route.prefix;
  // The table is always main, whatever route.table holds; a prefix of 0 sends no RTA_DST and so
  // adds a default route.
  fixed.rtm_table = RT_TABLE_MAIN;
  fixed.rtm_protocol = route.protocol;
  fixed.rtm_scope = route.scope;
  fixed.rtm_type = route.type;
  rtnl::Request request(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, &fixed, sizeof fixed);
  // Zero fields are left out, so 0 means unset for gateway, source and priority.
  if (route.prefix != 0) request.U32(RTA_DST, route.destination);
  if (route.gateway != 0) request.U32(RTA_GATEWAY, route.gateway);
  if (route.source != 0) request.U32(RTA_PREFSRC, route.source);
  if (route.priority != 0) request.U32(RTA_PRIORITY, route.priority);
  // RTA_OIF is always sent, which ties the route to route.index.
  request.U32(RTA_OIF, static_cast<std::uint32_t>(route.index));
  rtnl::Socket socket;
  return request.Send(socket);
}

std::error_code GetLink(int index, LinkState* out) {
  // Kernel interface indexes start at 1, so 0 and negative values fail at once.
  if (index <= 0) return std::make_error_code(std::errc::no_such_device);
  // A dump is simplest to read back; the table of links is small.
  rtnl::Socket socket;
  bool found = false;
  std::error_code ec = rtnl::Dump(socket, RTM_GETLINK, AF_UNSPEC, [&](const nlmsghdr& h) -> std::error_code {
    // Once the link is found, later messages are skipped without being parsed.
    if (h.nlmsg_type != RTM_NEWLINK || found) return {};
    LinkState link;
    // A malformed link message met before the match aborts the lookup with its error.
    if (std::error_code parse = ParseLink(h, &link)) return parse;
    if (link.index != index) return {};
    *out = std::move(link);
    found = true;
    return {};
  });
  if (ec) return ec;
  return found ? std::error_code{} : std::make_error_code(std::errc::no_such_device);
}

std::error_code FindLink(const std::string& name, LinkState* out) {
  // The kernel's limit of IFNAMSIZ includes the terminating null, so longer names cannot exist.
  if (name.empty() || name.size() >= IFNAMSIZ) return std::make_error_code(std::errc::no_such_device);
  const unsigned index = ::if_nametoindex(name.c_str());
  if (index == 0) return std::make_error_code(std::errc::no_such_device);
  std::error_code ec = GetLink(static_cast<int>(index), out);
  // Renamed in between: the name must still be the one asked for.
  if (!ec && out->name != name) return std::make_error_code(std::errc::no_such_device);
  return ec;
}

std::error_code SetLinkUp(int index, bool up) {
  ifinfomsg fixed{};
  fixed.ifi_family = AF_UNSPEC;
  fixed.ifi_index = index;
  // ifi_change limits the update to IFF_UP, so other link flags keep their values; with up false,
  // flags 0 under that mask bring the link down.
  fixed.ifi_flags = up ? IFF_UP : 0;
  fixed.ifi_change = IFF_UP;
  // Without NLM_F_CREATE, RTM_NEWLINK changes only an existing link.
  rtnl::Request request(RTM_NEWLINK, 0, &fixed, sizeof fixed);
  rtnl::Socket socket;
  return request.Send(socket);
}

}  // namespace airhop::platform
