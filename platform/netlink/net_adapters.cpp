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

namespace airhop::platform {
namespace {

std::error_code Errno(int e) { return {e, std::generic_category()}; }
std::error_code BadMessage() { return std::make_error_code(std::errc::bad_message); }

class NetlinkSocket {
 public:
  NetlinkSocket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
  ~NetlinkSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Sends one dump request and hands every answer message to `handle`. Messages that do not come
// from the kernel, or belong to another request, are dropped.
std::error_code Dump(int fd, std::uint16_t type, std::uint8_t family, std::uint32_t seq,
                     const std::function<std::error_code(const nlmsghdr&)>& handle) {
  struct {
    nlmsghdr header;
    rtgenmsg body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = seq;
  request.body.rtgen_family = family;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return Errno(errno);
  }
  alignas(nlmsghdr) static thread_local char buffer[65536];
  for (;;) {
    sockaddr_nl from{};
    iovec io{buffer, sizeof buffer};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    ssize_t length = ::recvmsg(fd, &message, 0);
    if (length < 0) {
      if (errno == EINTR) continue;
      return Errno(errno);
    }
    if (message.msg_flags & MSG_TRUNC) return BadMessage();
    if (message.msg_namelen != sizeof from || from.nl_pid != 0) continue;  // only the kernel speaks here
    // NLMSG_OK compares a signed length with unsigned ones; these checks keep every step in bounds.
    std::size_t offset = 0;
    while (length - static_cast<ssize_t>(offset) >= static_cast<ssize_t>(sizeof(nlmsghdr))) {
      const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buffer + offset);
      if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > static_cast<std::size_t>(length) - offset) {
        return BadMessage();
      }
      offset += NLMSG_ALIGN(h->nlmsg_len);
      if (h->nlmsg_seq != seq) continue;
      if (h->nlmsg_flags & NLM_F_DUMP_INTR) return std::make_error_code(std::errc::resource_unavailable_try_again);
      if (h->nlmsg_type == NLMSG_DONE) return {};
      if (h->nlmsg_type == NLMSG_ERROR) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return BadMessage();
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        return error->error == 0 ? std::error_code{} : Errno(-error->error);
      }
      if (std::error_code ec = handle(*h)) return ec;
    }
  }
}

// Walks the attributes that follow a fixed header of `fixed` bytes.
template <typename Visit>
bool ForEachAttribute(const nlmsghdr& h, std::size_t fixed, Visit visit) {
  if (h.nlmsg_len < NLMSG_LENGTH(fixed)) return false;
  const auto* attr = reinterpret_cast<const rtattr*>(static_cast<const char*>(NLMSG_DATA(&h)) + NLMSG_ALIGN(fixed));
  int length = static_cast<int>(h.nlmsg_len - NLMSG_LENGTH(NLMSG_ALIGN(fixed)));
  for (; RTA_OK(attr, length); attr = RTA_NEXT(attr, length)) {
    visit(attr->rta_type, RTA_DATA(attr), static_cast<std::size_t>(RTA_PAYLOAD(attr)));
  }
  return true;
}

std::string AttributeText(const void* data, std::size_t size) {
  const char* text = static_cast<const char*>(data);
  return std::string(text, strnlen(text, size));
}

bool ReadU32(const void* data, std::size_t size, std::uint32_t* out) {
  if (size != 4) return false;
  std::memcpy(out, data, 4);
  return true;
}

bool IsWirelessName(const std::string& name) {
  struct stat st {};
  const std::string base = "/sys/class/net/" + name;
  return ::stat((base + "/wireless").c_str(), &st) == 0 || ::stat((base + "/phy80211").c_str(), &st) == 0;
}

std::uint32_t MaskOf(unsigned prefix) { return htonl(prefix == 0 ? 0u : ~0u << (32 - prefix)); }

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
  NetlinkSocket socket;
  if (socket.fd() < 0) return Errno(errno);
  std::vector<NetAdapter> result;
  std::uint32_t seq = static_cast<std::uint32_t>(::getpid()) << 8;

  std::error_code ec = Dump(socket.fd(), RTM_GETLINK, AF_UNSPEC, ++seq, [&](const nlmsghdr& h) -> std::error_code {
    if (h.nlmsg_type != RTM_NEWLINK) return {};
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
    if (adapter.name.empty()) return BadMessage();
    adapter.wireless = IsWirelessName(adapter.name);
    result.push_back(std::move(adapter));
    return {};
  });
  if (ec) return ec;

  ec = Dump(socket.fd(), RTM_GETADDR, AF_INET, ++seq, [&](const nlmsghdr& h) -> std::error_code {
    if (h.nlmsg_type != RTM_NEWADDR) return {};
    if (h.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return BadMessage();
    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(&h));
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
        address.dynamic = cache.ifa_valid != 0xFFFFFFFFu;
      }
    });
    if (!have_local) {
      if (!have_address) return {};
      address.address = peer;
    }
    address.mask = MaskOf(info->ifa_prefixlen);
    adapter->addresses.push_back(address);
    return {};
  });
  if (ec) return ec;

  ec = Dump(socket.fd(), RTM_GETROUTE, AF_INET, ++seq, [&](const nlmsghdr& h) -> std::error_code {
    if (h.nlmsg_type != RTM_NEWROUTE) return {};
    if (h.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return BadMessage();
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&h));
    if (route->rtm_family != AF_INET || route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return {};
    std::uint32_t table = route->rtm_table, gateway = 0, oif = 0;
    bool have_gateway = false, have_oif = false;
    ForEachAttribute(h, sizeof(rtmsg), [&](unsigned type, const void* data, std::size_t size) {
      if (type == RTA_TABLE) {
        ReadU32(data, size, &table);
      } else if (type == RTA_GATEWAY) {
        have_gateway = ReadU32(data, size, &gateway);
      } else if (type == RTA_OIF) {
        have_oif = ReadU32(data, size, &oif);
      }
    });
    if (table != RT_TABLE_MAIN || !have_gateway || !have_oif) return {};
    if (NetAdapter* adapter = ByIndex(result, static_cast<int>(oif))) adapter->gateways.push_back(gateway);
    return {};
  });
  if (ec) return ec;

  std::sort(result.begin(), result.end(), [](const NetAdapter& a, const NetAdapter& b) { return a.index < b.index; });
  *adapters = std::move(result);
  return {};
}

}  // namespace

std::error_code EnumerateNetAdapters(std::vector<NetAdapter>* adapters) {
  // A dump that spans several messages is cut short when links or addresses change meanwhile; the
  // table is then read again rather than the change reported as a failure.
  std::error_code ec;
  for (unsigned attempt = 0; attempt < kNetDumpAttempts; ++attempt) {
    ec = EnumerateOnce(adapters);
    if (ec != std::errc::resource_unavailable_try_again) break;
  }
  return ec;
}

}  // namespace airhop::platform
