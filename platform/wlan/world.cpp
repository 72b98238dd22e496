/*
 * Keeps the simulated radio world: adapters with their state, profiles and radios, and networks
 * with presence, signal and join behaviour, all seeded from a Scenario. Requests such as Connect,
 * ConnectProfile, Disconnect and the radio and autoconf setters change adapters through Join and
 * Leave, which also attach and detach the data path through LinkControl when one is given. Many
 * changes only set wantsAutoJoin; Advance then applies due scenario events, fires takeback
 * deadlines and lets each flagged adapter join a preferred profile. NextDeadlineMs tells the
 * caller when Advance next has timed work, and the list and interface methods build views without
 * changing state.
 */
#include "platform/wlan/world.h"

#include <algorithm>

#include "platform/core/text.h"
#include "platform/wlan/ndis_80211.h"

namespace airhop::platform::wlan {
namespace {

const char* StateName(InterfaceState s) {
  switch (s) {
    case InterfaceState::kConnected: return "connected";
    case InterfaceState::kAssociating: return "associating";
    case InterfaceState::kDisconnected: return "disconnected";
  }
  return "?";
}

const char* BehaviourName(JoinBehaviour b) {
  switch (b) {
    case JoinBehaviour::kNormal: return "normal";
    case JoinBehaviour::kStaysAssociating: return "associating";
    case JoinBehaviour::kRejects: return "reject";
  }
  return "?";
}

// kAny in a request matches both BSS types; a concrete type must match exactly.
bool TypeFits(BssType wanted, BssType actual) { return wanted == BssType::kAny || wanted == actual; }

}  // namespace

World::World(Scenario scenario, LinkControl* links, Log log)
    : scenario_(std::move(scenario)), links_(links), log_(std::move(log)) {
  for (const AdapterSpec& spec : scenario_.adapters) {
    Adapter a;
    a.spec = spec;
    // Each of spec.phys PHYs starts with the scenario's software and hardware radio states.
    a.phys.assign(spec.phys, PhyRadio{spec.softwareRadio, spec.hardwareRadio});
    a.autoconf = spec.autoconf;
    // Profiles are bound to adapters by name; a profile naming no adapter is never loaded.
    for (const AdapterProfileSpec& ap : scenario_.profiles)
      if (ap.adapter == spec.name) a.profiles.push_back(ap.profile);
    adapters_.push_back(std::move(a));
  }
  for (const NetworkSpec& spec : scenario_.networks) networks_.push_back(Network{spec, spec.present, spec.behaviour});
}

std::optional<std::size_t> World::FindAdapter(std::string_view name) const {
  for (std::size_t i = 0; i < adapters_.size(); ++i)
    if (adapters_[i].spec.name == name) return i;
  return std::nullopt;
}

void World::Say(const Adapter& a, const std::string& what) const {
  if (log_) log_(a.spec.name + ": " + what);
}

void World::SetServiceRunning(const std::string& name, bool running) {
  // Repeated start or stop reports are ignored, so starting a running service neither logs again
  // nor re-arms auto-join.
  if (running == IsServiceRunning(name)) return;
  if (running) {
    services_.insert(name);
    // A service coming up asks every adapter to try its preferred profiles on the next Advance.
    for (Adapter& a : adapters_) a.wantsAutoJoin = true;
  } else {
    services_.erase(name);
  }
  if (log_) log_("service " + name + (running ? " runs" : " stopped"));
}

bool World::IsServiceRunning(std::string_view name) const { return services_.count(std::string(name)) != 0; }

bool World::RadioOn(const Adapter& a) const {
  // Only PHY 0 decides: an adapter with no PHYs, or with either radio of PHY 0 off, counts as off.
  return !a.phys.empty() && a.phys[0].software == RadioState::kOn && a.phys[0].hardware == RadioState::kOn;
}

std::optional<std::int32_t> World::RssiFor(const Network& n, std::size_t adapter) const {
  // A per-adapter RSSI overrides the network's own; with neither value the network is out of that
  // adapter's range.
  auto it = n.spec.adapterRssi.find(adapters_[adapter].spec.name);
  if (it != n.spec.adapterRssi.end()) return it->second;
  return n.spec.rssi;
}

bool World::Visible(const Network& n, std::size_t adapter) const {
  return n.present && RadioOn(adapters_[adapter]) && RssiFor(n, adapter).has_value();
}

bool World::CredentialsFit(const Network& n, const JoinRequest& r) const {
  // Open networks need open/none, WEP takes open or shared authentication, and WPA2-PSK needs
  // WPA2PSK/AES; secured kinds also need a usable key equal to the network's, so a protected
  // profile key never fits.
  switch (n.spec.security) {
    case Security::kNone:
      return r.authentication == "open" && r.encryption == "none";
    case Security::kWep:
      return (r.authentication == "open" || r.authentication == "shared") && r.encryption == "WEP" && r.keyUsable &&
             r.key == n.spec.key;
    case Security::kWpa2Psk:
      return r.authentication == "WPA2PSK" && r.encryption == "AES" && r.keyUsable && r.key == n.spec.key;
  }
  return false;
}

void World::Leave(std::size_t adapter, const char* why) {
  Adapter& a = adapters_[adapter];
  if (!a.network) return;
  // Only a connected adapter has a data-path link; one still associating is dropped without
  // Detach.
  const bool attached = a.state == InterfaceState::kConnected;
  const std::string name = networks_[*a.network].spec.name;
  if (attached && links_ != nullptr) links_->Detach(adapter);
  a.network.reset();
  a.state = InterfaceState::kDisconnected;
  // A null reason leaves silently.
  if (why != nullptr) Say(a, std::string("left ") + name + " (" + why + ")");
}

void World::Join(std::size_t adapter, const JoinRequest& r) {
  Adapter& a = adapters_[adapter];
  // The old network is always left first, even when the new join then fails, so a failed join ends
  // disconnected.
  Leave(adapter, "joining another network");
  a.mode = r.mode;
  a.profileName = r.profileName;
  a.authentication = r.authentication;
  a.encryption = r.encryption;
  // The request's settings are stored before any check, so they persist even when the join fails
  // below.
  a.ndisSsid = r.ssid;
  a.state = InterfaceState::kDisconnected;
  const std::string target = "'" + SsidForLog(r.ssid) + "'";
  if (!RadioOn(a)) return Say(a, "cannot join " + target + ": the radio is off");

  std::optional<std::size_t> best;
  std::int32_t bestRssi = 0;
  for (std::size_t i = 0; i < networks_.size(); ++i) {
    const Network& n = networks_[i];
    if (!Visible(n, adapter) || n.spec.ssid != r.ssid || !TypeFits(r.type, n.spec.type)) continue;
    if (r.bssid && n.spec.bssid != *r.bssid) continue;
    const std::int32_t rssi = *RssiFor(n, adapter);
    // The strongest visible match wins, and on equal RSSI the earlier network in scenario order is
    // kept; for example matches at -60 and -50 choose the -50 one.
    if (!best || rssi > bestRssi) best = i, bestRssi = rssi;
  }
  if (!best) return Say(a, "no network " + target + " in range");
  const Network& n = networks_[*best];
  if (r.requireSecure && n.spec.security == Security::kNone)
    return Say(a, "network " + n.spec.name + " is not secured; a secure join refuses it");
  if (r.requireUnsecure && n.spec.security != Security::kNone)
    return Say(a, "network " + n.spec.name + " is secured; an unsecured join refuses it");
  if (!CredentialsFit(n, r)) return Say(a, "association with " + n.spec.name + " failed: the credentials do not fit");
  // The NDIS infrastructure mode follows the chosen network's type and is set even if the network
  // then rejects the association.
  a.infrastructureMode = n.spec.type == BssType::kIndependent ? ndis::kNdis802_11Ibss : ndis::kNdis802_11Infrastructure;
  if (!r.fromNdis) SyncNdisConfig(a, r);
  switch (n.behaviour) {
    // A rejecting network leaves the adapter disconnected with no network; one that stays
    // associating holds the network without a data-path link until an event changes its behaviour.
    case JoinBehaviour::kRejects:
      return Say(a, "association with " + n.spec.name + " rejected");
    case JoinBehaviour::kStaysAssociating:
      a.network = best;
      a.state = InterfaceState::kAssociating;
      return Say(a, "associating with " + n.spec.name);
    case JoinBehaviour::kNormal:
      break;
  }
  // The network is recorded only after Attach succeeds, so a failed data path leaves the adapter
  // disconnected.
  if (links_ != nullptr && !links_->Attach(adapter, *best)) return Say(a, "the data path to " + n.spec.name + " failed");
  a.network = best;
  a.state = InterfaceState::kConnected;
  Say(a, "connected to " + n.spec.name);
}

bool World::AutoJoinAllowed(const Adapter& a) const {
  // The native service auto-joins only with the adapter's autoconf on, while the older service
  // does so regardless.
  return RadioOn(a) && ((IsServiceRunning(kServiceWlanApi) && a.autoconf) || IsServiceRunning(kServiceWzc));
}

void World::AutoJoin(std::size_t adapter) {
  Adapter& a = adapters_[adapter];
  // The flag is cleared before checking, so one request gives exactly one attempt; a refused
  // attempt waits for the next change that sets it again.
  if (!a.wantsAutoJoin) return;
  a.wantsAutoJoin = false;
  if (a.state != InterfaceState::kDisconnected || !AutoJoinAllowed(a)) return;
  for (const ProfileSpec& p : a.profiles) {
    if (!p.autoConnect) continue;
    const bool inRange = std::any_of(networks_.begin(), networks_.end(), [&](const Network& n) {
      // Unlike a direct join, the profile's type must equal the network's exactly, with no kAny
      // matching.
      return Visible(n, adapter) && n.spec.ssid == p.ssid && n.spec.type == p.type;
    });
    if (!inRange) continue;
    Say(a, "joins its preferred profile " + p.name);
    Join(adapter, RequestFromProfile(p, ConnectionMode::kAuto));
    // Profiles are tried in stored order; the first join that leaves the adapter connected or
    // associating ends the search, and a failed one moves on to the next.
    if (a.state != InterfaceState::kDisconnected) return;
  }
}

JoinRequest World::RequestFromProfile(const ProfileSpec& p, ConnectionMode mode) const {
  JoinRequest r;
  r.ssid = p.ssid;
  r.type = p.type;
  r.authentication = p.authentication;
  r.encryption = p.encryption;
  r.key = p.key;
  r.keyUsable = !p.keyProtected;
  r.mode = mode;
  r.profileName = p.name;
  return r;
}

void World::Advance(std::uint64_t nowMs) {
  // Time never goes backwards: a timestamp earlier than one already seen is ignored.
  nowMs_ = std::max(nowMs_, nowMs);
  // Events are applied in list order from nextEvent_, stopping at the first one not yet due; each
  // is consumed even if refused.
  while (nextEvent_ < scenario_.events.size() && scenario_.events[nextEvent_].atMs <= nowMs_) {
    std::string error = Apply(scenario_.events[nextEvent_].event);
    if (!error.empty() && log_) log_("event refused: " + error);
    ++nextEvent_;
  }
  for (std::size_t i = 0; i < adapters_.size(); ++i) {
    Adapter& a = adapters_[i];
    // A takeback deadline fires once; it takes the adapter away only while the older configuration
    // service runs, then lets auto-join retry.
    if (a.takebackAtMs && *a.takebackAtMs <= nowMs_) {
      a.takebackAtMs.reset();
      if (IsServiceRunning(kServiceWzc)) {
        Say(a, "the configuration service takes the adapter back");
        Leave(i, "taken back");
        a.wantsAutoJoin = true;
      }
    }
  }
  // Auto-join runs last so it sees the effects of the events and takebacks just applied.
  for (std::size_t i = 0; i < adapters_.size(); ++i) AutoJoin(i);
}

std::optional<std::uint64_t> World::NextDeadlineMs() const {
  std::optional<std::uint64_t> next;
  if (nextEvent_ < scenario_.events.size()) next = scenario_.events[nextEvent_].atMs;
  for (const Adapter& a : adapters_)
    if (a.takebackAtMs && (!next || *a.takebackAtMs < *next)) next = a.takebackAtMs;
  return next;
}

std::string World::Apply(const WorldEvent& e) {
  std::optional<std::size_t> index;
  // With duplicate names the last matching network is the one changed.
  for (std::size_t i = 0; i < networks_.size(); ++i)
    if (networks_[i].spec.name == e.network) index = i;
  if (!index) return "no network '" + e.network + "'";
  // An adapter name, when given, must exist even though only RSSI events use it.
  if (!e.adapter.empty() && !FindAdapter(e.adapter)) return "no adapter '" + e.adapter + "'";
  Network& n = networks_[*index];
  auto eachJoined = [&](const std::function<void(std::size_t)>& f) {
    for (std::size_t i = 0; i < adapters_.size(); ++i)
      if (adapters_[i].network == index) f(i);
  };
  switch (e.kind) {
    case WorldEvent::Kind::kAppear:
      n.present = true;
      for (Adapter& a : adapters_) a.wantsAutoJoin = true;
      break;
    case WorldEvent::Kind::kVanish:
      n.present = false;
      eachJoined([&](std::size_t i) {
        Leave(i, "the network vanished");
        adapters_[i].wantsAutoJoin = true;
      });
      break;
    case WorldEvent::Kind::kRssi:
      if (e.adapter.empty()) {
        n.spec.rssi = e.rssi;
        // A network-wide RSSI discards every per-adapter override.
        n.spec.adapterRssi.clear();
      } else {
        n.spec.adapterRssi[e.adapter] = e.rssi;
      }
      for (Adapter& a : adapters_) a.wantsAutoJoin = true;
      break;
    case WorldEvent::Kind::kStaysAssociating:
    case WorldEvent::Kind::kRejects:
    case WorldEvent::Kind::kNormal:
      n.behaviour = e.kind == WorldEvent::Kind::kNormal    ? JoinBehaviour::kNormal
                    : e.kind == WorldEvent::Kind::kRejects ? JoinBehaviour::kRejects
                                                           : JoinBehaviour::kStaysAssociating;
      // An association that hangs finishes as the network now behaves.
      eachJoined([&](std::size_t i) {
        Adapter& a = adapters_[i];
        // Only hanging associations are settled; connected adapters are unaffected, and setting
        // stays-associating again changes nothing.
        if (a.state != InterfaceState::kAssociating || n.behaviour == JoinBehaviour::kStaysAssociating) return;
        // A switch to normal attaches the data path; a switch to rejecting, or a failed Attach,
        // drops the association and re-arms auto-join.
        if (n.behaviour == JoinBehaviour::kNormal && (links_ == nullptr || links_->Attach(i, *index))) {
          a.state = InterfaceState::kConnected;
          Say(a, "connected to " + n.spec.name);
        } else {
          Leave(i, "association rejected");
          a.wantsAutoJoin = true;
        }
      });
      for (Adapter& a : adapters_) a.wantsAutoJoin = true;
      break;
  }
  if (log_) log_("event: network " + n.spec.name + " present=" + (n.present ? "yes" : "no") + " behaviour=" +
                 BehaviourName(n.behaviour));
  return {};
}

std::uint32_t World::Scan(std::size_t adapter) {
  // A scan only reports whether the radio is on; it changes no state.
  return RadioOn(adapters_[adapter]) ? 0 : 0x80342002;  // ERROR_NDIS_DOT11_POWER_STATE_INVALID
}

std::uint32_t World::ListNetworks(std::size_t adapter, std::vector<NetworkView>* out) const {
  out->clear();
  const Adapter& a = adapters_[adapter];
  for (std::size_t i = 0; i < networks_.size(); ++i) {
    const Network& n = networks_[i];
    if (!Visible(n, adapter)) continue;
    const std::int32_t rssi = *RssiFor(n, adapter);
    // Only a completed connection marks a row; an adapter still associating shows no row as
    // connected.
    const bool joined = a.state == InterfaceState::kConnected && a.network == i;
    auto same = [&](const NetworkView& v) {
      return v.ssid == n.spec.ssid && v.type == n.spec.type && v.security == n.spec.security;
    };
    // A network matching an earlier row's SSID, type and security is another BSS of it: every such
    // row gains a BSS count and keeps the stronger RSSI.
    auto group = std::find_if(out->begin(), out->end(), same);
    if (group != out->end()) {
      for (auto it = group; it != out->end(); ++it) {
        if (!same(*it)) continue;
        ++it->bssCount;
        it->rssi = std::max(it->rssi, rssi);
        it->connected = it->connected || (joined && (it->profileName == a.profileName || it->profileName.empty()));
      }
      continue;
    }
    const std::size_t first = out->size();
    // Otherwise one row per stored profile for this SSID and type, connected only for the profile
    // in use compared without case; with no such profile, a single unnamed row.
    for (const ProfileSpec& p : a.profiles) {
      if (p.ssid != n.spec.ssid || p.type != n.spec.type) continue;
      out->push_back(NetworkView{n.spec.ssid, n.spec.type, 1, rssi, n.spec.security,
                                 joined && EqualsIgnoreCase(p.name, a.profileName), p.name});
    }
    if (out->size() == first) out->push_back(NetworkView{n.spec.ssid, n.spec.type, 1, rssi, n.spec.security, joined, ""});
  }
  return 0;
}

std::uint32_t World::ListBss(std::size_t adapter, std::vector<BssView>* out) const {
  out->clear();
  for (const Network& n : networks_) {
    if (!Visible(n, adapter)) continue;
    out->push_back(BssView{n.spec.ssid, n.spec.bssid, n.spec.type, *RssiFor(n, adapter), n.spec.frequencyMhz,
                           n.spec.security});
  }
  return 0;
}

InterfaceView World::Interface(std::size_t adapter) const {
  const Adapter& a = adapters_[adapter];
  InterfaceView v;
  v.state = a.state;
  v.autoconf = a.autoconf;
  v.phys = a.phys;
  // Connection details are filled only while the adapter holds a network, connected or
  // associating; otherwise the defaults stand.
  if (a.network) {
    const Network& n = networks_[*a.network];
    v.mode = a.mode;
    v.profileName = a.profileName;
    v.ssid = n.spec.ssid;
    v.type = n.spec.type;
    v.bssid = n.spec.bssid;
    // RSSI falls back to -100 when the network has no RSSI for this adapter.
    v.rssi = RssiFor(n, adapter).value_or(-100);
    v.security = n.spec.security;
    v.authentication = a.authentication;
    v.encryption = a.encryption;
  }
  return v;
}

std::uint32_t World::SetAutoconf(std::size_t adapter, bool on) {
  Adapter& a = adapters_[adapter];
  a.autoconf = on;
  if (on) a.wantsAutoJoin = true;
  Say(a, std::string("automatic configuration ") + (on ? "on" : "off"));
  return 0;
}

std::uint32_t World::SetSoftwareRadio(std::size_t adapter, std::uint32_t phy, RadioState state) {
  Adapter& a = adapters_[adapter];
  // A PHY index out of range or a state other than on or off is refused and nothing changes.
  if (phy >= a.phys.size() || (state != RadioState::kOn && state != RadioState::kOff)) return 87;
  a.phys[phy].software = state;
  Say(a, "software radio of PHY " + std::to_string(phy) + (state == RadioState::kOn ? " on" : " off"));
  // Turning any PHY's radio on, or switching an ignored one, re-arms auto-join, but only PHY 0 can
  // switch the adapter off.
  if (!RadioOn(a)) Leave(adapter, "the radio is off");
  else a.wantsAutoJoin = true;
  return 0;
}

std::uint32_t World::Connect(std::size_t adapter, const JoinRequest& request) {
  // A connect with the radio off fails before any state changes; otherwise it returns 0 even when
  // the join fails, and a failed join re-arms auto-join.
  if (!RadioOn(adapters_[adapter])) return 0x80342002;
  Join(adapter, request);
  if (adapters_[adapter].state == InterfaceState::kDisconnected) adapters_[adapter].wantsAutoJoin = true;
  return 0;
}

std::uint32_t World::ConnectProfile(std::size_t adapter, std::string_view name, ConnectionMode mode) {
  const ProfileSpec* p = FindProfile(adapter, name);
  if (p == nullptr) return 1168;  // ERROR_NOT_FOUND
  return Connect(adapter, RequestFromProfile(*p, mode));
}

std::uint32_t World::Disconnect(std::size_t adapter) {
  Adapter& a = adapters_[adapter];
  Leave(adapter, "disconnect requested");
  a.wantsAutoJoin = true;
  return 0;
}

const ProfileSpec* World::FindProfile(std::size_t adapter, std::string_view name) const {
  for (const ProfileSpec& p : adapters_[adapter].profiles)
    if (EqualsIgnoreCase(p.name, name)) return &p;
  return nullptr;
}

// Returns the first profile in stored order whose SSID matches and whose type fits the requested
// one, with kAny taking either.
const ProfileSpec* World::FindProfileFor(std::size_t adapter, const Ssid& ssid, BssType type) const {
  for (const ProfileSpec& p : adapters_[adapter].profiles)
    if (p.ssid == ssid && TypeFits(type, p.type)) return &p;
  return nullptr;
}

std::uint32_t World::StoreProfile(std::size_t adapter, const ProfileSpec& profile, bool overwrite) {
  Adapter& a = adapters_[adapter];
  for (ProfileSpec& p : a.profiles) {
    // Names are compared without case, so a name differing only in case replaces or collides with
    // the stored one.
    if (!EqualsIgnoreCase(p.name, profile.name)) continue;
    if (!overwrite) return 183;  // ERROR_ALREADY_EXISTS
    p = profile;
    Say(a, "profile " + profile.name + " replaced");
    a.wantsAutoJoin = true;
    return 0;
  }
  // A new name beyond 256 stored profiles is refused; replacing an existing one still works at the
  // limit.
  if (a.profiles.size() >= 256) return 8;  // ERROR_NOT_ENOUGH_MEMORY
  a.profiles.push_back(profile);
  Say(a, "profile " + profile.name + " stored");
  a.wantsAutoJoin = true;
  return 0;
}

bool World::IsMediaConnected(std::size_t adapter) const {
  return adapters_[adapter].state == InterfaceState::kConnected;
}

std::string World::Describe() const {
  std::string out;
  for (std::size_t i = 0; i < adapters_.size(); ++i) {
    const Adapter& a = adapters_[i];
    // One line per adapter with its numeric and named state, then one per network and one per
    // running service.
    out += "adapter " + a.spec.name + " state=" + std::to_string(static_cast<int>(a.state)) + " (" +
           StateName(a.state) + ") network=" + (a.network ? networks_[*a.network].spec.name : "-") +
           " radio=" + (RadioOn(a) ? "on" : "off") + " autoconf=" + (a.autoconf ? "yes" : "no") + "\n";
  }
  for (const Network& n : networks_)
    out += "network " + n.spec.name + " present=" + (n.present ? "yes" : "no") + " behaviour=" +
           BehaviourName(n.behaviour) + "\n";
  for (const std::string& s : services_) out += "service " + s + " runs\n";
  return out;
}

}  // namespace airhop::platform::wlan
