#include "platform/wlan/rtnl.h"

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <sched.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace airhop::platform::wlan {
namespace {

std::error_code Errno(int e) { return {e, std::generic_category()}; }

// Builds one netlink request in a fixed buffer, with nested attributes.
class Request {
 public:
  Request(std::uint16_t type, std::uint16_t flags) {
    header()->nlmsg_type = type;
    header()->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
    length_ = NLMSG_LENGTH(0);
  }
  nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(buffer_); }
  template <typename T>
  T* Body() {
    auto* body = reinterpret_cast<T*>(buffer_ + length_);
    length_ += NLMSG_ALIGN(sizeof(T));
    return body;
  }
  void Attribute(std::uint16_t type, const void* data, std::size_t size) {
    auto* rta = reinterpret_cast<rtattr*>(buffer_ + length_);
    rta->rta_type = type;
    rta->rta_len = static_cast<std::uint16_t>(RTA_LENGTH(size));
    if (size != 0) std::memcpy(RTA_DATA(rta), data, size);
    length_ += RTA_ALIGN(rta->rta_len);
  }
  void Text(std::uint16_t type, const std::string& text) { Attribute(type, text.c_str(), text.size() + 1); }
  template <typename T>
  void Value(std::uint16_t type, T value) {
    Attribute(type, &value, sizeof value);
  }
  // Opens a nested attribute; Close fixes its length.
  std::size_t Open(std::uint16_t type) {
    std::size_t at = length_;
    Attribute(type, nullptr, 0);
    return at;
  }
  void Close(std::size_t at) {
    reinterpret_cast<rtattr*>(buffer_ + at)->rta_len = static_cast<std::uint16_t>(length_ - at);
  }
  // Reserves room for a raw structure inside a nested attribute (the veth peer's ifinfomsg).
  template <typename T>
  T* Raw() {
    auto* raw = reinterpret_cast<T*>(buffer_ + length_);
    length_ += NLMSG_ALIGN(sizeof(T));
    return raw;
  }
  std::size_t Finish() {
    header()->nlmsg_len = static_cast<std::uint32_t>(length_);
    return length_;
  }

 private:
  alignas(nlmsghdr) char buffer_[1024] = {};
  std::size_t length_ = 0;
};

}  // namespace

std::optional<Rtnl> Rtnl::Open(int netnsFd) {
  int fd = -1;
  auto open = [&] { fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE); };
  if (netnsFd < 0) {
    open();
  } else {
    // A socket belongs to the namespace it was made in; a short-lived thread enters the namespace
    // so that the rest of the process stays where it is.
    std::thread([&] {
      if (::setns(netnsFd, CLONE_NEWNET) == 0) open();
    }).join();
  }
  if (fd < 0) return std::nullopt;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return Rtnl(net::UniqueFd(fd));
}

std::error_code Rtnl::Transact(void* message, std::size_t length) {
  auto* header = static_cast<nlmsghdr*>(message);
  header->nlmsg_seq = ++sequence_;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd_.get(), message, length, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return Errno(errno);
  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    sockaddr_nl from{};
    socklen_t fromLength = sizeof from;
    ssize_t n = ::recvfrom(fd_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno(errno);
    }
    if (from.nl_pid != 0) continue;  // only the kernel answers
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_seq != sequence_) continue;
      if (h->nlmsg_type == NLMSG_ERROR) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return std::make_error_code(std::errc::bad_message);
        const int error = static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
        return error == 0 ? std::error_code() : Errno(-error);
      }
    }
  }
}

