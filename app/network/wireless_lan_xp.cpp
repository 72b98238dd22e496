/*
 * Binds the NDIS wireless library to one adapter chosen by MAC and forwards each call, with that
 * adapter's name, to the bound entry point under m_lock. Open looks the MAC up in a freshly loaded
 * adapter list and records the adapter's name; it loads and binds the library only when nothing is
 * open yet. Close and the destructor reach Unload, which releases the library's enumeration data
 * before closing the module and clearing every entry point and the open count. Forwarders return 0
 * while unbound, and GetBSSIDListEx returns -1.
 */
#include "app/network/wireless_lan_xp.h"

#include <dlfcn.h>

#include <cstring>

#include "app/network/adapter_lookup.h"
#include "platform/process/program_folder.h"

namespace airhop {

CWirelessLanXP::CWirelessLanXP(std::filesystem::path folder, CAdapterList::Source adapters, NdisBackend* ndis)
    : m_folder(std::move(folder)), m_adapters(std::move(adapters)), m_pNdis(ndis) {}

CWirelessLanXP::~CWirelessLanXP() {
  std::lock_guard<std::mutex> hold(m_lock);
  Unload();
}

bool CWirelessLanXP::IsLoaded() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_hModule != nullptr;
}

std::string CWirelessLanXP::AdapterName() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_strAdapter;
}

int CWirelessLanXP::Open(const std::uint8_t mac[6]) {
  if (mac == nullptr) return 0;
  // The adapter first: a removed adapter fails the open without loading anything.
  CAdapterList list = LoadAdapters(m_adapters, m_pNdis);
  std::string name;
  bool found = false;
  // The first adapter whose six MAC bytes match wins; a later adapter with the same MAC is never
  // seen.
  for (int i = 0; i < list.GetCount() && !found; ++i) {
    if (std::memcmp(list.GetMacAddress(i), mac, 6) == 0) {
      name = list.GetName(i);
      found = true;
    }
  }
  if (!found) return 0;
  // The lock is taken only after the lookup, so enumerating adapters never holds up the
  // forwarders.
  std::lock_guard<std::mutex> hold(m_lock);
  // The name is stored before loading, so it changes even when this open then fails to load the
  // library.
  m_strAdapter = name;
  // Opening while already open only retargets the adapter and keeps the count at 1, so a single
  // Close unloads the library however many opens came before.
  if (m_nOpenCount > 0) return 1;
  if (!Load()) return 0;
  m_nOpenCount = 1;
  return 1;
}

void CWirelessLanXP::Close() {
  std::lock_guard<std::mutex> hold(m_lock);
  // A Close with nothing open does nothing, and the count never goes below 0.
  if (m_nOpenCount == 0) return;
  if (--m_nOpenCount == 0) Unload();
}

bool CWirelessLanXP::Load() {
  // Called by Open with m_lock held; it takes no lock of its own.
  const std::filesystem::path folder = m_folder.empty() ? platform::ProgramFolder() : m_folder;
  // Only an absolute path: dlopen then searches neither the library path nor the current directory.
  if (!folder.is_absolute()) return false;
  const std::filesystem::path file = folder / wlan::kRvwlLibraryName;
  // RTLD_NOW makes an unresolved dependency fail the open here instead of at a first call.
  m_hModule = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_hModule == nullptr) return false;
  struct Binding {
    const char* name;
    void** slot;
  };
  const Binding bindings[] = {
      {"RVWL_EnumESSID", reinterpret_cast<void**>(&m_pEnumESSID)},
      {"RVWL_GetESSIDFromIndex", reinterpret_cast<void**>(&m_pGetESSIDFromIndex)},
      {"RVWL_GetInfrastructureModeFromIndex", reinterpret_cast<void**>(&m_pGetInfrastructureModeFromIndex)},
      {"RVWL_GetESSID", reinterpret_cast<void**>(&m_pGetESSID)},
      {"RVWL_SetESSID", reinterpret_cast<void**>(&m_pSetESSID)},
      {"RVWL_SetInfrastructureMode", reinterpret_cast<void**>(&m_pSetInfrastructureMode)},
      {"RVWL_FreeESSIDInfo", reinterpret_cast<void**>(&m_pFreeESSIDInfo)},
      {"RVWL_GetInfrastructureMode", reinterpret_cast<void**>(&m_pGetInfrastructureMode)},
      {"RVWL_IsESSIDScanPossible", reinterpret_cast<void**>(&m_pIsESSIDScanPossible)},
      {"RVWL_GetWEPStatus", reinterpret_cast<void**>(&m_pGetWEPStatus)},
      {"RVWL_SetWEPStatus", reinterpret_cast<void**>(&m_pSetWEPStatus)},
      {"RVWL_GetPrivacyFromIndex", reinterpret_cast<void**>(&m_pGetPrivacyFromIndex)},
      {"RVWL_GetRSSIFromIndex", reinterpret_cast<void**>(&m_pGetRSSIFromIndex)},
      {"RVWL_GetRSSI", reinterpret_cast<void**>(&m_pGetRSSI)},
      {"RVWL_GetAuthenticationMode", reinterpret_cast<void**>(&m_pGetAuthenticationMode)},
      {"RVWL_SetAuthenticationMode", reinterpret_cast<void**>(&m_pSetAuthenticationMode)},
      {"RVWL_GetBSSIDListEx", reinterpret_cast<void**>(&m_pGetBSSIDListEx)},
      {"RVWL_ScanBSSID", reinterpret_cast<void**>(&m_pScanBSSID)},
  };
  // The first missing export ends the loop; later names are not looked up.
  for (const Binding& b : bindings) {
    *b.slot = ::dlsym(m_hModule, b.name);
    if (*b.slot == nullptr) {
      m_pFreeESSIDInfo = nullptr;  // nothing was enumerated through this binding
      Unload();
      return false;
    }
  }
  return true;
}

