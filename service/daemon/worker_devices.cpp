// Adapters enabled and disabled: the link administratively up or down.
#include "platform/netlink/net_changes.h"
#include "service/daemon/worker.h"
#include "service/protocol/ahsa_protocol.h"

namespace airhop::service {

namespace proto = protocol;

// Fails only when the link can't be read, journaled or set down. A link already down counts as
// success but is not journaled or added to the session's set, so ending the session leaves it
// down.
bool CAHSAWorker::TakeLinkDown(SessionState& s, int index, const std::string& name) {
  platform::LinkState link;
  if (platform::GetLink(index, &link)) return false;
  if (!link.up) return true;  // down already, and not ours to bring back
  const std::uint64_t seq = journal_.Begin(LinkChange{s.peer.uid, s.id, index, name});
  if (seq == 0) return false;
  if (platform::SetLinkUp(index, false)) {
    journal_.End(seq);
    return false;
  }
  journal_.Commit(seq);
  s.links_down.insert(seq);
  return true;
}

bool CAHSAWorker::BringLinkUp(int index) {
  if (platform::SetLinkUp(index, true)) return false;
  // Whoever took it down, it is up again: nothing is left to undo.
  std::vector<std::uint64_t> done;
  // Ends every live link record for this index, whichever user or connection made it.
  for (const auto& [seq, entry] : journal_.live()) {
    const auto* l = std::get_if<LinkChange>(&entry.change);
    if (l != nullptr && l->ifindex == index) done.push_back(seq);
  }
  for (std::uint64_t seq : done) journal_.End(seq);
  return true;
}

Answer CAHSAWorker::DeviceChange(SessionState& s, const Request& r) {
  const auto name = ArrayText(r.first, kMaxDeviceNameBytes);
  int index = 0;
  if (!name || !ResolveAdapter(*name, false, &index)) return Ok(0);  // matches no adapter
  if (r.method == proto::kDeviceEnableDisable && !IsRoot(s)) {
    LogRefusal(s, r.method, "root only");
    return Refused();
  }
  if (!parameters_.MayChangeAdapter(*name)) {
    LogRefusal(s, r.method, "adapter not listed");
    return Refused();
  }
  bool ok = true;
  // Disable only takes the link down and Enable only brings it up; the root-only cycle does both,
  // skipping the up step if the down step failed.
  if (r.method != proto::kDeviceEnable) ok = TakeLinkDown(s, index, *name);
  if (ok && r.method != proto::kDeviceDisable) ok = BringLinkUp(index);
  // Drops entries no longer live, such as those just ended by bringing the link up, so ending the
  // session acts only on links still down.
  for (auto it = s.links_down.begin(); it != s.links_down.end();) {
    it = journal_.live().count(*it) != 0 ? std::next(it) : s.links_down.erase(it);
  }
  return Ok(ok ? 1 : 0);
}

}  // namespace airhop::service
