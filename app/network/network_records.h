// The undo records of the manager's network changes, in the product key, so that a run that was
// killed is undone at the next start.
//
// The address record: "szBackupFixedIPNIC" (the adapter whose address was changed; present exactly
// while a change is to be undone) and beside it what was done: "nBackupIPAction" (1 an address was
// added, 2 the adapter got a fixed address), "nBackupIPAddress" (network order), "nBackupIPPrefix"
// and "nBackupIPToken" (the service's token of an added address).
//
// The wireless record, written before the adapter is first switched: "szBackupWlanNIC" (the
// adapter; present exactly while the switch is to be undone), "nBackupWlanLibrary" (1 the WLAN-API
// library, 2 the NDIS library) and, for the NDIS library, the settings it had before:
// "binBackupESSID", "nBackupAuthMode", "nBackupInfraMode", "nBackupWEPStatus". No key and no profile
// is ever stored: the WLAN-API library's undo needs neither.
//
// The marker value is written last and deleted first, so a record cut short by a crash is either
// whole or absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace airhop {

struct AddressRecord {
  enum Action : std::uint32_t { kUnknown = 0, kAdded = 1, kFixed = 2 };
  std::string adapter;
  Action action = kUnknown;
  std::uint32_t address = 0;  // network order
  std::uint32_t prefix = 0;
  std::uint32_t token = 0;
};

struct WirelessRecord {
  enum Library : std::uint32_t { kWlanApi = 1, kNdis = 2 };
  std::string adapter;
  Library library = kWlanApi;
  // NDIS library only: the settings before the switch.
  bool haveSettings = false;
  std::string ssid;  // up to 32 bytes
  int authentication = 0;
  int infrastructure = 1;
  int wepStatus = 0;
};

// Registry results of the readers.
enum class RecordRead { kNone, kFound, kUnreadable };

class NetworkRecords {
 public:
  static RecordRead ReadAddress(AddressRecord* out);
  static bool WriteAddress(const AddressRecord& record);
  static bool DeleteAddress();

  static RecordRead ReadWireless(WirelessRecord* out);
  static bool WriteWireless(const WirelessRecord& record);
  static bool DeleteWireless();
};

}  // namespace airhop
