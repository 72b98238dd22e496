// A connection to NetworkManager on the system bus ($DBUS_SYSTEM_BUS_ADDRESS when set): its Wi-Fi
// devices and their access points, scans, connections and their activation. Every call is a
// synchronous D-Bus call; one client is used by one thread at a time.
//
// Errors are returned as a kind (below) with the D-Bus error name kept in last_error(), so callers
// can map them to their own numbers. Secrets are never kept in error texts.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/nm/nm_settings.h"

struct sd_bus;

namespace airhop::platform::nm {

inline constexpr char kBusName[] = "org.freedesktop.NetworkManager";

enum class Error {
  kNone = 0,
  kNoService,      // no system bus, or NetworkManager's name has no owner
  kDenied,         // NetworkManager refused the caller
  kNotFound,       // no such device, connection or object
  kInvalid,        // NetworkManager refused the arguments
  kTimedOut,       // what was waited for did not happen in time
  kFailed,         // anything else
};

// Device states as NetworkManager numbers them.
enum class DeviceState : std::uint32_t {
  kUnknown = 0, kUnmanaged = 10, kUnavailable = 20, kDisconnected = 30, kPrepare = 40, kConfig = 50,
  kNeedAuth = 60, kIpConfig = 70, kIpCheck = 80, kSecondaries = 90, kActivated = 100,
  kDeactivating = 110, kFailed = 120,
};

// Access point modes and flags as NetworkManager numbers them.
inline constexpr std::uint32_t kModeAdhoc = 1;
inline constexpr std::uint32_t kModeInfrastructure = 2;
inline constexpr std::uint32_t kApFlagPrivacy = 0x1;
inline constexpr std::uint32_t kApSecKeyMgmtPsk = 0x100;
inline constexpr std::uint32_t kApSecKeyMgmt8021x = 0x200;
inline constexpr std::uint32_t kApSecPairCcmp = 0x8;

inline constexpr std::uint32_t kActiveActivated = 2;

struct WifiDevice {
  std::string path;
  std::string iface;
  DeviceState state = DeviceState::kUnknown;
  std::string activeConnection;  // "/" when none
  bool autoconnect = false;
};

struct AccessPoint {
  std::string path;
  std::string ssid;  // raw bytes
  std::array<std::uint8_t, 6> bssid{};
  std::uint32_t mode = 0;
  std::uint32_t flags = 0, wpaFlags = 0, rsnFlags = 0;
  std::uint32_t frequencyMhz = 0;
  std::uint8_t strength = 0;  // percent
};

struct ActiveConnection {
  std::string path;
  std::string connection;      // the settings object
  std::string specificObject;  // the access point, or "/"
  std::string uuid;
  std::uint32_t state = 0;
};

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Whether NetworkManager's name has an owner on the system bus (a short-lived connection).
  static bool ServiceOnBus();

  Error Open();
  bool NameOwned();
  const std::string& last_error() const { return lastError_; }

  Error WifiDevices(std::vector<WifiDevice>* out);
  Error FindWifiDevice(const std::string& iface, WifiDevice* out);
  Error AccessPoints(const std::string& device, std::vector<AccessPoint>* out);
  Error AccessPointAt(const std::string& path, AccessPoint* out);
  // Asks for a scan and waits until the device's LastScan moves on, at most `timeoutMs`.
  Error RequestScan(const std::string& device, int timeoutMs);
  Error GetActiveConnection(const std::string& path, ActiveConnection* out);

  Error Connections(std::vector<std::string>* out);
  Error GetSettings(const std::string& connection, Settings* out);
  Error GetSecrets(const std::string& connection, const std::string& setting, Settings* out);
  // Adds a connection that NetworkManager keeps in memory only, never in its store on disk, and
  // that it does not activate by itself.
  Error AddInMemory(const Settings& settings, std::string* connection);
  Error UpdateInMemory(const std::string& connection, const Settings& settings);
  Error Delete(const std::string& connection);
  Error Activate(const std::string& connection, const std::string& device, std::string* active);
  Error DisconnectDevice(const std::string& device);

  Error SetDeviceAutoconnect(const std::string& device, bool on);
  Error WirelessEnabled(bool* software, bool* hardware);
  Error SetWirelessEnabled(bool on);

 private:
  Error Fail(int r, const void* busError);

  sd_bus* bus_ = nullptr;
  std::string lastError_;
};

}  // namespace airhop::platform::nm
