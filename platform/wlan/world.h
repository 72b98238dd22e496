// The simulated radio world: adapters, networks, stored profiles and the services that give them
// meaning, with the rules by which an adapter scans, joins and leaves a network.
//
// The world is plain state driven by requests and by time (the caller passes the clock's value); it
// does no I/O of its own. Joining and leaving act on the data path through `LinkControl`. Every
// request either applies whole or is refused with a Windows error number; nothing half-changes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wlan/scenario.h"
#include "platform/wlan/views.h"
#include "platform/wlan/wlan_types.h"

namespace airhop::platform::wlan {

// The data path: joining attaches the adapter's far end to the network's bridge and brings it up
// (carrier on at the PC's end); leaving brings it down and detaches it.
class LinkControl {
 public:
  virtual ~LinkControl() = default;
  virtual bool Attach(std::size_t adapter, std::size_t network) = 0;
  virtual void Detach(std::size_t adapter) = 0;
};

// A request to join: which network and with which credentials.
struct JoinRequest {
  Ssid ssid;
  BssType type = BssType::kAny;
  std::optional<Mac> bssid;
  std::string authentication = "open";
  std::string encryption = "none";
  std::string key;
  bool keyUsable = true;  // false for a protected (encrypted) key the simulation cannot read
  ConnectionMode mode = ConnectionMode::kAuto;
  std::string profileName;
  bool requireSecure = false;    // discovery_secure: only a secured network
  bool requireUnsecure = false;  // discovery_unsecure: only an open network
  bool fromNdis = false;         // the driver's OIDs asked for it (its configuration stays as set)
};

class World {
 public:
  using Log = std::function<void(const std::string&)>;

  // `links` may be null (no data path); `log` receives one line per change of an adapter, never a key.
  World(Scenario scenario, LinkControl* links, Log log);
  void SetLog(Log log) { log_ = std::move(log); }

  const Scenario& scenario() const { return scenario_; }
  std::optional<std::size_t> FindAdapter(std::string_view name) const;

  // Services. Starting "wlansvc" or "wzcsvc" lets idle adapters join their preferred profiles.
  void SetServiceRunning(const std::string& name, bool running);
  bool IsServiceRunning(std::string_view name) const;

  // Time: applies the scenario's events and the configuration service's take-backs that are due, and
  // lets idle adapters join. `NextDeadlineMs` is when the next timed change is due, if any.
  void Advance(std::uint64_t nowMs);
  std::optional<std::uint64_t> NextDeadlineMs() const;

  // A change of the world, at once (appear, vanish, RSSI, join behaviour). Empty on success.
  std::string Apply(const WorldEvent& event);

  // Native interface. Each returns 0 or a Windows error number.
  std::uint32_t Scan(std::size_t adapter);
  std::uint32_t ListNetworks(std::size_t adapter, std::vector<NetworkView>* out) const;
  std::uint32_t ListBss(std::size_t adapter, std::vector<BssView>* out) const;
  InterfaceView Interface(std::size_t adapter) const;
  std::uint32_t SetAutoconf(std::size_t adapter, bool on);
  std::uint32_t SetSoftwareRadio(std::size_t adapter, std::uint32_t phy, RadioState state);
  std::uint32_t Connect(std::size_t adapter, const JoinRequest& request);
  std::uint32_t ConnectProfile(std::size_t adapter, std::string_view profileName, ConnectionMode mode);
  std::uint32_t Disconnect(std::size_t adapter);
  // The stored profile of that name, or null.
  const ProfileSpec* FindProfile(std::size_t adapter, std::string_view name) const;
  // The most preferred stored profile for that SSID and BSS type (any type for kAny), or null.
  const ProfileSpec* FindProfileFor(std::size_t adapter, const Ssid& ssid, BssType type) const;
  // Stores a profile (replacing one of the same name only with `overwrite`).
  std::uint32_t StoreProfile(std::size_t adapter, const ProfileSpec& profile, bool overwrite);

  // NDIS 802.11 OIDs in their published layouts. Queries fill `out` (at most `size` bytes).
  std::uint32_t NdisQuery(std::size_t adapter, std::uint32_t oid, std::uint32_t size, std::string* out) const;
  std::uint32_t NdisSet(std::size_t adapter, std::uint32_t oid, std::string_view data);

  // Media state as the adapter's driver reports it.
  bool IsMediaConnected(std::size_t adapter) const;

  // One line per adapter and network, for the simulation's status request (no keys).
  std::string Describe() const;

 private:
  struct Adapter {
    AdapterSpec spec;
    std::vector<PhyRadio> phys;
    bool autoconf = true;
    std::vector<ProfileSpec> profiles;  // in preference order
    InterfaceState state = InterfaceState::kDisconnected;
    std::optional<std::size_t> network;  // joined or being joined
    ConnectionMode mode = ConnectionMode::kAuto;
    std::string profileName;
    std::string authentication = "open";
    std::string encryption = "none";
    // The driver's 802.11 configuration, as the OIDs set and read it.
    Ssid ndisSsid;
    std::uint32_t infrastructureMode = 1;
    std::uint32_t authenticationMode = 0;
    std::uint32_t wepStatus = 1;
    std::optional<std::uint64_t> takebackAtMs;
    bool wantsAutoJoin = true;
  };
  struct Network {
    NetworkSpec spec;
    bool present = true;
    JoinBehaviour behaviour = JoinBehaviour::kNormal;
  };

  bool RadioOn(const Adapter& a) const;
  std::optional<std::int32_t> RssiFor(const Network& n, std::size_t adapter) const;
  bool Visible(const Network& n, std::size_t adapter) const;
  // Leaves the current network (if any) and joins per the request; logs the outcome.
  void Join(std::size_t adapter, const JoinRequest& request);
  void Leave(std::size_t adapter, const char* why);
  bool CredentialsFit(const Network& n, const JoinRequest& request) const;
  void AutoJoin(std::size_t adapter);
  bool AutoJoinAllowed(const Adapter& a) const;
  JoinRequest RequestFromProfile(const ProfileSpec& p, ConnectionMode mode) const;
  JoinRequest RequestFromNdis(std::size_t adapter) const;
  void NoteNdisChange(std::size_t adapter);
  // After a join by profile, the driver's OIDs report that profile's settings.
  void SyncNdisConfig(Adapter& a, const JoinRequest& r);
  std::string BssidList(std::size_t adapter) const;
  void Say(const Adapter& a, const std::string& what) const;

  Scenario scenario_;
  LinkControl* links_;
  Log log_;
  std::vector<Adapter> adapters_;
  std::vector<Network> networks_;
  std::set<std::string> services_;
  std::size_t nextEvent_ = 0;
  std::uint64_t nowMs_ = 0;
};

}  // namespace airhop::platform::wlan
