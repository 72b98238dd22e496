// Addresses and the adapter's TCP/IP configuration.
#include <arpa/inet.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/netlink/net_changes.h"
#include "platform/registry/reg_key.h"
#include "service/daemon/arp_probe.h"
#include "service/daemon/network_restore.h"
#include "service/daemon/worker.h"
#include "service/protocol/ahsa_protocol.h"

namespace airhop::service {

namespace proto = protocol;

namespace {

// Windows error numbers of AddIPAddress and DeleteIPAddress.
constexpr std::int32_t kErrorSuccess = 0;
constexpr std::int32_t kErrorAccessDenied = 5;
constexpr std::int32_t kErrorGenFailure = 31;
constexpr std::int32_t kErrorInvalidParameter = 87;
constexpr std::int32_t kErrorNotFound = 1168;
constexpr std::int32_t kErrorObjectAlreadyExists = 5010;

// The adapter name is appended to this key; SetIP writes the configuration there and RefreshTcpip
// reads it back.
constexpr char kInterfacesKey[] = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\";

// A short or failed read resets v to zero, so the loop retries until it gets a full nonzero value;
// 0 is never returned.
std::uint32_t RandomNonZero() {
  std::uint32_t v = 0;
  while (v == 0) {
    if (::getrandom(&v, sizeof v, 0) != sizeof v) v = 0;
  }
  return v;
}

// An address a caller may put on an adapter: not 0.0.0.0, loopback, multicast or broadcast.
bool IsUnicast(std::uint32_t address) {
  const std::uint32_t host = ntohl(address);
  return host != 0 && (host >> 24) != 127 && (host >> 28) < 14 && host != 0xFFFFFFFFu;
}

std::string Dotted(std::uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// Accepts only a multi-string value and parses only its first string; an empty list or text that
// is not a dotted address fails.
bool ReadFirst(const platform::RegKey& key, const char* name, std::uint32_t* address) {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  if (key.QueryValue(name, &type, &data) != platform::kRegOk || type != platform::kRegMultiSz) return false;
  const auto texts = platform::Utf8FromRegMultiSz(data);
  return !texts.empty() && ::inet_pton(AF_INET, texts[0].c_str(), address) == 1;
}

}  // namespace

// The Windows-style error goes in the result with hr at S_OK. On success the token and instance go
// back as context and instance, and the token is what DeleteIPAddress later takes.
Answer CAHSAWorker::AddIPAddress(SessionState& s, const Request& r) {
  Answer answer = Ok(kErrorInvalidParameter);
  const int prefix = PrefixOfMask(r.mask);
  platform::LinkState link;
  if (prefix <= 0 || !IsUnicast(r.number) || platform::GetLink(r.value, &link) || link.loopback) return answer;
  if (!parameters_.MayChangeAdapter(link.name)) {
    LogRefusal(s, r.method, "adapter not listed");
    answer.refused = true;
    return answer;
  }
  if (HasAddress(link.index, r.number)) return Ok(kErrorObjectAlreadyExists);
  // Each address is a token and journal records held for its user; one user may hold only so many.
  std::size_t held = 0;
  // Counts every live address record of this uid, confirmed or not, across all connections; with
  // 16 already held, the 17th is turned away.
  for (const auto& [seq, entry] : journal_.live()) {
    const auto* a = std::get_if<AddressChange>(&entry.change);
    if (a != nullptr && a->uid == s.peer.uid) ++held;
  }
  if (held >= kAddressesPerUser) {
    LogRefusal(s, r.method, "the user holds as many addresses as allowed");
    return Ok(kErrorNotEnoughQuota);
  }

  AddressChange change;
  // Drawn again until no live address record has the token, so a token names exactly one record.
  do {
    change.token = RandomNonZero();
  } while ([&] {
    for (const auto& [seq, entry] : journal_.live()) {
      const auto* a = std::get_if<AddressChange>(&entry.change);
      if (a != nullptr && a->token == change.token) return true;
    }
    return false;
  }());
  change.instance = RandomNonZero();
  change.uid = s.peer.uid;
  change.ifindex = link.index;
  change.ifname = link.name;
  change.local = r.number;
  change.prefix = static_cast<std::uint8_t>(prefix);
  // Journaled before the address is added, so a record exists if the service stops midway; a zero
  // sequence means nothing was written, and nothing is changed.
  const std::uint64_t seq = journal_.Begin(change);
  if (seq == 0) return Ok(kErrorGenFailure);

  platform::Ipv4AddressEntry entry;
  entry.index = link.index;
  // Local and peer are both set to the address itself.
  entry.local = entry.peer = r.number;
  entry.prefix = change.prefix;
  if (const std::error_code ec = platform::AddIpv4Address(entry)) {
    journal_.End(seq);
    const int e = ec.value();
    // Errno values are mapped to Windows errors: EEXIST to already exists, ENODEV to invalid
    // parameter, EPERM to access denied, anything else to general failure.
    return Ok(e == EEXIST ? kErrorObjectAlreadyExists
                                : e == ENODEV ? kErrorInvalidParameter
                                : e == EPERM  ? kErrorAccessDenied
                                              : kErrorGenFailure);
  }
  journal_.Commit(seq);
  answer.result = kErrorSuccess;
  answer.context = change.token;
  answer.instance = change.instance;
  return answer;
}

Answer CAHSAWorker::DeleteIPAddress(SessionState& s, const Request& r) {
  std::uint64_t seq = 0;
  const AddressChange* added = nullptr;
  // Only confirmed records match, so a token whose add is still pending or failed answers invalid
  // parameter.
  for (const auto& [n, entry] : journal_.live()) {
    const auto* a = std::get_if<AddressChange>(&entry.change);
    if (a != nullptr && entry.committed && a->token == r.number) {
      seq = n;
      added = a;
    }
  }
  if (added == nullptr) return Ok(kErrorInvalidParameter);
  // Root may delete any user's address; anyone else only their own, answered as access denied
  // rather than a refusal.
  if (added->uid != s.peer.uid && !IsRoot(s)) {
    LogRefusal(s, r.method, "the address belongs to another user");
    return Ok(kErrorAccessDenied);
  }
  // Copied so that nothing below reads through the pointer into the journal's map once the journal
  // is written again.
  const AddressChange address = *added;
  const std::uint64_t deletion = journal_.Begin(AddressDelete{address.token, s.peer.uid});
  if (deletion == 0) return Ok(kErrorGenFailure);
  platform::LinkState link;
  // If the index now names a different link, nothing is deleted and the case is treated as a
  // device that is gone.
  const bool same_link = !platform::GetLink(address.ifindex, &link) && link.name == address.ifname;
  const std::error_code ec = same_link ? DeleteOneAddress(address.ifindex, address.local, address.prefix)
                                       : std::make_error_code(std::errc::no_such_device);
  // When the address is deleted, already absent or its device gone, the add record is ended.
  // Otherwise it stays live for a later retry or for Replay.
  const bool gone = !ec || ec.value() == EADDRNOTAVAIL || ec.value() == ENODEV;
  if (gone) journal_.End(seq);
  journal_.End(deletion);
  if (!ec) return Ok(kErrorSuccess);
  return Ok(gone ? kErrorNotFound : kErrorGenFailure);
}

// The earlier choice is cleared first, so a failed or refused call leaves no adapter behind for
// SetIP or RefreshTcpip.
Answer CAHSAWorker::GetPnPIDFromGUID(SessionState& s, const Request& r) {
  s.adapter.reset();
  s.adapter_index = 0;
  const auto name = ArrayText(r.first, kMaxServiceNameChars);
  int index = 0;
  if (!name || !ResolveAdapter(*name, false, &index)) return Ok(0);
  if (!parameters_.MayChangeAdapter(*name)) {
    LogRefusal(s, r.method, "adapter not listed");
    return Refused();
  }
  s.adapter = *name;
  s.adapter_index = index;
  return Ok(1);
}

// Only writes the registry; nothing reaches the adapter until RefreshTcpip. In DHCP mode the
// address and mask are written without being checked.
Answer CAHSAWorker::SetIP(SessionState& s, const Request& r) {
  if (!s.adapter) return Ok(0);
  const bool dhcp = r.value != 0;
  if (!dhcp && (!IsUnicast(r.number) || PrefixOfMask(r.mask) <= 0)) return Ok(0);
  platform::RegKey key;
  if (key.Create(platform::RegRoot::kLocalMachine, kInterfacesKey + *s.adapter, platform::kKeyAllAccess) !=
          platform::kRegOk ||
      !key.IsRootOnly()) {
    return Ok(0);
  }
  const auto address = platform::RegMultiSzFromUtf8({Dotted(r.number)});
  const auto mask = platform::RegMultiSzFromUtf8({Dotted(r.mask)});
  const std::uint32_t enable = dhcp ? 1 : 0;
  const bool ok = key.SetValue("IPAddress", platform::kRegMultiSz, address.data(), address.size()) == platform::kRegOk &&
                  key.SetValue("SubnetMask", platform::kRegMultiSz, mask.data(), mask.size()) == platform::kRegOk &&
                  key.SetValue("EnableDHCP", platform::kRegDword, &enable, sizeof enable) == platform::kRegOk;
  return Ok(ok ? 1 : 0);
}

Answer CAHSAWorker::RefreshTcpip(SessionState& s) {
  if (!s.adapter) return Ok(0);
  platform::LinkState link;
  // The saved index must still carry the saved name, or nothing is applied.
  if (platform::GetLink(s.adapter_index, &link) || link.name != *s.adapter) return Ok(0);
  platform::RegKey key;
  std::vector<std::uint8_t> data;
  std::uint32_t type = 0, dhcp = 0;
  if (key.Open(platform::RegRoot::kLocalMachine, kInterfacesKey + *s.adapter, platform::kKeyRead) != platform::kRegOk ||
      !key.IsRootOnly() || key.QueryValue("EnableDHCP", &type, &data) != platform::kRegOk ||
      type != platform::kRegDword || data.size() != 4) {
    return Ok(0);
  }
  std::memcpy(&dhcp, data.data(), 4);

  // The adapter's configuration that a fixed address replaced, if any.
  std::uint64_t previous = 0;
  // The last confirmed configuration record for this link holds the addresses the first fixed
  // address replaced.
  for (const auto& [seq, entry] : journal_.live()) {
    const auto* c = std::get_if<ConfigChange>(&entry.change);
    if (c != nullptr && entry.committed && c->ifindex == link.index && c->ifname == link.name) previous = seq;
  }

  // Going back to DHCP restores those addresses and ends the record; with no record there is
  // nothing to restore, and the answer is 0.
  if (dhcp != 0) {  // back to what the adapter had
    if (previous == 0) return Ok(0);
    const ConfigChange taken = std::get<ConfigChange>(journal_.live().at(previous).change);
    if (!RestoreAddresses(taken)) return Ok(0);
    journal_.End(previous);
    return Ok(1);
  }

  std::uint32_t address = 0, mask = 0;
  if (!ReadFirst(key, "IPAddress", &address) || !ReadFirst(key, "SubnetMask", &mask) || !IsUnicast(address) ||
      PrefixOfMask(mask) <= 0) {
    return Ok(0);
  }
  ConfigChange change;
  if (previous != 0) {
    // A second fixed address keeps the first record's original addresses, so the chain always
    // leads back to the configuration before any fixed address.
    change = std::get<ConfigChange>(journal_.live().at(previous).change);  // the original, not a fixed one
  } else if (!TakeAddresses(link.index, link.name, s.peer.uid, &change)) {
    return Ok(0);
  }
  const std::uint64_t seq = journal_.Begin(change);
  if (seq == 0) return Ok(0);
  // If the fixed address cannot be applied, the taken addresses are put back and the new record is
  // ended unconfirmed.
  if (!ApplyFixedAddress(link.index, address, mask)) {
    RestoreAddresses(change);
    journal_.End(seq);
    return Ok(0);
  }
  journal_.Commit(seq);
  // The old record is ended only after the new one is confirmed, so at least one live record
  // always holds the original configuration.
  if (previous != 0) journal_.End(previous);
  return Ok(1);
}

Answer CAHSAWorker::ArpProbe(const platform::ipc::PeerCredentials& caller, const Request& r) {
  Answer answer = Ok(proto::kArpFailed);
  // The name is limited to 15 bytes, the length a valid adapter name may have.
  const auto name = ArrayText(r.first, 15);
  int index = 0;
  if (!name || !ResolveAdapter(*name, false, &index) || !IsUnicast(r.number)) return answer;
  // A probe holds a packet socket and a thread for the whole wait: only on adapters callers may use.
  if (!parameters_.MayChangeAdapter(*name)) {
    LogRefusal(caller, r.method, "adapter not listed");
    return Refused();
  }
  std::uint8_t mac[6];
  const ArpResult result = ProbeAddress(index, r.number, parameters_.arp_wait_ms, mac);
  // An answer fills the 6-byte MAC and silence means the address is free; any other outcome keeps
  // kArpFailed.
  if (result == ArpResult::kAnswered) {
    answer.result = proto::kArpAnswered;
    answer.mac.assign(mac, mac + 6);
  } else if (result == ArpResult::kFree) {
    answer.result = proto::kArpFree;
  }
  return answer;
}

}  // namespace airhop::service
