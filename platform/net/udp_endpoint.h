// The process's UDP endpoint of one port.
//
// On Linux a UDP socket bound to one address receives no broadcasts, and two sockets of one process
// on the same port would split the datagrams between them. So each process keeps one wildcard socket
// per port: it learns the local address of every datagram (IP_PKTINFO) and hands it to every
// subscriber of that address (or of all addresses), and it sends with a chosen source address, so
// that the session hub and the projector search share the port without fighting over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/unique_fd.h"

namespace airhop::platform::net {

class UdpEndpoint : public std::enable_shared_from_this<UdpEndpoint> {
 public:
  // Called on the endpoint's receive thread; must not subscribe or unsubscribe.
  using Handler = std::function<void(const std::uint8_t* data, std::size_t size, std::uint32_t src_ip,
                                     std::uint16_t src_port, std::uint32_t local_ip)>;

  class Subscription {
   public:
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    UdpEndpoint& endpoint() const { return *endpoint_; }

   private:
    friend class UdpEndpoint;
    Subscription(std::shared_ptr<UdpEndpoint> endpoint, std::uint64_t id)
        : endpoint_(std::move(endpoint)), id_(id) {}
    std::shared_ptr<UdpEndpoint> endpoint_;
    std::uint64_t id_;
  };

  // The endpoint of the port, opened on first use and closed with its last user; null (errno set)
  // when the port cannot be bound.
  static std::shared_ptr<UdpEndpoint> Acquire(std::uint16_t port);
  // The address new endpoints bind to (default: every address). Tests that run projector peers on
  // the same machine bind to one loopback address so that the peers' own sockets stay free.
  static void SetBindAddress(std::uint32_t ip);

  ~UdpEndpoint();
  UdpEndpoint(const UdpEndpoint&) = delete;
  UdpEndpoint& operator=(const UdpEndpoint&) = delete;

  // Datagrams whose local address is local_ip (0: any) go to the handler until the subscription ends;
  // when it has ended, the handler is not running and will not run again.
  std::unique_ptr<Subscription> Subscribe(std::uint32_t local_ip, Handler handler);

  // One datagram from from_ip (0: chosen by routing) at this endpoint's port. to_ip 0 is the limited
  // broadcast, sent out of the interface that holds from_ip. False (errno set) when it failed.
  bool SendTo(std::uint32_t from_ip, std::uint32_t to_ip, std::uint16_t to_port, const void* data,
              std::size_t size);

  std::uint16_t port() const { return port_; }

 private:
  struct Entry {
    std::uint64_t id;
    std::uint32_t local_ip;
    Handler handler;
  };

  UdpEndpoint(std::uint16_t port, UniqueFd socket, UniqueFd wake);
  void Run();
  void Dispatch(const std::uint8_t* data, std::size_t size, std::uint32_t src_ip, std::uint16_t src_port,
                std::uint32_t local_ip);
  void Unsubscribe(std::uint64_t id);

  const std::uint16_t port_;
  UniqueFd socket_;
  UniqueFd wake_;
  std::thread thread_;
  // Held while a handler runs, so that Unsubscribe waits for a running handler to return.
  std::mutex dispatch_mutex_;
  std::vector<Entry> entries_;
  std::uint64_t next_id_ = 1;
};

}  // namespace airhop::platform::net