void CWirelessLanXP::Unload() {
  // The library's free runs while the module is still mapped, before dlclose; Load clears this
  // pointer first on a failed bind, so the free is skipped there.
  if (m_pFreeESSIDInfo != nullptr) m_pFreeESSIDInfo();
  if (m_hModule != nullptr) ::dlclose(m_hModule);
  m_hModule = nullptr;
  // Zeroing the count makes the next Open load the library again.
  m_nOpenCount = 0;
  m_pEnumESSID = nullptr;
  m_pGetESSIDFromIndex = nullptr;
  m_pGetInfrastructureModeFromIndex = nullptr;
  m_pGetESSID = nullptr;
  m_pSetESSID = nullptr;
  m_pSetInfrastructureMode = nullptr;
  m_pFreeESSIDInfo = nullptr;
  m_pGetInfrastructureMode = nullptr;
  m_pIsESSIDScanPossible = nullptr;
  m_pGetWEPStatus = nullptr;
  m_pSetWEPStatus = nullptr;
  m_pGetPrivacyFromIndex = nullptr;
  m_pGetRSSIFromIndex = nullptr;
  m_pGetRSSI = nullptr;
  m_pGetAuthenticationMode = nullptr;
  m_pSetAuthenticationMode = nullptr;
  m_pGetBSSIDListEx = nullptr;
  m_pScanBSSID = nullptr;
}

int CWirelessLanXP::GetESSID(char* out, unsigned size) {
  std::lock_guard<std::mutex> hold(m_lock);
  // Each forwarder passes the adapter name recorded by the most recent Open, read under the same
  // lock that Open writes it under.
  return m_pGetESSID != nullptr ? m_pGetESSID(m_strAdapter.c_str(), out, size) : 0;
}

int CWirelessLanXP::SetESSID(const char* ssid) {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_pSetESSID != nullptr ? m_pSetESSID(m_strAdapter.c_str(), ssid) : 0;
}

int CWirelessLanXP::GetInfrastructureMode(int* mode) {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_pGetInfrastructureMode != nullptr ? m_pGetInfrastructureMode(m_strAdapter.c_str(), mode) : 0;
}

int CWirelessLanXP::SetInfrastructureMode(int mode) {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_pSetInfrastructureMode != nullptr ? m_pSetInfrastructureMode(m_strAdapter.c_str(), mode) : 0;
}

int CWirelessLanXP::GetAuthenticationMode(int* mode) {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_pGetAuthenticationMode != nullptr ? m_pGetAuthenticationMode(m_strAdapter.c_str(), mode) : 0;
}

int CWirelessLanXP::SetAuthenticationMode(int mode) {
  std::lock_guard<std::mutex> hold(m_lock);
  // The library takes the mode by pointer, so the address of the by-value parameter is passed; a
  // write through it would not reach the caller.
  return m_pSetAuthenticationMode != nullptr ? m_pSetAuthenticationMode(m_strAdapter.c_str(), &mode) : 0;
}

int CWirelessLanXP::GetWEPStatus(int* status) {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_pGetWEPStatus != nullptr ? m_pGetWEPStatus(m_strAdapter.c_str(), status) : 0;
}

int CWirelessLanXP::SetWEPStatus(int status) {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_pSetWEPStatus != nullptr ? m_pSetWEPStatus(m_strAdapter.c_str(), status) : 0;
}

int CWirelessLanXP::GetBSSIDListEx(void** items, int* count, unsigned maxItems, unsigned maxItemBytes) {
  std::lock_guard<std::mutex> hold(m_lock);
  // -1: not bound, as the library itself reports a channel it cannot open.
  return m_pGetBSSIDListEx != nullptr ? m_pGetBSSIDListEx(m_strAdapter.c_str(), items, count, maxItems, maxItemBytes)
                                      : -1;
}

}  // namespace airhop
