// The simulated world's links: each network is a bridge ("br0") in a network namespace of its own,
// each host on a network a namespace with a veth ("eth0") whose far end is a port of that bridge,
// and each adapter a veth whose near end (the adapter's interface name and MAC) is in the PC's
// namespace. An adapter's far end waits, down, in the simulation's own namespace; joining a network
// moves it into that network's namespace, makes it a port of the bridge and brings it up, which turns
// the carrier on at the PC's end. Leaving reverses this.
//
// Names: "<prefix>-air" (far ends at rest), "<prefix>-net-<network>", "<prefix>-host-<host>".
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/unique_fd.h"
#include "platform/wlan/rtnl.h"
#include "platform/wlan/scenario.h"
#include "platform/wlan/world.h"

namespace airhop::platform::wlan {

std::string AirNetnsName(const std::string& prefix);
std::string NetworkNetnsName(const std::string& prefix, const std::string& network);
std::string HostNetnsName(const std::string& prefix, const std::string& host);

class DataPath : public LinkControl {
 public:
  // Builds every namespace, bridge, adapter and host of the scenario in the caller's namespace (the
  // PC's). On failure whatever was made is removed again and `error` says what failed.
  static std::unique_ptr<DataPath> Build(const Scenario& scenario, std::string* error);
  // Removes the adapters and every namespace it made.
  ~DataPath() override;
  DataPath(const DataPath&) = delete;
  DataPath& operator=(const DataPath&) = delete;

  bool Attach(std::size_t adapter, std::size_t network) override;
  void Detach(std::size_t adapter) override;

 private:
  struct Net {
    std::string netns;
    net::UniqueFd fd;
    std::optional<Rtnl> rtnl;
    int bridge = 0;
  };

  DataPath() = default;
  std::string BuildAll(const Scenario& scenario);
  std::string MakeNetns(const std::string& name, net::UniqueFd* fd, std::optional<Rtnl>* rtnl);
  static std::string FarEnd(std::size_t adapter) { return "wp" + std::to_string(adapter); }

  std::vector<std::string> namespaces_;  // every namespace made, to remove
  std::vector<std::string> adapters_;    // PC-side interface names made
  std::optional<Rtnl> pc_;
  Net air_;
  std::vector<Net> networks_;
  std::vector<std::optional<std::size_t>> attached_;  // per adapter
};

}  // namespace airhop::platform::wlan
