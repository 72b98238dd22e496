// IWlanApi that picks its back end when a handle is opened: NetworkManager when its name is on the
// system bus, else the WLAN simulation when its socket exists (tests, the demo), else none, and the
// handle is refused as Windows refuses it without the WLAN service. Choosing per handle lets a
// NetworkManager started after the library was loaded serve the next call.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "wlan/rvwlv/wlan_api.h"

namespace airhop::wlan {

class ChosenWlanApi : public IWlanApi {
 public:
  struct Probes {
    std::function<bool()> networkManager;  // NetworkManager's name has an owner
    std::function<bool()> simulation;      // the simulation's socket exists
  };
  ChosenWlanApi();  // the real probes
  ChosenWlanApi(Probes probes, std::unique_ptr<IWlanApi> nm, std::unique_ptr<IWlanApi> sim);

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
  struct Open {
    IWlanApi* api;
    WlanHandle inner;
  };
  const Open* Find(WlanHandle handle) const;

  Probes probes_;
  std::unique_ptr<IWlanApi> nm_, sim_;
  WlanHandle next_ = 1;
  std::map<WlanHandle, Open> open_;
};

}  // namespace airhop::wlan
