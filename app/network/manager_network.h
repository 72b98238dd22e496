// CManagerNetwork: the projector manager's wireless and address operations. It takes the wireless
// adapter from the system's own wireless configuration, scans and recognises projector networks by
// their rapid-start SSIDs, switches the adapter to one and checks that it stays there, gives the
// adapter an address on that network through the privileged service, and gives everything back at
// the end - or, after a run that was killed, at the next start (RecoverNetwork).
//
// The manager owns one and reaches it through its own operations of the same names; what the
// operations need of the manager (the selected adapter, the projector list, the search address, the
// cancel flag, the error field) comes through ManagerNetworkHost. Results are the manager's: 1
// success, 0 failure with the error number given to the host.
//
// Threads: the worker thread calls every operation; the dialog's radio-state calls come from the GUI
// thread. Every call into a wireless library holds the wireless lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/network/apipa_org_setting.h"
#include "app/network/network_records.h"
#include "app/network/network_wait.h"
#include "app/network/scanned_network.h"
#include "app/network/wireless_lan.h"
#include "app/system/adapter_list.h"
#include "app/system/nic_info.h"

namespace airhop {

// A projector network the scan recognised by its rapid-start SSID.
struct RapidStartSighting {
  const ScannedNetwork* network = nullptr;  // its SSID text, signal, infrastructure and security flags
  std::string name;                         // the projector's name
  std::uint32_t address = 0, mask = 0;      // the projector's address and network (network order)
  std::uint8_t uniqueInfo[6] = {};
  bool standby = false;
};

class ManagerNetworkHost {
 public:
  virtual ~ManagerNetworkHost() = default;
  // The selected adapter's record; false when none is selected.
  virtual bool GetSelectedAdapter(NIC_INFO* out) = 0;
  virtual bool IsFastStartMode() = 0;
  virtual bool IsCancelled() = 0;
  virtual void ClearCancel() = 0;
  virtual void SetError(int number) = 0;
  virtual int CheckNICState() = 0;  // 0 the adapter has an address
  virtual int SetServerIP(std::uint32_t address, std::uint32_t mask, std::uint32_t gateway) = 0;
  // The address this run added (or none), which the manager's address checks take.
  virtual void SetAddedAddress(bool added, std::uint32_t address, std::uint32_t mask, std::uint32_t gateway) = 0;
  // Updates or adds the projector record of a rapid-start network; true when a record was added.
  virtual bool AddRapidStartPJtoPJList(const RapidStartSighting& sighting) = 0;
  // The projector list changed (the manager posts its list message).
  virtual void NotifyListChanged() = 0;
};

// Every wait and count of the operations, with its default, so tests can name them.
struct NetworkTimings {
  std::uint32_t scanIntervalMs = 6001;  // a scan within this time of the last one is skipped
  std::uint32_t scanPassMs = 500;       // between enumeration passes, and the sleep-first
  std::uint32_t essidChecks = 14;       // checks of one switch attempt
  std::uint32_t resetAdapterMs = 1000;  // between disabling and enabling the adapter
  std::uint32_t addressChecks = 25;     // is the added address there yet
  std::uint32_t addressCheckMs = 200;
  std::uint32_t fixedAddressStepMs = 1000;  // AutoIPWait's step
};

// The tunables of the product key that steer the switch and the address set-up, brought into
// named ranges: desktop users may write the key.
struct NetworkTunables {
  static constexpr std::uint32_t kMinESSIDCheckWaitMs = 50;
  static constexpr std::uint32_t kMaxESSIDCheckWaitMs = 5000;
  static constexpr std::uint32_t kMaxRetryCount = 10;
  static constexpr std::uint32_t kMaxAutoIPWaitS = 30;

  std::uint32_t nESSIDCeeckWait = 300;  // ms
  std::uint32_t nRetryCount = 1;
  std::uint32_t SetDummySSID = 0;
  std::uint32_t AutoIPWait = 0;  // seconds

  NetworkTunables Clamped() const;
};

// The worker's two scans.
enum : int { kScanEnumCaseAhFirst = 7, kScanEnumCaseAhNormal = 8 };
// ScanEnumSSID's flags and options.
enum : int { kScanPreScan = 2, kScanEnumerate = 4 };
enum : int { kScanOptionParse = 1, kScanOptionSleepFirst = 2 };

// The services the take-over starts and stops.
inline constexpr char kServiceWZC[] = "wzcsvc";
inline constexpr char kServiceWLAN[] = "wlansvc";
inline constexpr char kServiceNdisprot[] = "AHNdisprot";

class CManagerNetwork {
 public:
  static constexpr int kProfileBytes = 0x8000;
  static constexpr unsigned kBssidBuffers = 128;  // NDIS list buffers, grown by as many
  static constexpr unsigned kBssidMaxBuffers = 512;
  static constexpr unsigned kBssidBufferBytes = 1500;

