// IWlanApi served by NetworkManager on the system bus: the adapters are its Wi-Fi devices, networks
// and BSSs its access points, and a connection the suite makes is a connection NetworkManager keeps
// in memory only, marked as the suite's in its user data together with the connection that was
// active before. Disconnecting takes the adapter off, deletes every connection of the suite's on it
// and activates the one that was active before, so a later run finds the records in NetworkManager
// itself when a run was killed before its restore.
#pragma once

#include <map>
#include <memory>

#include "platform/nm/nm_client.h"
#include "wlan/rvwlv/wlan_api.h"

namespace airhop::wlan {

// User-data keys of the suite's connections.
inline constexpr char kNmOwnerKey[] = "org.airhop.wlan.adapter";
inline constexpr char kNmPreviousKey[] = "org.airhop.wlan.previous";

class NmWlanApi : public IWlanApi {
 public:
  // How long Scan waits for NetworkManager's scan to finish.
  explicit NmWlanApi(int scanTimeoutMs = 15000) : scanTimeoutMs_(scanTimeoutMs) {}

  DWORD OpenHandle(DWORD clientVersion, DWORD* negotiatedVersion, WlanHandle* handle) override;
  DWORD CloseHandle(WlanHandle handle) override;
  DWORD Scan(WlanHandle handle, const InterfaceId& iface) override;
  DWORD GetAvailableNetworkList(WlanHandle handle, const InterfaceId& iface, DWORD flags,
                                std::vector<WLAN_AVAILABLE_NETWORK>* networks) override;
  DWORD GetNetworkBssList(WlanHandle handle, const InterfaceId& iface, const DOT11_SSID* ssid, DWORD bssType,
                          BOOL securityEnabled, std::vector<WLAN_BSS_ENTRY>* entries) override;
  DWORD QueryInterface(WlanHandle handle, const InterfaceId& iface, DWORD opcode,
                       std::vector<std::uint8_t>* data) override;
  DWORD SetInterface(WlanHandle handle, const InterfaceId& iface, DWORD opcode, const void* data, DWORD size) override;
  DWORD Connect(WlanHandle handle, const InterfaceId& iface, const WlanConnectionParameters& parameters) override;
  DWORD Disconnect(WlanHandle handle, const InterfaceId& iface) override;
  DWORD GetProfile(WlanHandle handle, const InterfaceId& iface, std::u16string_view name, std::u16string* xml) override;
  DWORD SetProfile(WlanHandle handle, const InterfaceId& iface, DWORD flags, std::u16string_view xml, BOOL overwrite,
                   DWORD* reasonCode) override;

 private:
  platform::nm::Client* Client(WlanHandle handle);

  int scanTimeoutMs_;
  WlanHandle next_ = 1;
  std::map<WlanHandle, std::unique_ptr<platform::nm::Client>> clients_;
};

}  // namespace airhop::wlan
