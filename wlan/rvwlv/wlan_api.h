// IWlanApi: the native WLAN API as the WLAN-API library calls it (open and close a client handle,
// scan, list networks and BSSs, query and set interface values, connect, disconnect, read and store
// profiles), with the WLAN API's records and error numbers. The library's core talks only to this
// seam; NetworkManager (nm_wlan_api.h) serves it on a real PC, the simulation (sim_wlan_api.h) in
// tests and the demo, chosen per handle (chosen_wlan_api.h).
// Memory the API returns is owned by the caller's containers, so nothing is left to free.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wlan/abi/wlanapi_abi.h"

namespace airhop::wlan {

using WlanHandle = std::uint32_t;
// The adapter as the API names it: the interface's GUID in text form. Here it is the interface name.
using InterfaceId = std::string;

struct WlanConnectionParameters {
  DWORD connectionMode = kWlanConnectionModeProfile;
  std::u16string profile;  // a profile name, or the XML of a temporary profile
  std::optional<DOT11_SSID> ssid;
  DWORD bssType = kDot11BssTypeAny;
  DWORD flags = 0;
};

class IWlanApi {
 public:
  virtual ~IWlanApi() = default;
  virtual DWORD OpenHandle(DWORD clientVersion, DWORD* negotiatedVersion, WlanHandle* handle) = 0;
  virtual DWORD CloseHandle(WlanHandle handle) = 0;
  virtual DWORD Scan(WlanHandle handle, const InterfaceId& iface) = 0;
  virtual DWORD GetAvailableNetworkList(WlanHandle handle, const InterfaceId& iface, DWORD flags,
                                        std::vector<WLAN_AVAILABLE_NETWORK>* networks) = 0;
  virtual DWORD GetNetworkBssList(WlanHandle handle, const InterfaceId& iface, const DOT11_SSID* ssid, DWORD bssType,
                                  BOOL securityEnabled, std::vector<WLAN_BSS_ENTRY>* entries) = 0;
  virtual DWORD QueryInterface(WlanHandle handle, const InterfaceId& iface, DWORD opcode,
                               std::vector<std::uint8_t>* data) = 0;
  virtual DWORD SetInterface(WlanHandle handle, const InterfaceId& iface, DWORD opcode, const void* data,
                             DWORD size) = 0;
  virtual DWORD Connect(WlanHandle handle, const InterfaceId& iface, const WlanConnectionParameters& parameters) = 0;
  virtual DWORD Disconnect(WlanHandle handle, const InterfaceId& iface) = 0;
  virtual DWORD GetProfile(WlanHandle handle, const InterfaceId& iface, std::u16string_view name,
                           std::u16string* xml) = 0;
  // flags 0: the profile is for all users.
  virtual DWORD SetProfile(WlanHandle handle, const InterfaceId& iface, DWORD flags, std::u16string_view xml,
                           BOOL overwrite, DWORD* reasonCode) = 0;
};

}  // namespace airhop::wlan
