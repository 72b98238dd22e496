/*
 * Shares one UDP socket per port across the process and hands each incoming datagram to the
 * subscribers of the local address it arrived on. Acquire finds the port in a registry of weak
 * pointers under a global mutex. An endpoint therefore lives while some caller or Subscription
 * holds a shared pointer to it, and is created on first use: socket, bind, eventfd, receive
 * thread. The receive thread polls the socket and the eventfd, and the destructor signals the
 * eventfd to stop it. Subscribe, Unsubscribe and Dispatch share dispatch_mutex_, so the subscriber
 * list never changes during a delivery.
 */
#include "platform/net/udp_endpoint.h"

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <map>
#include <system_error>

#include "platform/net/ipv4.h"

namespace airhop::platform::net {

namespace {

// Held across all of Acquire, so two callers asking for one port at once get the same endpoint.
std::mutex g_registry_mutex;
// Weak pointers keep no endpoint alive; an expired entry stays in the map until the port is
// acquired again and its slot is overwritten.
std::map<std::uint16_t, std::weak_ptr<UdpEndpoint>> g_registry;
std::atomic<std::uint32_t> g_bind_ip{0};

// Large enough for any UDP payload, so a received datagram is never cut short.
constexpr std::size_t kMaxDatagram = 65536;

}  // namespace

void UdpEndpoint::SetBindAddress(std::uint32_t ip) { g_bind_ip = ip; }

std::shared_ptr<UdpEndpoint> UdpEndpoint::Acquire(std::uint16_t port) {
  std::lock_guard lock(g_registry_mutex);
  // operator[] inserts an empty weak pointer for a new port; lock() yields null for it and for an
  // endpoint already destroyed.
  if (auto existing = g_registry[port].lock()) return existing;
  UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return nullptr;
  int on = 1;
  ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  // IP_PKTINFO makes recvmsg report each datagram's local address, which Dispatch filters on, and
  // lets SendTo choose the source address.
  if (::setsockopt(sock.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0 ||
      ::setsockopt(sock.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) != 0) {
    return nullptr;
  }
  // g_bind_ip is 0 unless SetBindAddress was called, which binds the wildcard address.
  sockaddr_in sa = MakeSockAddr(g_bind_ip.load(), port);
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) return nullptr;
  // The eventfd is Run's stop signal: the destructor writes to it, and poll wakes.
  UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake.valid()) return nullptr;
  std::shared_ptr<UdpEndpoint> endpoint(new UdpEndpoint(port, std::move(sock), std::move(wake)));
  try {
    // The thread captures a raw pointer, not a shared one, so it does not keep the endpoint alive.
    endpoint->thread_ = std::thread([raw = endpoint.get()] { raw->Run(); });
  } catch (const std::system_error& e) {
    // No thread to be had: the port cannot be served, which callers take like a port in use.
    errno = e.code().value();
    return nullptr;
  }
  // Registered only once the thread runs, so a failed Acquire leaves no live entry behind.
  g_registry[port] = endpoint;
  return endpoint;
}

UdpEndpoint::UdpEndpoint(std::uint16_t port, UniqueFd socket, UniqueFd wake)
    : port_(port), socket_(std::move(socket)), wake_(std::move(wake)) {}