std::error_code Rtnl::AddVeth(const std::string& name, const std::optional<Mac>& mac, const std::string& peer,
                              int peerNetnsFd) {
  Request r(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
  r.Body<ifinfomsg>()->ifi_family = AF_UNSPEC;
  r.Text(IFLA_IFNAME, name);
  if (mac) r.Attribute(IFLA_ADDRESS, mac->data(), mac->size());
  std::size_t info = r.Open(IFLA_LINKINFO);
  r.Text(IFLA_INFO_KIND, "veth");
  std::size_t data = r.Open(IFLA_INFO_DATA);
  std::size_t peerInfo = r.Open(VETH_INFO_PEER);
  r.Raw<ifinfomsg>()->ifi_family = AF_UNSPEC;
  r.Text(IFLA_IFNAME, peer);
  if (peerNetnsFd >= 0) r.Value<std::uint32_t>(IFLA_NET_NS_FD, static_cast<std::uint32_t>(peerNetnsFd));
  r.Close(peerInfo);
  r.Close(data);
  r.Close(info);
  std::size_t length = r.Finish();
  return Transact(r.header(), length);
}

std::error_code Rtnl::AddBridge(const std::string& name) {
  Request r(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
  r.Body<ifinfomsg>()->ifi_family = AF_UNSPEC;
  r.Text(IFLA_IFNAME, name);
  std::size_t info = r.Open(IFLA_LINKINFO);
  r.Text(IFLA_INFO_KIND, "bridge");
  r.Close(info);
  std::size_t length = r.Finish();
  return Transact(r.header(), length);
}

std::error_code Rtnl::DeleteLink(int index) {
  Request r(RTM_DELLINK, 0);
  auto* ifi = r.Body<ifinfomsg>();
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = index;
  std::size_t length = r.Finish();
  return Transact(r.header(), length);
}

int Rtnl::IndexOf(const std::string& name) {
  // The index by name, asked of this socket's namespace (if_nametoindex would ask the caller's).
  Request r(RTM_GETLINK, 0);
  r.header()->nlmsg_flags = NLM_F_REQUEST;
  r.Body<ifinfomsg>()->ifi_family = AF_UNSPEC;
  r.Text(IFLA_IFNAME, name);
  std::size_t length = r.Finish();
  r.header()->nlmsg_seq = ++sequence_;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd_.get(), r.header(), length, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return 0;
  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    sockaddr_nl from{};
    socklen_t fromLength = sizeof from;
    ssize_t n = ::recvfrom(fd_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (from.nl_pid != 0) continue;
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_seq != sequence_) continue;
      if (h->nlmsg_type == RTM_NEWLINK && h->nlmsg_len >= NLMSG_LENGTH(sizeof(ifinfomsg)))
        return static_cast<const ifinfomsg*>(NLMSG_DATA(h))->ifi_index;
      return 0;  // NLMSG_ERROR: no such link
    }
  }
}

std::error_code Rtnl::SetUp(int index, bool up) {
  Request r(RTM_NEWLINK, 0);
  auto* ifi = r.Body<ifinfomsg>();
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = index;
  ifi->ifi_change = IFF_UP;
  ifi->ifi_flags = up ? IFF_UP : 0;
  std::size_t length = r.Finish();
  return Transact(r.header(), length);
}

std::error_code Rtnl::SetMaster(int index, int master) {
  Request r(RTM_NEWLINK, 0);
  auto* ifi = r.Body<ifinfomsg>();
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = index;
  r.Value<std::uint32_t>(IFLA_MASTER, static_cast<std::uint32_t>(master));
  std::size_t length = r.Finish();
  return Transact(r.header(), length);
}

std::error_code Rtnl::MoveToNetns(int index, int netnsFd) {
  Request r(RTM_NEWLINK, 0);
  auto* ifi = r.Body<ifinfomsg>();
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = index;
  r.Value<std::uint32_t>(IFLA_NET_NS_FD, static_cast<std::uint32_t>(netnsFd));
  std::size_t length = r.Finish();
  return Transact(r.header(), length);
}

std::error_code Rtnl::AddAddress(int index, std::uint32_t address, std::uint32_t prefixLength) {
  Request r(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
  auto* ifa = r.Body<ifaddrmsg>();
  ifa->ifa_family = AF_INET;
  ifa->ifa_prefixlen = static_cast<std::uint8_t>(prefixLength);
  ifa->ifa_index = static_cast<std::uint32_t>(index);
  r.Value<std::uint32_t>(IFA_LOCAL, address);
  r.Value<std::uint32_t>(IFA_ADDRESS, address);
  if (prefixLength < 31) {
    const std::uint32_t hostMask = prefixLength == 0 ? 0xFFFFFFFFu : (0xFFFFFFFFu >> prefixLength);
    r.Value<std::uint32_t>(IFA_BROADCAST, address | htonl(hostMask));
  }
  std::size_t length = r.Finish();
  return Transact(r.header(), length);
}

std::error_code Rtnl::AddDefaultRoute(std::uint32_t gateway) {
  Request r(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
  auto* rt = r.Body<rtmsg>();
  rt->rtm_family = AF_INET;
  rt->rtm_table = RT_TABLE_MAIN;
  rt->rtm_protocol = RTPROT_BOOT;
  rt->rtm_scope = RT_SCOPE_UNIVERSE;
  rt->rtm_type = RTN_UNICAST;
  r.Value<std::uint32_t>(RTA_GATEWAY, gateway);
  std::size_t length = r.Finish();
  return Transact(r.header(), length);
}

}  // namespace airhop::platform::wlan
