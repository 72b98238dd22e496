/*
 * Routes every IWlanApi call to the back end that was chosen when its handle was opened.
 * OpenHandle runs the probes, NetworkManager first, then the simulation. It opens an inner handle
 * on the back end that answered and gives out its own handle number, which open_ maps to that back
 * end and inner handle. Every other call looks up the outer handle, refuses an unknown one, and
 * forwards the call with the inner handle put in its place. Both back ends are owned here, so the
 * plain pointers kept in Open stay valid for as long as this object lives.
 */
#include "wlan/rvwlv/chosen_wlan_api.h"

#include <filesystem>

#include "platform/ipc/server.h"
#include "platform/nm/nm_client.h"
#include "platform/wlan/protocol.h"
#include "wlan/rvwlv/nm_wlan_api.h"
#include "wlan/rvwlv/sim_wlan_api.h"

namespace airhop::wlan {

ChosenWlanApi::ChosenWlanApi()
    : ChosenWlanApi(Probes{[] { return platform::nm::Client::ServiceOnBus(); },
                           [] {
                             // The error_code overload of exists returns false on a filesystem
                             // error instead of throwing, so an unreadable directory counts as no
                             // simulation.
                             std::error_code ec;
                             return std::filesystem::exists(
                                 platform::ipc::SocketPath(platform::wlan::kSocketName), ec);
                           }},
                    std::make_unique<NmWlanApi>(), std::make_unique<SimWlanApi>()) {}

ChosenWlanApi::ChosenWlanApi(Probes probes, std::unique_ptr<IWlanApi> nm, std::unique_ptr<IWlanApi> sim)
    : probes_(std::move(probes)), nm_(std::move(nm)), sim_(std::move(sim)) {}

// The pointer points into open_ and stays valid only until that entry is erased.
const ChosenWlanApi::Open* ChosenWlanApi::Find(WlanHandle handle) const {
  auto it = open_.find(handle);
  return it == open_.end() ? nullptr : &it->second;
}

DWORD ChosenWlanApi::OpenHandle(DWORD clientVersion, DWORD* negotiatedVersion, WlanHandle* handle) {
  // The simulation probe runs only when the NetworkManager probe returns false. So when both are
  // present, NetworkManager wins.
  IWlanApi* api = probes_.networkManager() ? nm_.get() : probes_.simulation() ? sim_.get() : nullptr;
  if (api == nullptr) return kErrorServiceNotActive;
  WlanHandle inner = 0;
  // A failed inner open is passed back unchanged and does not use up an outer handle number.
  if (DWORD error = api->OpenHandle(clientVersion, negotiatedVersion, &inner)) return error;
  *handle = next_++;
  open_[*handle] = {api, inner};
  return kErrorSuccess;
}

DWORD ChosenWlanApi::CloseHandle(WlanHandle handle) {
  const Open* o = Find(handle);
  if (o == nullptr) return kErrorInvalidHandle;
  // The entry is erased even when the back end's close fails, and that failure is still returned
  // to the caller.
  const DWORD error = o->api->CloseHandle(o->inner);
  open_.erase(handle);
  return error;
}

// The macro uses the enclosing function's parameter, which must be named handle, and it supplies
// the return statement itself. Each use must therefore end the function body.
#define CHOSEN_CALL(call)                    \
  const Open* o = Find(handle);              \
  if (o == nullptr) return kErrorInvalidHandle; \
  return o->api->call

DWORD ChosenWlanApi::Scan(WlanHandle handle, const InterfaceId& iface) { CHOSEN_CALL(Scan(o->inner, iface)); }

DWORD ChosenWlanApi::GetAvailableNetworkList(WlanHandle handle, const InterfaceId& iface, DWORD flags,
                                             std::vector<WLAN_AVAILABLE_NETWORK>* networks) {
  CHOSEN_CALL(GetAvailableNetworkList(o->inner, iface, flags, networks));
}

DWORD ChosenWlanApi::GetNetworkBssList(WlanHandle handle, const InterfaceId& iface, const DOT11_SSID* ssid,
                                       DWORD bssType, BOOL securityEnabled, std::vector<WLAN_BSS_ENTRY>* entries) {
  CHOSEN_CALL(GetNetworkBssList(o->inner, iface, ssid, bssType, securityEnabled, entries));
}

DWORD ChosenWlanApi::QueryInterface(WlanHandle handle, const InterfaceId& iface, DWORD opcode,
                                    std::vector<std::uint8_t>* data) {
  CHOSEN_CALL(QueryInterface(o->inner, iface, opcode, data));
}

DWORD ChosenWlanApi::SetInterface(WlanHandle handle, const InterfaceId& iface, DWORD opcode, const void* data,
                                  DWORD size) {
  CHOSEN_CALL(SetInterface(o->inner, iface, opcode, data, size));
}

DWORD ChosenWlanApi::Connect(WlanHandle handle, const InterfaceId& iface, const WlanConnectionParameters& parameters) {
  CHOSEN_CALL(Connect(o->inner, iface, parameters));
}

DWORD ChosenWlanApi::Disconnect(WlanHandle handle, const InterfaceId& iface) {
  CHOSEN_CALL(Disconnect(o->inner, iface));
}

DWORD ChosenWlanApi::GetProfile(WlanHandle handle, const InterfaceId& iface, std::u16string_view name,
                                std::u16string* xml) {
  CHOSEN_CALL(GetProfile(o->inner, iface, name, xml));
}

DWORD ChosenWlanApi::SetProfile(WlanHandle handle, const InterfaceId& iface, DWORD flags, std::u16string_view xml,
                                BOOL overwrite, DWORD* reasonCode) {
  CHOSEN_CALL(SetProfile(o->inner, iface, flags, xml, overwrite, reasonCode));
}

}  // namespace airhop::wlan
