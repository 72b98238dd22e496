// What the search does with each answer: client information and capability bodies land in the
// entry list (one entry per unique info), break-into information in the break-into list. Both lists
// are bounded in all and per sender, and indexed, so that a flood of made-up answers costs each
// answer the same small work and cannot crowd out the projectors of other senders.
#include <algorithm>
#include <cstring>
#include <new>

#include "common/log/text_log.h"
#include "platform/net/ipv4.h"
#include "session/search/ov_search_client.h"

namespace airhop {

using platform::net::Octet;
#define IP4(ip) Octet(ip, 0), Octet(ip, 1), Octet(ip, 2), Octet(ip, 3)

namespace {

CTextLog& Log() { return textlogs::Search(); }

void CopyName(char (&to)[32], const std::uint8_t* from) {
  std::memset(to, 0, sizeof(to));
  // strnlen stops at 31, so at most 31 bytes are copied and the memset leaves byte 31 as the
  // terminator, whatever the sender put there.
  std::memcpy(to, from, strnlen(reinterpret_cast<const char*>(from), 31));
}

std::uint64_t Key(const std::uint8_t* uniqueInfo) {
  std::uint64_t key = 0;
  // Only the 6 bytes of the unique info fill the key, and the top two bytes stay zero, so equal
  // unique infos give equal keys.
  std::memcpy(&key, uniqueInfo, 6);
  return key;
}

}  // namespace

OVCLIENTINFO* COVSearchClient::FindLocked(const std::uint8_t* uniqueInfo) {
  auto it = entry_index_.find(Key(uniqueInfo));
  // The index holds positions in entries_, so the returned pointer refers into the vector and is
  // valid only while the lock is held and nothing is appended.
  return it != entry_index_.end() ? &entries_[it->second] : nullptr;
}

const OVCLIENTINFO* COVSearchClient::FindLocked(const std::uint8_t* uniqueInfo) const {
  auto it = entry_index_.find(Key(uniqueInfo));
  return it != entry_index_.end() ? &entries_[it->second] : nullptr;
}

bool COVSearchClient::AppendLocked(const OVCLIENTINFO& entry, std::uint32_t srcIp) {
  // operator[] creates a zero count for a new sender.
  std::size_t& from_source = entries_by_source_[srcIp];
  if (entries_.size() >= kMaxEntries || from_source >= kMaxEntriesPerSource) {
    // A rejected sender with no entries would otherwise leave a zero count behind, so each refused
    // answer from a new address would grow the map.
    if (from_source == 0) entries_by_source_.erase(srcIp);
    Log().Print(1, "entry list is full; answer of %d.%d.%d.%d dropped.", IP4(srcIp));
    return false;
  }
  entries_.push_back(entry);
  entry_index_.emplace(Key(entry.uniqueInfo), entries_.size() - 1);
  ++from_source;
  return true;
}

void COVSearchClient::MarkBreakIntoLocked(OVCLIENTINFO& entry) const {
  // This only ever sets the flag and never clears it, so a 0 in the answer cannot undo a mark
  // another PC caused.
  if (break_into_.count(entry.projectorAddress) != 0) entry.notInterrupt = 1;
}

void COVSearchClient::OnReceive(const COvelCommand* message, std::uint32_t srcIp, std::uint32_t pcIp) {
  if (message == nullptr) {
    Notice(kSearchNoticeReceiveError);
    return;
  }
  if (COvelCommand::CheckHeader(message->GetHeader()) < 0) {
    Notice(kSearchNoticeBadAnswer);
    return;
  }
  // A failed allocation while appending to the lists or their indexes becomes a notice instead of
  // ending the receiving thread.
  try {
    switch (message->GetCommandID()) {
      case e_cmd_clientinfo:
        OnClientInfo(*message, srcIp, pcIp);
        break;
      case e_cmd_breakintoinfo:
        OnBreakIntoInfo(*message, srcIp);
        break;
      case e_cmd_capability:
        OnCapability(*message, srcIp);
        break;
      default:
        break;
    }
  } catch (const std::bad_alloc&) {
    Notice(kSearchNoticeNoMemory);
  }
}

void COVSearchClient::OnClientInfo(const COvelCommand& message, std::uint32_t srcIp, std::uint32_t pcIp) {
  if (!message.HasBlock() || message.GetRecordCount() == 0) {
    Notice(kSearchNoticeBadAnswer);
    return;
  }
  const OVELCOMMAND& b = message.GetCommandBlock();
  const OVELRECORD& record = *message.GetRecord(0);
  std::lock_guard lock(lock_);
  // Answers that name an address other than this PC's are dropped without creating or changing any
  // entry.
  if (message.GetIPAddress() != own_ip_) {
    Log().Print(1, "Server IPAddress missmatch!\n");
    return;
  }
  auto fill_common = [&](OVCLIENTINFO& e) {
    e.status = b.bytes[36];
    e.useKeyword = b.bytes[37];
    e.displayType = b.bytes[38];
    CopyName(e.name, b.bytes + 4);
    std::memcpy(e.keyword, keyword_, sizeof(e.keyword));
    e.value1 = value1_;
    e.value2 = value2_;
    e.tag = tag_;
    e.extra = b.bytes[41];
    e.notInterrupt = b.bytes[39];
    // A nonzero pcIp marks an answer from a search connection. The connection's local address then
    // stands in for this PC's, and mask and gateway are zeroed.
    if (pcIp != 0) {
      e.pcAddress = pcIp;
      e.subnetMask = 0;
      e.gateway = 0;
      e.viaTcp = 1;
    } else {
      e.pcAddress = own_ip_;
      e.subnetMask = mask_;
      e.gateway = gateway_;
      e.viaTcp = 0;
    }
    e.reserved = 0;
    e.rssi = rssi_;
  };
  if (OVCLIENTINFO* it = FindLocked(record.uniqueInfo)) {
    const bool had_capability = (it->source & kSourceCapability) != 0;
    it->source |= kSourceClientInfo;
    // Once the information joins an existing capability body, both halves are present, so the
    // search connections for this sender are passed to RetireTcpThreadsLocked.
    if (had_capability) RetireTcpThreadsLocked(srcIp);
    // An entry made from a capability body alone has no address yet, and the first information
    // fills it. A later answer from another address does not move it.
    if (it->projectorAddress == 0) it->projectorAddress = srcIp;
    fill_common(*it);
    // The answer's own flag must not clear what other PCs said about this projector.
    MarkBreakIntoLocked(*it);
    return;
  }
  OVCLIENTINFO e;
  e.source = kSourceClientInfo;
  std::memcpy(e.uniqueInfo, record.uniqueInfo, 6);
  e.projectorAddress = srcIp;
  fill_common(e);
  Log().Print(1, "add new client info. displaytype=%d\n", static_cast<int>(e.displayType));
  // This provides a capability until a capability body arrives, which OnCapability then copies
  // over it.
  e.capability = MakeDefaultCapability(e.displayType);
  // Every other entry already carries the marks of the break-into list.
  MarkBreakIntoLocked(e);
  AppendLocked(e, srcIp);
}

void COVSearchClient::OnCapability(const COvelCommand& message, std::uint32_t srcIp) {
  const OVCAPABILITY& cap = message.GetCapability();
  const std::uint8_t* u = cap.view.record0.uniqueInfo;
  std::lock_guard lock(lock_);
  if (message.GetIPAddress() != own_ip_) {
    Log().Print(1, "Server IPAddress missmatch!\n");
    return;
  }
  const std::uint32_t from = message.GetIPAddress();
  // from is the address the header names, which the check above has just made equal to own_ip_.
  Log().Print(1, "\t<<Receive>> capability ip[%d.%d.%d.%d] unique[%02X:%02X:%02X:%02X:%02X:%02X]", IP4(from), u[0],
              u[1], u[2], u[3], u[4], u[5]);
  if (OVCLIENTINFO* it = FindLocked(u)) {
    const bool had_info = (it->source & kSourceClientInfo) != 0;
    it->source |= kSourceCapability;
    if (had_info) RetireTcpThreadsLocked(it->projectorAddress);
    // The information fields of an existing entry stay as they are, and only the capability and
    // display type are replaced.
    it->capability = cap;
    it->displayType = cap.view.clientIdentifier.imtype;
    return;
  }
  // A new entry from a capability body alone does not set projectorAddress, so it waits for the
  // projector's information.
  OVCLIENTINFO e;
  e.source = kSourceCapability;
  std::memcpy(e.uniqueInfo, u, 6);
  e.displayType = cap.view.clientIdentifier.imtype;
  std::memcpy(e.keyword, keyword_, sizeof(e.keyword));
  e.value1 = value1_;
  e.value2 = value2_;
  e.tag = tag_;
  e.pcAddress = own_ip_;
  e.subnetMask = mask_;
  e.gateway = gateway_;
  e.rssi = rssi_;
  e.capability = cap;
  AppendLocked(e, srcIp);
}

void COVSearchClient::OnBreakIntoInfo(const COvelCommand& message, std::uint32_t srcIp) {
  if (!message.HasBlock()) return;
  const OVELCOMMAND& b = message.GetCommandBlock();
  // At most 8 addresses are read, from offsets 12, 16 and so on up to 40. A block giving 20 still
  // yields 8.
  const std::uint32_t count = std::min<std::uint32_t>(BlockU32(b, 4), 8);
  std::lock_guard lock(lock_);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t ip = BlockU32(b, 12 + 4 * i);
    // An address already listed neither counts against the sender nor stops the loop.
    if (break_into_.count(ip) != 0) continue;
    std::size_t& from_source = break_into_by_source_[srcIp];
    if (break_into_.size() >= kMaxBreakInto || from_source >= kMaxBreakIntoPerSource) {
      if (from_source == 0) break_into_by_source_.erase(srcIp);
      Log().Print(1, "break-into list is full; addresses of %d.%d.%d.%d dropped.", IP4(srcIp));
      // The first refusal ends the loop, so any later addresses in the same answer are dropped
      // too.
      break;
    }
    break_into_.insert(ip);
    ++from_source;
    // Only the entries of a newly listed address need the mark; the others have theirs.
    for (OVCLIENTINFO& e : entries_) {
      if (e.projectorAddress == ip) e.notInterrupt = 1;
    }
  }
}

}  // namespace airhop
