// Fakes for the tests of the manager's wireless and address operations: a clock the test moves, the
// manager's side, a table of adapters with their NDIS answers, and the two wireless libraries over
// one simulated adapter. Every fake records what it was asked.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/network/manager_network.h"
#include "app/system/ndis_query.h"
#include "wlan/abi/ndis_abi.h"

namespace airhop::testing {

// Time moves only when the code sleeps; a sleep may cancel (from `onSleep`).
class FakeClock : public NetworkWait {
 public:
  std::uint64_t NowMs() override { return now; }
  bool Sleep(std::uint32_t ms) override;

  std::uint64_t now = 100000;
  std::vector<std::uint32_t> sleeps;
  bool cancelled = false;
  std::function<void(std::uint32_t ms)> onSleep;
};

// The PC's adapters as rtnetlink would list them, and what their drivers answer.
class FakeAdapters : public NdisBackend {
 public:
  struct Nic {
    platform::NetAdapter adapter;
    bool wireless = true;
    bool mediaConnected = false;
  };
  // Adds a wireless adapter "wlanN" with MAC 02:00:00:00:00:N and the given addresses.
  Nic& Add(int n, std::vector<platform::NetAddress> addresses = {}, bool wireless = true);
  Nic* Find(const std::string& name);
  CAdapterList::Source Source();
  NIC_INFO Info(const std::string& name);

  std::uint32_t Open(const std::string& adapter) override;
  std::uint32_t Query(const std::string& adapter, std::uint32_t oid, void* buffer, std::uint32_t* size) override;
  bool IsDhcpEnabled(const platform::NetAdapter& adapter) override;

  std::vector<Nic> nics;
};

class FakeHost : public ManagerNetworkHost {
 public:
  bool GetSelectedAdapter(NIC_INFO* out) override;
  bool IsFastStartMode() override { return fastStart; }
  bool IsCancelled() override { return clock != nullptr && clock->cancelled; }
  void ClearCancel() override {
    if (clock != nullptr) clock->cancelled = false;
  }
  void SetError(int number) override { errors.push_back(number); }
  int CheckNICState() override { return nicState; }
  int SetServerIP(std::uint32_t address, std::uint32_t, std::uint32_t) override {
    serverAddresses.push_back(address);
    return 1;
  }
  void SetAddedAddress(bool added, std::uint32_t address, std::uint32_t, std::uint32_t) override {
    addedAddress = added ? address : 0;
  }
  bool AddRapidStartPJtoPJList(const RapidStartSighting& sighting) override;
  void NotifyListChanged() override { ++notifications; }

  FakeAdapters* adapters = nullptr;
  FakeClock* clock = nullptr;
  std::string selected;  // empty: none
  bool fastStart = true;
  int nicState = 0;
  std::vector<int> errors;
  std::vector<std::uint32_t> serverAddresses;
  std::uint32_t addedAddress = 0;
  struct Sighting {
    std::string ssid, name;
    std::uint32_t address = 0, mask = 0;
    bool standby = false;
  };
  std::vector<Sighting> sightings;
  int notifications = 0;
};

// One network the simulated adapter can see.
struct FakeNetwork {
  std::string ssid;
  bool adhoc = true;
  bool secured = false;
  int signal = -50;  // dBm
  std::uint8_t bssid[6] = {};
};

// How the simulated adapter answers a switch to an ad hoc network.
enum class JoinBehaviour { kJoins, kStaysAssociating, kStaysDisconnected, kJoinsOther };

// KVP_RVWLV.so over the simulated adapter.
class FakeVistaLibrary : public IWirelessLanVista {
 public:
  int LoadDLL() override { return loadable ? 1 : 0; }
  int Scan(const char* adapter) override;
  int GetESSIDInfo(const char* adapter, int index, wlan::WLAN_AVAILABLE_NETWORK* out, int* count) override;
  int SetESSIDInfo(const char* adapter, const wlan::WLAN_AVAILABLE_NETWORK* network) override;
  int Disconnect(const char* adapter) override;
  int GetProfile(const char* adapter, char16_t* xml, int xmlBytes, wlan::BOOL* found) override;
  int GetWlanPower(const char*, wlan::BOOL* hardwareOn, wlan::BOOL* softwareOn) override;
  int SetWlanPowerOn(const char*) override { return 1; }

  bool loadable = true;
  std::vector<FakeNetwork> networks;
  JoinBehaviour behaviour = JoinBehaviour::kJoins;
  std::string connected;  // the SSID of the current connection, empty when none
  bool connectedAdhoc = false;
  int state = 4;          // the interface state
  FakeAdapters::Nic* nic = nullptr;  // its media follows the connection
  std::vector<std::string> calls;    // "Scan", "Connect <ssid>", "Disconnect", ...
  int connects = 0;
  std::function<void(const std::string& call)> observer;  // told of every change the library makes
};

// KVP_AHWL.so over the simulated adapter.
class FakeXpLibrary : public IWirelessLanXP {
 public:
  int Open(const std::uint8_t mac[6]) override;
  void Close() override;
  int GetESSID(char* out, unsigned size) override;
  int SetESSID(const char* ssid) override;
  int GetInfrastructureMode(int* mode) override;
  int SetInfrastructureMode(int mode) override;
  int GetAuthenticationMode(int* mode) override;
  int SetAuthenticationMode(int mode) override;
  int GetWEPStatus(int* status) override;
  int SetWEPStatus(int status) override;
  int GetBSSIDListEx(void** items, int* count, unsigned maxItems, unsigned maxItemBytes) override;

  FakeAdapters* adapters = nullptr;
  bool openable = true;
  int opens = 0;
  std::vector<FakeNetwork> networks;
  bool joins = true;           // setting the SSID in ad hoc mode joins it
  bool failInfrastructureSet = false;
  std::string ssid = "office";  // the adapter's settings
  int infrastructure = 1, authentication = 7, wep = 6;
  std::vector<std::string> calls;  // "SSID <s>", "INFRA <n>", "AUTH <n>", "WEP <n>", ...
  std::function<void(const std::string& call)> observer;  // told of every change the library makes
};

std::uint32_t Ip(const char* dotted);

}  // namespace airhop::testing
