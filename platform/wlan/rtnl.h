// The few rtnetlink requests the simulation's data path makes: veth pairs and bridges, a link's
// state, master and namespace, addresses and a default route. Each request waits for the kernel's
// acknowledgement and returns its error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "platform/net/unique_fd.h"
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
  // 0 when there is no such link.
  int IndexOf(const std::string& name);
  std::error_code SetUp(int index, bool up);
  // master 0 detaches.
  std::error_code SetMaster(int index, int master);
  std::error_code MoveToNetns(int index, int netnsFd);
  std::error_code AddAddress(int index, std::uint32_t address, std::uint32_t prefixLength);
  std::error_code AddDefaultRoute(std::uint32_t gateway);

 private:
  explicit Rtnl(net::UniqueFd fd) : fd_(std::move(fd)) {}
  std::error_code Transact(void* message, std::size_t length);

  net::UniqueFd fd_;
  std::uint32_t sequence_ = 0;
};

}  // namespace airhop::platform::wlan
