// Matching the search's answers with the projector list (MakeProjectorList).
#include <cstring>
#include <new>

#include "app/manager/manager_log.h"
#include "app/manager/projector_manager.h"

namespace airhop {

namespace {

// Firmware codes of the default capability sets of platforms 0 to 4, which send no capability block.
const char* const kPlatformFirmware[5] = {"AH00", "AH01", "AH02", "AH03", "AH04"};

// These test the entry's source bits: MakeProjectorList skips entries without client information,
// and an entry of display type 5 or more without capability counts as incomplete.
bool HasInfo(const OVCLIENTINFO& e) { return (e.source & kSourceClientInfo) != 0; }
bool HasCapability(const OVCLIENTINFO& e) { return (e.source & kSourceCapability) != 0; }

// The name field need not end in a zero byte; strnlen stops at the field's size, so a full field
// still gives a bounded string.
std::string EntryName(const OVCLIENTINFO& e) { return std::string(e.name, strnlen(e.name, sizeof(e.name))); }

}  // namespace

// A record matches when its name, if it has one, equals the answer's, an address or a name-only
// empty address places it, and its unique info agrees. Example: name PJ1, address kOther and no
// unique info fails, because by_address stays false; the same record with the answer's unique info
// matches.
bool CProjectorManager::RecordMatches(const CProjectorProp& r, const OVCLIENTINFO& e) const {
  if (r.status == kStatusNeverMatched) return false;
  const bool named = !r.name.empty();
  if (named && r.name != EntryName(e)) return false;
  bool by_address = false;
  // A valid address that differs ends the match only for an unnamed record; a named one can still
  // match through its unique info.
  if (IsValidAddress(r.address)) {
    if (r.address == e.projectorAddress) {
      by_address = true;
    } else if (!named) {
      return false;
    }
  } else {
    // With no usable address only the name can place the record, and that then counts as an
    // address match.
    if (!named) return false;
    by_address = true;  // an empty-address match
  }
  // Set unique info decides on its own; the ssid check below applies only without it.
  if (r.HasUniqueInfo()) {
    if (std::memcmp(r.uniqueInfo, e.uniqueInfo, 6) != 0) return false;
  } else {
    if (!by_address) return false;
    // In fast start, an unknown record with an ssid must find it as the answer's keyword, so a
    // projector on another network is not taken; known records skip this check.
    if (mode_ == kModeFastStart && !r.known && r.ssid[0] != '\0' &&
        std::strncmp(r.ssid, e.keyword, sizeof(r.ssid)) != 0) {
      return false;
    }
  }
  return true;
}

// Takes over what the answer says; false when no PC address can be found for an answer that came
// over TCP (the record is then left as it was).
bool CProjectorManager::FillRecord(CProjectorProp& r, const OVCLIENTINFO& e) {
  // Datagram answers carry the PC's address, mask and gateway; for TCP answers
  // GetServerInfoFromServerIP looks them up from e.pcAddress.
  std::uint32_t pc = e.pcAddress, mask = e.subnetMask, gateway = e.gateway;
  if (e.viaTcp != 0 && !GetServerInfoFromServerIP(e.pcAddress, &pc, &mask, &gateway)) {
    ManagerLog("## failed to get server ip. ##");
    return false;
  }
  r.name = EntryName(e);
  r.address = e.projectorAddress;
  r.useKeyword = static_cast<int>(e.useKeyword);
  r.displayType = e.displayType;
  std::uint32_t status = e.status;
  // Used by another PC becomes not-to-interrupt when the search client holds a break-into notice
  // for this projector; notInterrupt 1 forces it whatever status was sent.
  if (status == kStatusUsedByOtherPc && search_ && search_->IsBreakIntoIP(e.projectorAddress)) {
    status = kStatusNotToInterrupt;
  }
  if (e.notInterrupt == 1) status = kStatusNotToInterrupt;
  r.status = status;
  std::memcpy(r.uniqueInfo, e.uniqueInfo, 6);
  // Zeroed first, then at most 32 bytes copied, so ssid[32] stays zero and the ssid is always
  // terminated.
  std::memset(r.ssid, 0, sizeof(r.ssid));
  std::memcpy(r.ssid, e.keyword, strnlen(e.keyword, 32));
  r.notInterrupt = static_cast<int>(e.notInterrupt);
  r.received = e.source;
  r.uniDirectional = e.extra != 0 ? 1 : 0;
  r.known = e.tag != 0 ? 1 : 0;
  r.pcAddress = pc;
  r.pcMask = mask;
  r.pcGateway = gateway;
  r.keywordRefused = 0;
  r.signalLevel = e.rssi;
  // Types 0 to 4 get the default set with the table's firmware code, indexed by the type; higher
  // types parse the received block.
  if (e.displayType <= 4) {
    r.m_ccCapability.setClientIdentity(static_cast<std::uint8_t>(e.displayType), 0, kPlatformFirmware[e.displayType]);
  } else {
    // The body is record 0 followed by the capability block.
    r.m_ccCapability.parse(e.capability.body + kOvelRecordSize, kOvelCapabilityBodySize - kOvelRecordSize);
  }
  return true;
}

// Returns the number of matched answers (in kind 2 only complete ones), or -1 without a search
// client or when memory runs out; new records are not counted.
int CProjectorManager::MakeProjectorList(bool skipUnknown, bool addNew, bool notify, bool resetAll, bool keepStatus,
                                         bool countOnly, int kind) {
  if (!search_) {
    ManagerLog("Search Client Not Found.");
    return -1;
  }
  int updates = 0;
  try {
    std::lock_guard lock(list_lock_);
    // Counting looks only; it changes nothing, statuses included.
    if (!keepStatus && !countOnly) {
      for (auto& p : projectors_) {
        if (!p->known && (resetAll || p->pcAddress == server_address_)) p->status = kStatusNotFound;
      }
    }
    const int count = search_->GetClientCount();
    for (int i = 0; i < count; ++i) {
      OVCLIENTINFO e;
      if (!search_->GetClientInfo(i, &e)) continue;
      if (!HasInfo(e)) {
        ManagerLog("Skip capability only PJ. ip=[%d.%d.%d.%d]", AH_IP4(e.projectorAddress));
        continue;
      }
      // The first matching record in list order takes the answer.
      std::size_t match = projectors_.size();
      for (std::size_t j = 0; j < projectors_.size(); ++j) {
        if (RecordMatches(*projectors_[j], e)) {
          match = j;
          break;
        }
      }
      if (match < projectors_.size()) {
        const bool incomplete = e.displayType >= 5 && !(HasInfo(e) && HasCapability(e));
        if (!countOnly) {
          // A failed FillRecord leaves the record as it was and counts nothing.
          if (!FillRecord(*projectors_[match], e)) continue;
          // Later records with the same projector address are set to not found, so one projector
          // is not listed twice as found.
          for (std::size_t j = match + 1; j < projectors_.size(); ++j) {
            if (projectors_[j]->address == e.projectorAddress) projectors_[j]->status = kStatusNotFound;
          }
        }
        // A type 9 answer with client information only counts 1 in kind 1 and 0 in kind 2.
        if (!(kind == 2 && incomplete)) ++updates;
        continue;
      }
      // An unmatched answer becomes a new record only with addNew on, skipUnknown off and no
      // counting.
      if (skipUnknown || !addNew || countOnly) continue;
      auto record = std::unique_ptr<CProjectorProp>(new CProjectorProp);
      record->engineState = kEngineStatePlaying;
      if (!FillRecord(*record, e)) continue;  // no PC address: dropped
      projectors_.push_back(std::move(record));
    }
    if (!countOnly) {
      // Only records whose address is 0 are removed; records holding kNoAddress stay.
      std::erase_if(projectors_, [](const auto& p) { return p->address == 0; });
    }
  } catch (const std::bad_alloc&) {
    SetError(31);
    return -1;
  }
  // Notify runs after the list lock is released.
  if (!countOnly && notify) Notify();
  return updates;
}

}  // namespace airhop
