// KVP_RVWLV.so's twelve exports, each handing its call to the one process-wide CRVWLVFunction,
// which lives from the library's load to its unload. Its back end is chosen on each call's handle:
// NetworkManager on a real PC, the WLAN simulation in tests and the demo.
#include "wlan/abi/rvwlv.h"
#include "wlan/rvwlv/rvwlv_function.h"
#include "wlan/rvwlv/chosen_wlan_api.h"

// extern "C" keeps the names unmangled so dlsym finds them as written. Default visibility exports
// them even when other symbols are hidden.
#define RVWLV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

airhop::wlan::CRVWLVFunction& Function() {
  // A function-local static is built on the first export call, and C++ initialises it once even
  // when several threads race. Every export shares this one CRVWLVFunction and its ChosenWlanApi.
  static airhop::wlan::CRVWLVFunction function(std::make_unique<airhop::wlan::ChosenWlanApi>());
  return function;
}

}  // namespace

using airhop::wlan::BOOL;
using airhop::wlan::LONG;
using airhop::wlan::WLAN_AVAILABLE_NETWORK;
using airhop::wlan::WLAN_BSS_ENTRY;

// Each export returns whatever CRVWLVFunction returns, with no translation here.
RVWLV_EXPORT int RVWLV_Scan(const char* adapterGuid) { return Function().Scan(adapterGuid); }

RVWLV_EXPORT int RVWLV_GetESSIDInfo(const char* adapterGuid, int index, WLAN_AVAILABLE_NETWORK* out, int* count) {
  return Function().GetESSIDInfo(adapterGuid, index, out, count);
}

RVWLV_EXPORT int RVWLV_SetESSIDInfo(const char* adapterGuid, const WLAN_AVAILABLE_NETWORK* network) {
  return Function().SetESSIDInfo(adapterGuid, network);
}

RVWLV_EXPORT int RVWLV_GetWlanAutoConfig(const char* adapterGuid, BOOL* on) {
  return Function().GetWlanAutoConfig(adapterGuid, on);
}

RVWLV_EXPORT int RVWLV_SetWlanAutoConfig(const char* adapterGuid, BOOL on) {
  return Function().SetWlanAutoConfig(adapterGuid, on);
}

RVWLV_EXPORT int RVWLV_Disconnect(const char* adapterGuid) { return Function().Disconnect(adapterGuid); }

RVWLV_EXPORT int RVWLV_GetProfile(const char* adapterGuid, char16_t* xml, int xmlBytes, BOOL* found) {
  return Function().GetProfile(adapterGuid, xml, xmlBytes, found);
}

// Only the GUID, XML pointer and store flag are passed on. The third argument does not reach
// CRVWLVFunction.
RVWLV_EXPORT int RVWLV_SetProfile(const char* adapterGuid, const char16_t* xml, int, int store) {
  return Function().SetProfile(adapterGuid, xml, store);
}

RVWLV_EXPORT int RVWLV_GetRssi(const char* adapterGuid, LONG* rssi) { return Function().GetRssi(adapterGuid, rssi); }

RVWLV_EXPORT int RVWLV_GetBSSIDInfo(const char* adapterGuid, int index, WLAN_BSS_ENTRY* out, int* count) {
  return Function().GetBSSIDInfo(adapterGuid, index, out, count);
}

RVWLV_EXPORT int RVWLV_GetWlanPower(const char* adapterGuid, BOOL* hardwareOn, BOOL* softwareOn) {
  return Function().GetWlanPower(adapterGuid, hardwareOn, softwareOn);
}

RVWLV_EXPORT int RVWLV_SetWlanPowerOn(const char* adapterGuid) { return Function().SetWlanPowerOn(adapterGuid); }
