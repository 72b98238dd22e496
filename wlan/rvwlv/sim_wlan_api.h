// IWlanApi served by the WLAN simulation: every client handle is a connection of its own to the
// simulation, and the simulation's records become the WLAN API's.
#pragma once

#include <map>
#include <memory>

#include "platform/wlan/client.h"
#include "wlan/rvwlv/wlan_api.h"

namespace airhop::wlan {

// Adapts IWlanApi to the simulation: each handle in clients_ owns a separate SimClient connection,
// so closing one handle leaves the other handles' connections open.
class SimWlanApi : public IWlanApi {
 public:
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
  // Looks a handle up in clients_ and returns nullptr when it is absent; each public method other
  // than OpenHandle checks the handle before forwarding.
  platform::wlan::SimClient* Client(WlanHandle handle);

  // Owns every open handle's client, keyed by the number the client's ApiOpen returned;
  // CloseHandle erases the entry, which destroys the client.
  std::map<WlanHandle, std::unique_ptr<platform::wlan::SimClient>> clients_;
};

}  // namespace airhop::wlan
