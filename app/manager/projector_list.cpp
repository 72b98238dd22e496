// The projector list: records the user typed, the fixed SSIDs of the key, the worker's choices, and
// the status reset by adapter.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "app/manager/manager_log.h"
#include "app/manager/projector_manager.h"

namespace airhop {

namespace {

// The address text as the user typed it: up to the first line break, trimmed, without the leading
// zeros of each dotted part (so "010" is ten, not eight).
std::string NormalizeAddressText(const char* text) {
  // Null text is treated as empty.
  std::string s = text != nullptr ? text : "";
  s = s.substr(0, s.find_first_of("\r\n"));
  const auto first = s.find_first_not_of(" \t");
  const auto last = s.find_last_not_of(" \t");
  // Text that is empty or only blanks becomes an empty string.
  s = first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    std::string part = s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    const std::size_t nonzero = part.find_first_not_of('0');
    part = nonzero == std::string::npos ? (part.empty() ? part : "0") : part.substr(nonzero);
    out += part;
    if (dot == std::string::npos) break;
    out += '.';
    start = dot + 1;
  }
  return out;
}

}  // namespace

// Both lists are emptied under the lock, and the search client's own list is cleared after the
// lock is released.
void CProjectorManager::ClearProjectorList() {
  {
    std::lock_guard lock(list_lock_);
    targets_.clear();
    projectors_.clear();
  }
  if (search_) search_->ClearClientList();
}

int CProjectorManager::AddSearchProjector(const char* name, const char* addressText) {
  auto record = std::unique_ptr<CProjectorProp>(new (std::nothrow) CProjectorProp);
  if (!record) {
    SetError(31);
    return 0;
  }
  record->name = name != nullptr ? name : "";
  // The normalized text goes to inet_addr, which returns INADDR_NONE for text it cannot parse. The
  // record is still added in that case.
  record->address = ::inet_addr(NormalizeAddressText(addressText).c_str());
  record->status = kStatusAddedByAddress;
  record->displayType = 0;
  record->engineState = kEngineStatePlaying;
  std::lock_guard lock(list_lock_);
  projectors_.push_back(std::move(record));
  return 1;
}

int CProjectorManager::AppendProjector(const CProjectorProp& record) {
  auto copy = std::unique_ptr<CProjectorProp>(new (std::nothrow) CProjectorProp(record));
  if (!copy) {
    SetError(31);
    return 0;
  }
  std::lock_guard lock(list_lock_);
  projectors_.push_back(std::move(copy));
  return 1;
}

// At most 32 characters of the SSID are kept. A null or empty SSID sets error 30 and adds nothing.
int CProjectorManager::AddFixedESSID(const char* ssid) {
  if (ssid == nullptr || ssid[0] == '\0') {
    SetError(30);
    return 0;
  }
  fixed_ssids_.emplace_back(ssid, strnlen(ssid, 32));
  return 1;
}

int CProjectorManager::GetProjectorCount() const {
  std::lock_guard lock(list_lock_);
  return static_cast<int>(projectors_.size());
}

// The pointer refers to a record owned by the list and is returned after the lock is released.
// ClearProjectorList destroys that record.
const CProjectorProp* CProjectorManager::GetProjector(int index) {
  std::lock_guard lock(list_lock_);
  if (index < 0 || static_cast<std::size_t>(index) >= projectors_.size()) {
    SetError(20);
    return nullptr;
  }
  return projectors_[static_cast<std::size_t>(index)].get();
}

// Copies are taken under the lock, so another thread can read the list while the worker changes
// it.
std::vector<CProjectorProp> CProjectorManager::CopyProjectors() const {
  std::lock_guard lock(list_lock_);
  std::vector<CProjectorProp> copies;
  copies.reserve(projectors_.size());
  for (const auto& p : projectors_) copies.push_back(*p);
  return copies;
}

namespace {

// The lock is taken first, then the index is checked, and then the change is applied. An
// out-of-range index returns 0 without touching anything, and each caller sets error 20 itself.
template <typename Change>
int ChangeRecord(std::mutex& lock, std::vector<std::unique_ptr<CProjectorProp>>& list, int index, Change change) {
  std::lock_guard guard(lock);
  if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return 0;
  change(*list[static_cast<std::size_t>(index)]);
  return 1;
}

}  // namespace

int CProjectorManager::SelectProjector(int index) {
  if (ChangeRecord(list_lock_, projectors_, index, [](CProjectorProp& p) { p.selected = 1; })) return 1;
  SetError(20);
  return 0;
}

int CProjectorManager::SetKeyword(int index, const char* text) {
  const int ok = ChangeRecord(list_lock_, projectors_, index, [&](CProjectorProp& p) {
    std::memset(p.keyword, 0, sizeof(p.keyword));
    // The keyword is zeroed and then copied with at most kKeywordMax bytes. A null text leaves the
    // keyword empty.
    if (text != nullptr) std::memcpy(p.keyword, text, strnlen(text, CProjectorProp::kKeywordMax));
  });
  if (!ok) SetError(20);
  return ok;
}

int CProjectorManager::SetProjectorState(int index, std::uint32_t flags) {
  if (ChangeRecord(list_lock_, projectors_, index, [&](CProjectorProp& p) { p.engineState = flags; })) return 1;
  SetError(20);
  return 0;
}

int CProjectorManager::SetDisplayNumber(int index, int display) {
  if (ChangeRecord(list_lock_, projectors_, index, [&](CProjectorProp& p) { p.displayNumber = display; })) return 1;
  SetError(20);
  return 0;
}

void CProjectorManager::SetInterruptionForbidden(int value) {
  std::lock_guard lock(list_lock_);
  for (auto& p : projectors_) p->interruptionForbidden = value;
}

// A record added by address always ends up not found. Any other record keeps its status only when
// keep is non-zero and its PC address is valid and present on the selected adapter, or on any
// adapter when none is selected. Notify runs after the lock is released, and only when some status
// changed. The result is always 1.
int CProjectorManager::ResetStatusByAdapter(int keep) {
  CAdapterList adapters = FreshAdapters();
  const std::uint8_t* mac = selected_adapter_ >= 0 ? AdapterMac() : nullptr;
  bool changed = false;
  {
    std::lock_guard lock(list_lock_);
    for (auto& p : projectors_) {
      std::uint32_t status = p->status == kStatusAddedByAddress ? kStatusNotFound : p->status;
      AddressPair pair;
      const bool reachable =
          IsValidAddress(p->pcAddress) && adapters.FindAddress(&pair, mac, p->pcAddress) == CAdapterList::kFound;
      if (!reachable || keep == 0) status = kStatusNotFound;
      changed = changed || status != p->status;
      p->status = status;
    }
  }
  if (changed) Notify();
  return 1;
}

}  // namespace airhop
