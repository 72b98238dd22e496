// The few rtnetlink requests the simulation's data path makes in namespaces other than its own:
// veth pairs and bridges, a link's state, master and namespace, addresses and a default route. They
// go through the suite's rtnetlink helpers on a socket made inside the namespace they act on; each
// waits for the kernel's acknowledgement and returns its error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/netlink/rtnetlink.h"
#include "platform/wlan/wlan_types.h"

namespace airhop::platform::wlan {

class Rtnl {
 public:
  // A socket in the caller's network namespace, or (with `netnsFd`) in that namespace.
  static std::optional<Rtnl> Open(int netnsFd = -1);

  // A veth pair: `name` here, `peer` in the namespace `peerNetnsFd` (here when -1).
  std::error_code AddVeth(const std::string& name, const std::optional<Mac>& mac, const std::string& peer,
                          int peerNetnsFd);
  std::error_code AddBridge(const std::string& name);
  std::error_code DeleteLink(int index);
  // 0 when there is no such link in this socket's namespace.
  int IndexOf(const std::string& name);
  std::error_code SetUp(int index, bool up);
  // master 0 detaches.
  std::error_code SetMaster(int index, int master);
  std::error_code MoveToNetns(int index, int netnsFd);
  std::error_code AddAddress(int index, std::uint32_t address, std::uint32_t prefixLength);
  std::error_code AddDefaultRoute(std::uint32_t gateway);

 private:
  explicit Rtnl(std::unique_ptr<rtnl::Socket> socket) : socket_(std::move(socket)) {}
  std::error_code ChangeLink(int index, std::uint16_t attribute, std::uint32_t value);

  std::unique_ptr<rtnl::Socket> socket_;
};

}  // namespace airhop::platform::wlan
