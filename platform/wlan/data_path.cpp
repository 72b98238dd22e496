/*
 * Builds the scenario's namespaces, bridges and veth pairs, then moves each adapter's far end
 * between the rest namespace and a network's namespace. Build runs BuildAll on a fresh DataPath;
 * BuildAll records each namespace and adapter name as soon as it exists, so the destructor can
 * undo a partial build as well as a full one. Attach and Detach work on the far end named
 * "wp<index>". They track in attached_ which network, if any, holds it.
 */
#include "platform/wlan/data_path.h"

#include "platform/wlan/netns.h"

namespace airhop::platform::wlan {
namespace {

// Joins a step's description with the error's text, e.g. "adapter wlan0: File exists".
std::string Failed(const std::string& what, std::error_code error) { return what + ": " + error.message(); }

}  // namespace

std::string AirNetnsName(const std::string& prefix) { return prefix + "-air"; }
std::string NetworkNetnsName(const std::string& prefix, const std::string& network) {
  return prefix + "-net-" + network;
}
std::string HostNetnsName(const std::string& prefix, const std::string& host) { return prefix + "-host-" + host; }

std::unique_ptr<DataPath> DataPath::Build(const Scenario& scenario, std::string* error) {
  std::unique_ptr<DataPath> path(new DataPath());
  *error = path->BuildAll(scenario);
  if (!error->empty()) return nullptr;  // the destructor removed what was made
  return path;
}

std::string DataPath::MakeNetns(const std::string& name, net::UniqueFd* fd, std::optional<Rtnl>* rtnl) {
  if (auto e = CreateNamedNetns(name)) return Failed("cannot make namespace " + name, e);
  // Recorded before the open and rtnetlink steps, so a failure in either still gets the namespace
  // deleted.
  namespaces_.push_back(name);
  *fd = OpenNamedNetns(name);
  if (!fd->valid()) return "cannot open namespace " + name;
  *rtnl = Rtnl::Open(fd->get());
  if (!*rtnl) return "no rtnetlink in namespace " + name;
  // Each new namespace starts with loopback down, so it is brought up here.
  if (auto e = (*rtnl)->SetUp((*rtnl)->IndexOf("lo"), true)) return Failed("loopback of " + name, e);
  return {};
}

std::string DataPath::BuildAll(const Scenario& s) {
  pc_ = Rtnl::Open();
  if (!pc_) return "no rtnetlink in the PC's namespace";
  // The rest namespace must exist before the adapter loop, because each veth's far end is created
  // straight into air_.fd.
  if (auto e = MakeNetns(AirNetnsName(s.prefix), &air_.fd, &air_.rtnl); !e.empty()) return e;
  for (const NetworkSpec& n : s.networks) {
    Net net;
    net.netns = NetworkNetnsName(s.prefix, n.name);
    if (auto e = MakeNetns(net.netns, &net.fd, &net.rtnl); !e.empty()) return e;
    if (auto e = net.rtnl->AddBridge("br0")) return Failed("bridge of " + n.name, e);
    net.bridge = net.rtnl->IndexOf("br0");
    if (auto e = net.rtnl->SetUp(net.bridge, true)) return Failed("bridge of " + n.name, e);
    networks_.push_back(std::move(net));
  }
  for (std::size_t i = 0; i < s.adapters.size(); ++i) {
    const AdapterSpec& a = s.adapters[i];
    // The far end's name comes from the adapter's index: adapter 0 gets "wp0" in the rest
    // namespace.
    if (auto e = pc_->AddVeth(a.name, a.mac, FarEnd(i), air_.fd.get())) return Failed("adapter " + a.name, e);
    // Recorded before SetUp, so a failed SetUp still leaves the link for the destructor to delete.
    adapters_.push_back(a.name);
    if (auto e = pc_->SetUp(pc_->IndexOf(a.name), true)) return Failed("adapter " + a.name, e);
  }
  // One slot per adapter, none attached yet.
  attached_.assign(s.adapters.size(), std::nullopt);
  for (std::size_t i = 0; i < s.hosts.size(); ++i) {
    const HostSpec& h = s.hosts[i];
    net::UniqueFd fd;
    std::optional<Rtnl> rtnl;
    if (auto e = MakeNetns(HostNetnsName(s.prefix, h.name), &fd, &rtnl); !e.empty()) return e;
    std::size_t network = 0;
    while (s.networks[network].name != h.network) ++network;
    Net& net = networks_[network];
    // The host's bridge port is named by host index, e.g. host 1 gets "hp1", and is created inside
    // the network's namespace.
    const std::string port = "hp" + std::to_string(i);
    if (auto e = rtnl->AddVeth("eth0", h.mac, port, net.fd.get())) return Failed("host " + h.name, e);
    const int eth0 = rtnl->IndexOf("eth0");
    if (auto e = rtnl->SetUp(eth0, true)) return Failed("host " + h.name, e);
    if (auto e = rtnl->AddAddress(eth0, h.address, h.prefixLength)) return Failed("address of host " + h.name, e);
    // A gateway of 0 means the host gets no default route.
    if (h.gateway != 0) {
      if (auto e = rtnl->AddDefaultRoute(h.gateway)) return Failed("gateway of host " + h.name, e);
    }
    // The port's index is looked up through the network's rtnetlink, since AddVeth put that end
    // there.
    const int index = net.rtnl->IndexOf(port);
    if (auto e = net.rtnl->SetMaster(index, net.bridge)) return Failed("host " + h.name + " on its bridge", e);
    if (auto e = net.rtnl->SetUp(index, true)) return Failed("host " + h.name + " on its bridge", e);
  }
  return {};
}

DataPath::~DataPath() {
  // Removing an adapter's near end removes its far end wherever it is; namespaces go with the rest.
  if (pc_) {
    for (const std::string& name : adapters_) pc_->DeleteLink(pc_->IndexOf(name));
  }
  // Network and rest handles are closed before their namespaces are deleted, in reverse order of
  // creation.
  networks_.clear();
  air_ = Net();
  for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it) DeleteNamedNetns(*it);
}

bool DataPath::Attach(std::size_t adapter, std::size_t network) {
  if (adapter >= attached_.size() || network >= networks_.size()) return false;
  // An attached adapter is detached first, so Attach can move it straight from one network to
  // another.
  if (attached_[adapter]) Detach(adapter);
  Net& net = networks_[network];
  const std::string far = FarEnd(adapter);
  // A failed move returns false with attached_ unchanged, leaving the far end at rest.
  if (air_.rtnl->MoveToNetns(air_.rtnl->IndexOf(far), net.fd.get())) return false;
  // Set before bridging, so the Detach below can find the far end and move it back to the rest
  // namespace.
  attached_[adapter] = network;
  const int index = net.rtnl->IndexOf(far);
  if (net.rtnl->SetMaster(index, net.bridge) || net.rtnl->SetUp(index, true)) {
    Detach(adapter);
    return false;
  }
  return true;
}

void DataPath::Detach(std::size_t adapter) {
  // Out of range or not attached is a no-op.
  if (adapter >= attached_.size() || !attached_[adapter]) return;
  Net& net = networks_[*attached_[adapter]];
  const int index = net.rtnl->IndexOf(FarEnd(adapter));
  // Reverses Attach step by step (down, off the bridge, back to rest), ignoring each step's error.
  net.rtnl->SetUp(index, false);
  net.rtnl->SetMaster(index, 0);
  net.rtnl->MoveToNetns(index, air_.fd.get());
  attached_[adapter].reset();
}

}  // namespace airhop::platform::wlan
