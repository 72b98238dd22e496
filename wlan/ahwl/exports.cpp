// KVP_AHWL.so's twenty-one exports, each handing its call to the one process-wide NdisWirelessLan,
// which lives from the library's load to its unload (and with it the service object it made).
#include <cstdio>

#include "service/client/iahsa.h"
#include "wlan/abi/rvwl.h"
#include "wlan/ahwl/ndis_wireless_lan.h"

// Gives each export C linkage and default visibility, so that a caller binding by name finds the
// symbol even if the library's other symbols are hidden.
#define RVWL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using airhop::wlan::BYTE;
using airhop::wlan::LONG;

// A function-local static is built on the first call of any export, and C++ runs that construction
// once even if first calls race. It is destroyed at static destruction time. The factory lambda
// lets the library make its service object through CreateAHSA whenever it needs one.
airhop::wlan::NdisWirelessLan& Library() {
  static airhop::wlan::NdisWirelessLan library([] { return airhop::CreateAHSA(); }, airhop::wlan::SystemWaiter(),
                                               [](std::string_view line) {
                                                 // The debug output of the library; nothing reads it but a developer.
                                                 std::fwrite(line.data(), 1, line.size(), stderr);
                                               });
  return library;
}

}  // namespace

// Each export passes its arguments through unchanged and returns the library method's result as it
// is.
RVWL_EXPORT int RVWL_EnumESSID(const char* adapterName) { return Library().EnumESSID(adapterName); }
RVWL_EXPORT int RVWL_GetESSIDFromIndex(int index, char* out, unsigned size) {
  return Library().GetESSIDFromIndex(index, out, size);
}
RVWL_EXPORT int RVWL_GetInfrastructureModeFromIndex(int index, int* mode) {
  return Library().GetInfrastructureModeFromIndex(index, mode);
}
RVWL_EXPORT int RVWL_SetESSID(const char* adapterName, const char* ssid) { return Library().SetESSID(adapterName, ssid); }
RVWL_EXPORT int RVWL_GetESSID(const char* adapterName, char* out, unsigned size) {
  return Library().GetESSID(adapterName, out, size);
}
RVWL_EXPORT int RVWL_FreeESSIDInfo(void) { return Library().FreeESSIDInfo(); }
RVWL_EXPORT int RVWL_GetInfrastructureMode(const char* adapterName, int* mode) {
  return Library().GetInfrastructureMode(adapterName, mode);
}
RVWL_EXPORT int RVWL_SetInfrastructureMode(const char* adapterName, int mode) {
  return Library().SetInfrastructureMode(adapterName, mode);
}
RVWL_EXPORT int RVWL_IsESSIDScanPossible(const char* adapterName) { return Library().IsESSIDScanPossible(adapterName); }
RVWL_EXPORT int RVWL_GetWEPStatus(const char* adapterName, int* status) {
  return Library().GetWEPStatus(adapterName, status);
}
RVWL_EXPORT int RVWL_SetWEPStatus(const char* adapterName, int status) {
  return Library().SetWEPStatus(adapterName, status);
}
RVWL_EXPORT int RVWL_GetPrivacyFromIndex(int index, int* privacy) { return Library().GetPrivacyFromIndex(index, privacy); }
RVWL_EXPORT int RVWL_GetBSSID(const char* adapterName, BYTE mac[6]) { return Library().GetBSSID(adapterName, mac); }
RVWL_EXPORT int RVWL_SetBSSID(const char* adapterName, const BYTE mac[6]) { return Library().SetBSSID(adapterName, mac); }
RVWL_EXPORT int RVWL_GetBSSIDFromIndex(int index, BYTE mac[6]) { return Library().GetBSSIDFromIndex(index, mac); }
RVWL_EXPORT int RVWL_GetAuthenticationMode(const char* adapterName, int* mode) {
  return Library().GetAuthenticationMode(adapterName, mode);
}
RVWL_EXPORT int RVWL_SetAuthenticationMode(const char* adapterName, const int* mode) {
  return Library().SetAuthenticationMode(adapterName, mode);
}
RVWL_EXPORT int RVWL_GetRSSIFromIndex(int index, LONG* rssi) { return Library().GetRSSIFromIndex(index, rssi); }
RVWL_EXPORT int RVWL_GetRSSI(const char* adapterName, LONG* rssi) { return Library().GetRSSI(adapterName, rssi); }
RVWL_EXPORT int RVWL_ScanBSSID(const char* adapterName) { return Library().ScanBSSID(adapterName); }
// The caller owns the item buffers; maxItems and maxItemBytes tell the library how many there are
// and how large each one is.
RVWL_EXPORT int RVWL_GetBSSIDListEx(const char* adapterName, void** items, int* count, unsigned maxItems,
                                    unsigned maxItemBytes) {
  return Library().GetBSSIDListEx(adapterName, items, count, maxItems, maxItemBytes);
}
