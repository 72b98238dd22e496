/*
 * Answers one session's protocol requests: Execute dispatches by method to a handler, passing the
 * service and ARP methods to ExecuteSlow with only the caller's credentials, and IsSlow says which
 * methods are slow. Changes to links, addresses and sound are kept in the journal; EndSession
 * undoes a session's links taken down and its sound routing, and Replay undoes the entries still
 * live from before a restart.
 */
#include "service/daemon/worker.h"

#include "outside/drivers/driver_device.h"
#include "platform/netlink/net_changes.h"
#include "service/daemon/network_restore.h"
#include "service/protocol/ahsa_protocol.h"

namespace airhop::service {

namespace proto = protocol;

SessionState::SessionState() = default;
SessionState::~SessionState() = default;

CAHSAWorker::CAHSAWorker(Parameters parameters, Journal& journal, platform::ServiceManager& services,
                         AudioRouter& router)
    : parameters_(std::move(parameters)), journal_(journal), services_(services), router_(router) {}

bool CAHSAWorker::ResolveAdapter(const std::string& name, bool may_change, int* index) const {
  // 15 characters is the most a Linux interface name holds; a '/' is refused before any lookup.
  if (name.empty() || name.size() > 15 || name.find('/') != std::string::npos) return false;
  platform::LinkState link;
  // FindLink, like GetLink below, gives true when it fails; loopback is never resolved.
  if (platform::FindLink(name, &link) || link.loopback) return false;
  // Only a change also needs the parameters to allow this adapter; a lookup alone does not.
  if (may_change && !parameters_.MayChangeAdapter(name)) return false;
  *index = link.index;
  return true;
}

Answer CAHSAWorker::Execute(SessionState& s, const Request& r) {
  switch (r.method) {
    case proto::kOpenDevice:
      return NdisOpen(s);
    case proto::kOpenNdisDevice:
      return NdisOpenAdapter(s, r);
    case proto::kGetOIDData:
    case proto::kSetOIDData:
      return NdisOid(s, r);
    case proto::kCloseDevice:
      // Answers 1 even when no device was open.
      s.ndis_open = false;
      s.ndis_adapter.clear();
      return Ok(1);
    case proto::kSetIP:
      return SetIP(s, r);
    case proto::kRefreshTcpip:
      return RefreshTcpip(s);
    case proto::kGetPnPIDFromGUID:
      return GetPnPIDFromGUID(s, r);
    case proto::kSCStartService:
    case proto::kSCStopService:
    case proto::kSCIsServiceActiveWIN32:
    case proto::kSCIsServiceActiveDRIVER:
    case proto::kArpProbe:
      return ExecuteSlow(s.peer, r);
    case proto::kDeviceEnableDisable:
    case proto::kDeviceEnable:
    case proto::kDeviceDisable:
      return DeviceChange(s, r);
    case proto::kFWOn:
    case proto::kFWApp:
    case proto::kFWAppEnable:
    case proto::kFWExceptionsNotAllow:
      return Firewall(s, r);
    case proto::kAddIPAddressSV:
      return AddIPAddress(s, r);
    case proto::kDeleteIPAddressSV:
      return DeleteIPAddress(s, r);
    case proto::kCloseAudio:
    case proto::kOpenAudio:
    case proto::kGetBlockSize:
    case proto::kReadBlock:
    case proto::kEnableAudio:
    case proto::kDisableAudio:
      return Audio(s, r);
  }
  // Unknown methods get E_INVALIDARG with 0.
  return WithHr(proto::kE_INVALIDARG, 0);
}

bool CAHSAWorker::IsSlow(std::uint32_t method) const {
  switch (method) {
    case proto::kOpenAudio:
      // kOpenAudio is slow only when the parameters name no sound server, and ExecuteSlow answers
      // it through OpenUserAudio; Execute sends it to Audio instead.
      return parameters_.sound_server.empty();
    case proto::kSCStartService:
    case proto::kSCStopService:
    case proto::kSCIsServiceActiveWIN32:
    case proto::kSCIsServiceActiveDRIVER:
    case proto::kArpProbe:
      return true;
  }
  return false;
}

Answer CAHSAWorker::ExecuteSlow(const platform::ipc::PeerCredentials& caller, const Request& r) {
  switch (r.method) {
    case proto::kSCStartService:
    case proto::kSCStopService:
      return ServiceStartStop(caller, r);
    case proto::kSCIsServiceActiveWIN32:
    case proto::kSCIsServiceActiveDRIVER:
      return ServiceIsActive(r);
    case proto::kArpProbe:
      return ArpProbe(caller, r);
    case proto::kOpenAudio:
      return OpenUserAudio(caller, r);
  }
  return WithHr(proto::kE_INVALIDARG, 0);
}

void CAHSAWorker::EndSession(SessionState& s) {
  RestoreAudio(s);
  for (std::uint64_t seq : s.links_down) {
    // An entry no longer live is skipped; a link is brought up only when its index still carries
    // the recorded name, so another interface that took the index is left alone, and the entry
    // ends either way.
    auto it = journal_.live().find(seq);
    if (it == journal_.live().end()) continue;  // already brought up
    const auto& link = std::get<LinkChange>(it->second.change);
    platform::LinkState state;
    if (!platform::GetLink(link.ifindex, &state) && state.name == link.ifname) platform::SetLinkUp(link.ifindex, true);
    journal_.End(seq);
  }
  s.links_down.clear();
  s.audio_device.reset();
}

void CAHSAWorker::Replay() {
  std::vector<std::uint64_t> ended;
  // Deletions first: an address whose deletion was under way is gone, or still there and its token
  // still deletes it.
  for (const auto& [seq, entry] : journal_.live()) {
    const auto* del = std::get_if<AddressDelete>(&entry.change);
    if (del == nullptr) continue;
    ended.push_back(seq);
  }
  for (std::uint64_t seq : ended) journal_.End(seq);
  ended.clear();

  for (const auto& [seq, entry] : journal_.live()) {
    platform::LinkState link;
    if (const auto* a = std::get_if<AddressChange>(&entry.change)) {
      const bool exists = !platform::GetLink(a->ifindex, &link) && link.name == a->ifname;
      const bool present = exists && HasAddress(a->ifindex, a->local, a->prefix);
      // An added address still there is deleted when uncommitted; a committed one still there
      // keeps its entry live, and one already gone ends.
      if (present && !entry.committed) DeleteOneAddress(a->ifindex, a->local, a->prefix);
      if (!present || !entry.committed) ended.push_back(seq);
    } else if (const auto* l = std::get_if<LinkChange>(&entry.change)) {
      if (!platform::GetLink(l->ifindex, &link) && link.name == l->ifname) platform::SetLinkUp(l->ifindex, true);
      ended.push_back(seq);
    } else if (const auto* c = std::get_if<ConfigChange>(&entry.change)) {
      const bool exists = !platform::GetLink(c->ifindex, &link) && link.name == c->ifname;
      // Uncommitted config on a link that still exists gets its addresses back; committed config
      // on an existing link stays live.
      if (exists && !entry.committed) RestoreAddresses(*c);
      if (!exists || !entry.committed) ended.push_back(seq);
    } else if (const auto* au = std::get_if<AudioChange>(&entry.change)) {
      // Every audio entry is given back and ended.
      router_.Restore(au->default_sink, au->moved);
      ended.push_back(seq);
    }
  }
  for (std::uint64_t seq : ended) journal_.End(seq);
  // Compacts once all the ended entries are recorded.
  journal_.Compact();
}

}  // namespace airhop::service
