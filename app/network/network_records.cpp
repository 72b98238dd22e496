/*
 * Reads, writes and deletes the two undo records as named values under the product key in the
 * local-machine registry root. Each reader first checks the record's adapter marker value. If it
 * is absent the result is kNone; if it is present but unreadable or empty the result is
 * kUnreadable; otherwise the remaining values are read, each with a fallback. Writers put the
 * marker last and deleters remove it first, and each deleter reports only whether the marker
 * itself went.
 */
#include "app/network/network_records.h"

#include <vector>

#include "app/settings/product_keys.h"
#include "platform/registry/registry_key.h"

namespace airhop {
namespace {

constexpr char kIPAction[] = "nBackupIPAction";
constexpr char kIPAddress[] = "nBackupIPAddress";
constexpr char kIPPrefix[] = "nBackupIPPrefix";
constexpr char kIPToken[] = "nBackupIPToken";
constexpr char kWlanNIC[] = "szBackupWlanNIC";
constexpr char kWlanLibrary[] = "nBackupWlanLibrary";
constexpr char kESSID[] = "binBackupESSID";
constexpr char kAuthMode[] = "nBackupAuthMode";
constexpr char kInfraMode[] = "nBackupInfraMode";
constexpr char kWEPStatus[] = "nBackupWEPStatus";

// Each call opens a new key object on the local-machine root; nothing is kept between calls.
CRegistryKey ProductKey() { return CRegistryKey(platform::RegRoot::kLocalMachine, kProductKeyPath); }

// A value that is missing or cannot be read gives `fallback`, and the no-create read leaves the
// key unchanged when the value is absent.
std::uint32_t DwordOr(const CRegistryKey& key, const char* name, std::uint32_t fallback) {
  std::uint32_t value = 0;
  return key.ReadDwordNoCreate(name, &value) ? value : fallback;
}

}  // namespace

RecordRead NetworkRecords::ReadAddress(AddressRecord* out) {
  const CRegistryKey key = ProductKey();
  if (!key.ValueExists(regvalue::kBackupFixedIPNIC)) return RecordRead::kNone;
  AddressRecord record;
  if (!key.ReadString(regvalue::kBackupFixedIPNIC, &record.adapter) || record.adapter.empty()) {
    return RecordRead::kUnreadable;
  }
  const std::uint32_t action = DwordOr(key, kIPAction, 0);
  // An unexpected action does not fail the read: a stored 7, for example, reads as kUnknown and
  // the record is still kFound.
  record.action = action == AddressRecord::kAdded || action == AddressRecord::kFixed
                      ? static_cast<AddressRecord::Action>(action)
                      : AddressRecord::kUnknown;
  record.address = DwordOr(key, kIPAddress, 0);
  record.prefix = DwordOr(key, kIPPrefix, 0);
  record.token = DwordOr(key, kIPToken, 0);
  // `out` may be null, in which case only the result is reported.
  if (out != nullptr) *out = record;
  return RecordRead::kFound;
}

bool NetworkRecords::WriteAddress(const AddressRecord& record) {
  const CRegistryKey key = ProductKey();
  // The && chain stops at the first failed write, so the marker string is written only after all
  // four numbers were written.
  return key.WriteDword(kIPAction, record.action) && key.WriteDword(kIPAddress, record.address) &&
         key.WriteDword(kIPPrefix, record.prefix) && key.WriteDword(kIPToken, record.token) &&
         key.WriteString(regvalue::kBackupFixedIPNIC, record.adapter);
}

bool NetworkRecords::DeleteAddress() {
  const CRegistryKey key = ProductKey();
  // The result reflects the marker alone; the four detail values are deleted whatever happens and
  // their results are ignored.
  const bool gone = key.DeleteValue(regvalue::kBackupFixedIPNIC) != 0;
  for (const char* name : {kIPAction, kIPAddress, kIPPrefix, kIPToken}) key.DeleteValue(name);
  return gone;
}

RecordRead NetworkRecords::ReadWireless(WirelessRecord* out) {
  const CRegistryKey key = ProductKey();
  if (!key.ValueExists(kWlanNIC)) return RecordRead::kNone;
  WirelessRecord record;
  if (!key.ReadString(kWlanNIC, &record.adapter) || record.adapter.empty()) return RecordRead::kUnreadable;
  const std::uint32_t library = DwordOr(key, kWlanLibrary, 0);
  // Unlike the address action, a library number other than 1 or 2 makes the whole record
  // unreadable.
  if (library != WirelessRecord::kWlanApi && library != WirelessRecord::kNdis) return RecordRead::kUnreadable;
  record.library = static_cast<WirelessRecord::Library>(library);
  std::vector<std::uint8_t> ssid;
  // Settings are taken only for NDIS records whose SSID value exists, reads and fits 32 bytes;
  // otherwise the record is still kFound, with haveSettings false.
  if (record.library == WirelessRecord::kNdis && key.ValueExists(kESSID) && key.ReadBinary(kESSID, &ssid) &&
      ssid.size() <= 32) {
    record.haveSettings = true;
    record.ssid.assign(ssid.begin(), ssid.end());
    record.authentication = static_cast<int>(DwordOr(key, kAuthMode, 0));
    record.infrastructure = static_cast<int>(DwordOr(key, kInfraMode, 1));
    record.wepStatus = static_cast<int>(DwordOr(key, kWEPStatus, 0));
  }
  if (out != nullptr) *out = record;
  return RecordRead::kFound;
}

bool NetworkRecords::WriteWireless(const WirelessRecord& record) {
  const CRegistryKey key = ProductKey();
  bool ok = key.WriteDword(kWlanLibrary, record.library);
  if (record.library == WirelessRecord::kNdis && record.haveSettings) {
    ok = ok && key.WriteBinary(kESSID, record.ssid.data(), record.ssid.size()) &&
         key.WriteDword(kAuthMode, static_cast<std::uint32_t>(record.authentication)) &&
         key.WriteDword(kInfraMode, static_cast<std::uint32_t>(record.infrastructure)) &&
         key.WriteDword(kWEPStatus, static_cast<std::uint32_t>(record.wepStatus));
  } else {
    // Settings left by an earlier NDIS record are deleted, so a later read of this record cannot
    // pick them up.
    for (const char* name : {kESSID, kAuthMode, kInfraMode, kWEPStatus}) key.DeleteValue(name);
  }
  return ok && key.WriteString(kWlanNIC, record.adapter);
}

bool NetworkRecords::DeleteWireless() {
  const CRegistryKey key = ProductKey();
  // As with the address record, only the marker's deletion counts; the other values are removed
  // regardless.
  const bool gone = key.DeleteValue(kWlanNIC) != 0;
  for (const char* name : {kWlanLibrary, kESSID, kAuthMode, kInfraMode, kWEPStatus}) key.DeleteValue(name);
  return gone;
}

}  // namespace airhop
