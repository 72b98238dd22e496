/*
 * Builds rtnetlink requests that create veth pairs and bridges, delete links, find a link's index,
 * bring links up or down, set a master or a namespace, and add IPv4 addresses and a default route.
 * Nest assembles nested attribute payloads in memory, and rtnl::Request carries the top-level
 * message through the socket that Rtnl owns. Open must succeed first, and it decides which network
 * namespace all later requests act in.
 */
#include "platform/wlan/rtnl.h"

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/veth.h>
#include <sched.h>

#include <cstring>
#include <thread>
#include <vector>

namespace airhop::platform::wlan {
namespace {

// A nested attribute's payload: attributes, or a raw structure, one after another.
class Nest {
 public:
  Nest& Attribute(std::uint16_t type, const void* data, std::size_t size) {
    // RTA_LENGTH adds the 4-byte header to the payload size. The length recorded is unpadded,
    // while the bytes are padded afterwards.
    rtattr header{static_cast<unsigned short>(RTA_LENGTH(size)), type};
    Append(&header, sizeof header);
    Append(data, size);
    // This pads to the next 4-byte boundary. Text(IFLA_IFNAME, "v0") has a 3-byte payload with its
    // NUL, a length of 7, and takes 8 bytes.
    bytes_.resize(RTA_ALIGN(bytes_.size()), 0);
    return *this;
  }
  // The NUL terminator is part of the attribute, which is why the size is one more than the text's
  // length.
  Nest& Text(std::uint16_t type, const std::string& text) { return Attribute(type, text.c_str(), text.size() + 1); }
  Nest& Nested(std::uint16_t type, const Nest& inner) { return Attribute(type, inner.bytes_.data(), inner.bytes_.size()); }
  template <typename T>
  Nest& Raw(const T& value) {
    Append(&value, sizeof value);
    // A fixed structure such as ifinfomsg leads a payload, and it is padded so that the attributes
    // after it start aligned.
    bytes_.resize(NLMSG_ALIGN(bytes_.size()), 0);
    return *this;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void Append(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  std::vector<std::uint8_t> bytes_;
};

ifinfomsg Link(int index = 0) {
  ifinfomsg ifi{};
  ifi.ifi_family = AF_UNSPEC;
  ifi.ifi_index = index;
  return ifi;
}

}  // namespace

std::optional<Rtnl> Rtnl::Open(int netnsFd) {
  std::unique_ptr<rtnl::Socket> socket;
  if (netnsFd < 0) {
    socket = std::make_unique<rtnl::Socket>();
  } else {
    // A socket belongs to the namespace it was made in; a short-lived thread enters the namespace
    // so that the rest of the process stays where it is.
    std::thread([&] {
      // setns changes only this thread's namespace. The socket is made inside it, and join waits
      // for it before the check below. If setns fails, socket stays null and Open returns nullopt.
      if (::setns(netnsFd, CLONE_NEWNET) == 0) socket = std::make_unique<rtnl::Socket>();
    }).join();
  }
  // A socket whose fd is negative counts as a failure too.
  if (socket == nullptr || socket->fd() < 0) return std::nullopt;
  return Rtnl(std::move(socket));
}

std::error_code Rtnl::AddVeth(const std::string& name, const std::optional<Mac>& mac, const std::string& peer,
                              int peerNetnsFd) {
  Nest peerInfo;
  // The peer's part is its own ifinfomsg followed by its name and, if given, the namespace it is
  // made in. It is nested as VETH_INFO_PEER inside IFLA_INFO_DATA inside IFLA_LINKINFO.
  peerInfo.Raw(Link()).Text(IFLA_IFNAME, peer);
  if (peerNetnsFd >= 0) {
    const auto fd = static_cast<std::uint32_t>(peerNetnsFd);
    peerInfo.Attribute(IFLA_NET_NS_FD, &fd, sizeof fd);
  }
  Nest data;
  data.Nested(VETH_INFO_PEER, peerInfo);
  Nest info;
  info.Text(IFLA_INFO_KIND, "veth").Nested(IFLA_INFO_DATA, data);
  const ifinfomsg ifi = Link();
  // NLM_F_EXCL makes the request fail if a link with this name already exists, instead of changing
  // that link.
  rtnl::Request r(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, &ifi, sizeof ifi);
  r.Text(IFLA_IFNAME, name);
  if (mac) r.Attribute(IFLA_ADDRESS, mac->data(), mac->size());
  r.Attribute(IFLA_LINKINFO, info.bytes().data(), info.bytes().size());
  return r.Send(*socket_);
}

std::error_code Rtnl::AddBridge(const std::string& name) {
  Nest info;
  info.Text(IFLA_INFO_KIND, "bridge");
  const ifinfomsg ifi = Link();
  rtnl::Request r(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, &ifi, sizeof ifi);
  r.Text(IFLA_IFNAME, name).Attribute(IFLA_LINKINFO, info.bytes().data(), info.bytes().size());
  return r.Send(*socket_);
}

std::error_code Rtnl::DeleteLink(int index) {
  const ifinfomsg ifi = Link(index);
  return rtnl::Request(RTM_DELLINK, 0, &ifi, sizeof ifi).Send(*socket_);
}

int Rtnl::IndexOf(const std::string& name) {
  int found = 0;
  rtnl::Dump(*socket_, RTM_GETLINK, AF_UNSPEC, [&](const nlmsghdr& h) {
    // Messages of any other type, and messages too short to hold an ifinfomsg, are skipped rather
    // than ended with an error.
    if (h.nlmsg_type != RTM_NEWLINK || h.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return std::error_code();
    const int index = static_cast<const ifinfomsg*>(NLMSG_DATA(&h))->ifi_index;
    rtnl::ForEachAttribute(h, sizeof(ifinfomsg), [&](unsigned type, const void* data, std::size_t size) {
      // When more than one link carries the name, the last one in the dump wins.
      if (type == IFLA_IFNAME && rtnl::AttributeText(data, size) == name) found = index;
    });
    return std::error_code();
  });
  // The result is 0 when no link has the name; real link indexes start at 1.
  return found;
}

std::error_code Rtnl::SetUp(int index, bool up) {
  ifinfomsg ifi = Link(index);
  // ifi_change masks the flags to IFF_UP alone, so the link's other flags stay as they are.
  ifi.ifi_change = IFF_UP;
  ifi.ifi_flags = up ? IFF_UP : 0;
  return rtnl::Request(RTM_NEWLINK, 0, &ifi, sizeof ifi).Send(*socket_);
}

std::error_code Rtnl::ChangeLink(int index, std::uint16_t attribute, std::uint32_t value) {
  const ifinfomsg ifi = Link(index);
  return rtnl::Request(RTM_NEWLINK, 0, &ifi, sizeof ifi).U32(attribute, value).Send(*socket_);
}

std::error_code Rtnl::SetMaster(int index, int master) {
  return ChangeLink(index, IFLA_MASTER, static_cast<std::uint32_t>(master));
}

std::error_code Rtnl::MoveToNetns(int index, int netnsFd) {
  return ChangeLink(index, IFLA_NET_NS_FD, static_cast<std::uint32_t>(netnsFd));
}

std::error_code Rtnl::AddAddress(int index, std::uint32_t address, std::uint32_t prefixLength) {
  ifaddrmsg ifa{};
  ifa.ifa_family = AF_INET;
  ifa.ifa_prefixlen = static_cast<std::uint8_t>(prefixLength);
  ifa.ifa_index = static_cast<std::uint32_t>(index);
  rtnl::Request r(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, &ifa, sizeof ifa);
  r.U32(IFA_LOCAL, address).U32(IFA_ADDRESS, address);
  if (prefixLength < 31) r.U32(IFA_BROADCAST, address | htonl(0xFFFFFFFFu >> prefixLength));
  return r.Send(*socket_);
}

std::error_code Rtnl::AddDefaultRoute(std::uint32_t gateway) {
  rtmsg rt{};
  rt.rtm_family = AF_INET;
  rt.rtm_table = RT_TABLE_MAIN;
  rt.rtm_protocol = RTPROT_BOOT;
  rt.rtm_scope = RT_SCOPE_UNIVERSE;
  rt.rtm_type = RTN_UNICAST;
  // With no RTA_DST and a destination length of 0, the route covers every address, which makes it
  // the default route through the gateway.
  return rtnl::Request(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, &rt, sizeof rt).U32(RTA_GATEWAY, gateway).Send(*socket_);
}

}  // namespace airhop::platform::wlan