UdpEndpoint::~UdpEndpoint() {
  std::uint64_t one = 1;
  // Writing 1 makes the eventfd readable, which ends Run at its next poll.
  [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof(one));
  if (thread_.joinable()) {
    // The last user may let go from inside a handler; the thread then ends on its own.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

std::unique_ptr<UdpEndpoint::Subscription> UdpEndpoint::Subscribe(std::uint32_t local_ip, Handler handler) {
  std::lock_guard lock(dispatch_mutex_);
  // Ids only grow, so Unsubscribe never removes another subscription's entry.
  std::uint64_t id = next_id_++;
  entries_.push_back({id, local_ip, std::move(handler)});
  // The Subscription holds a shared pointer, so the endpoint outlives every subscription made on
  // it.
  return std::unique_ptr<Subscription>(new Subscription(shared_from_this(), id));
}

void UdpEndpoint::Unsubscribe(std::uint64_t id) {
  std::lock_guard lock(dispatch_mutex_);
  // Taking dispatch_mutex_ waits for a delivery in progress, so once this returns the handler is
  // no longer running.
  std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

UdpEndpoint::Subscription::~Subscription() { endpoint_->Unsubscribe(id_); }

bool UdpEndpoint::SendTo(std::uint32_t from_ip, std::uint32_t to_ip, std::uint16_t to_port, const void* data,
                         std::size_t size) {
  const bool broadcast = to_ip == 0;
  // The loopback interface has no limited broadcast; its subnet's broadcast stands in for it.
  const bool loopback = (ntohl(from_ip) >> 24) == 127;
  const std::uint32_t broadcast_ip = loopback ? htonl(0x7FFFFFFF) : htonl(INADDR_BROADCAST);
  sockaddr_in dest = MakeSockAddr(broadcast ? broadcast_ip : to_ip, to_port);
  iovec iov{const_cast<void*>(data), size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr msg{};
  msg.msg_name = &dest;
  msg.msg_namelen = sizeof(dest);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // With from_ip 0, no control data is attached and routing picks the source address.
  if (from_ip != 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = IPPROTO_IP;
    cm->cmsg_type = IP_PKTINFO;
    cm->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // ipi_spec_dst sets the datagram's source address.
    info.ipi_spec_dst.s_addr = from_ip;
    // The limited broadcast has no route of its own: it leaves through the interface of from_ip.
    if (broadcast && !loopback) info.ipi_ifindex = static_cast<int>(InterfaceIndexOf(from_ip));
    std::memcpy(CMSG_DATA(cm), &info, sizeof(info));
  }
  for (;;) {
    ssize_t n = ::sendmsg(socket_.get(), &msg, MSG_NOSIGNAL);
    // Success only when sendmsg took the whole datagram.
    if (n >= 0) return static_cast<std::size_t>(n) == size;
    if (errno != EINTR) return false;
  }
}

void UdpEndpoint::Run() {
  // Allocated once for the thread's life; handlers get a pointer into it that the next datagram
  // overwrites.
  std::vector<std::uint8_t> buffer(kMaxDatagram);
  for (;;) {
    pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the eventfd, error flags included, ends the thread. It is checked before the
    // socket, so no datagram is delivered once stopping has begun.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    sockaddr_in src{};
    iovec iov{buffer.data(), buffer.size()};
    // Room for control messages besides IP_PKTINFO.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo)) + 64] = {};
    msghdr msg{};
    msg.msg_name = &src;
    msg.msg_namelen = sizeof(src);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    // MSG_DONTWAIT keeps this from blocking if the datagram is gone by now; a failed receive just
    // returns to poll.
    ssize_t n = ::recvmsg(socket_.get(), &msg, MSG_DONTWAIT);
    if (n < 0) continue;
    std::uint32_t local_ip = 0;
    for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
      if (cm->cmsg_level == IPPROTO_IP && cm->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(cm), sizeof(info));
        // local_ip stays 0 when no IP_PKTINFO arrived, and then only subscribers of all addresses
        // match in Dispatch.
        local_ip = info.ipi_spec_dst.s_addr;
      }
    }
    Dispatch(buffer.data(), static_cast<std::size_t>(n), src.sin_addr.s_addr, ntohs(src.sin_port), local_ip);
  }
}

void UdpEndpoint::Dispatch(const std::uint8_t* data, std::size_t size, std::uint32_t src_ip,
                           std::uint16_t src_port, std::uint32_t local_ip) {
  // Held over the whole loop, so the list cannot change between handlers, and an Unsubscribe from
  // another thread waits until delivery ends.
  std::lock_guard lock(dispatch_mutex_);
  for (const Entry& e : entries_) {
    if (e.local_ip == 0 || e.local_ip == local_ip) e.handler(data, size, src_ip, src_port, local_ip);
  }
}

}  // namespace airhop::platform::net