  struct Options {
    bool vista = true;  // Windows Vista or later: the WLAN-API library, else the NDIS library
    // The libraries; the real bindings from `libraryFolder` (the program's own when empty) when null.
    IWirelessLanVista* vistaLibrary = nullptr;
    IWirelessLanXP* xpLibrary = nullptr;
    std::filesystem::path libraryFolder;
    CAdapterList::Source adapters;  // rtnetlink when empty
    NdisBackend* ndis = nullptr;
    NetworkWait* wait = nullptr;  // required
    RandomSource random;          // the process's generator when empty
    NetworkTimings timings;
    NetworkTunables tunables;
  };

  CManagerNetwork(ManagerNetworkHost& host, Options options);
  ~CManagerNetwork();
  CManagerNetwork(const CManagerNetwork&) = delete;
  CManagerNetwork& operator=(const CManagerNetwork&) = delete;

  // ---- the adapter and the services (network_services.cpp) ----
  bool IsSelectedAdapterWireless();
  bool IsSelectedAdapterReady();
  int StopWZC(int record);
  int StartWZC();
  int StartWLANSVC();
  int StopWLANSVC();
  int StartNdisprot();
  int StopNdisprot();
  int ResetAdapter();

  // ---- scanning (network_scan.cpp) ----
  int ScanEnumSSID(int flags, int passes, int enumPeriod, int parsePeriod, int options);
  int ScanEnumCase(int scanCase);
  int ScanSSID();   // older library
  int ScanSSIDv();  // newer library
  int EnumSSID();
  int EnumSSIDv();
  // Hands the scanned networks to the rapid-start parser; the number of projector records added.
  int ParseSSID();
  std::vector<ScannedNetwork> CopyScannedNetworks() const;

  // ---- switching (network_switch.cpp) ----
  int SaveWirelessProfile();
  int RestoreWirelessProfile();
  int DisconnectWirelessLAN();
  int SetESSID(const char* ssid, int checkAddress);
  int CheckESSID();
  int GetWlanPower(int* hardwareOn, int* softwareOn);
  int SetWlanPowerOn();

  // ---- addresses (address_setup.cpp) ----
  int AddIPAddr(int operation, std::uint32_t address, std::uint32_t mask, std::uint32_t gateway);
  int SetFixedIP(int operation, int add);
  // A random host address of the subnet not in `used`; 1 with *out, else 0 (also without `used`).
  int FindFreeIP(std::uint32_t address, std::uint32_t mask, const std::vector<std::uint32_t>* used, std::uint32_t* out);

  // ---- the next start (network_recovery.cpp) ----
  // Undoes what a previous run left recorded: the address and the wireless switch (in the order the
  // restore at the end of a run uses), then the services. A record goes once its undo succeeded. 1
  // when nothing is left to undo.
  int RecoverNetwork();

  const NetworkTunables& tunables() const { return m_tunables; }

 private:
  struct Selected {
    NIC_INFO nic;
    std::string name;
  };
  bool GetSelected(Selected* out);
  int Fail(int error);
  IWirelessLanVista& Vista();
  IWirelessLanXP& Xp();
  CAdapterList FreshAdapters() const;
  // The adapter record with that name in a fresh list; false when absent.
  bool FindAdapterByName(const std::string& name, AdapterRecord* out) const;
  bool AdapterHasAddress(const std::string& name, std::uint32_t address) const;
  void LogAdapterAddresses(const std::string& name) const;
  // Makes sure the wireless record exists before the adapter is first switched.
  void RecordSwitch(const std::string& adapter);
  // Undoes the address change of `record` on `adapter`; 1 when nothing of it is left.
  int UndoAddress(const AddressRecord& record, const AdapterRecord& adapter);
  // Gives `adapter` its wireless settings back; 1 when done.
  int UndoSwitch(const WirelessRecord& record);
  int SetESSIDAttempts(const char* ssid, int checkAddress, const Selected& adapter);
  int CheckSwitched(const char* ssid, int checkAddress, int* connState, bool* gone);

  ManagerNetworkHost& m_host;
  Options m_options;
  NetworkTunables m_tunables;
  NetworkWait& m_wait;
  RandomSource m_random;
  std::unique_ptr<IWirelessLanVista> m_ownVista;
  std::unique_ptr<IWirelessLanXP> m_ownXp;

  std::recursive_mutex m_wirelessLock;
  mutable std::mutex m_listLock;  // the scanned list, for copies on other threads
  ScannedNetworkList m_scanned;
  bool m_bScanned = false;
  std::uint64_t m_lastScanMs = 0;

  // The settings saved before the switch.
  bool m_bSaved = false;
  bool m_bSwitchRecorded = false;
  std::vector<char16_t> m_profile;  // the newer library's profile; never logged or stored
  std::string m_savedSsid;
  int m_savedAuth = 0, m_savedInfra = 1, m_savedWep = 0;
  // The network CheckESSID expects: its SSID and the ad hoc flag (-1: none).
  std::string m_expectedSsid;
  int m_expectedAdhoc = -1;

  // The added address.
  CAPIPAOrgSetting m_apipa;
  bool m_bAdded = false;
  std::uint32_t m_addedAddress = 0, m_addedMask = 0, m_addedGateway = 0;
};

}  // namespace airhop
