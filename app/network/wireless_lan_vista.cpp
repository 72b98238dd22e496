/*
 * Loads the WLAN-API library on demand and forwards each interface call to its bound entry point
 * under one mutex, so calls from several threads reach the library one at a time. LoadDLL does
 * nothing once a module is held. When the folder is not absolute, the open fails or an export is
 * missing, it logs and returns 0; after a failed bind Unload leaves no module, so the next LoadDLL
 * starts over. Every forwarder returns 0 while its entry point is unbound.
 */
#include "app/network/wireless_lan_vista.h"

#include <dlfcn.h>

#include "common/log/log_channels.h"
#include "platform/process/program_folder.h"

namespace airhop {

CWirelessLanVista::CWirelessLanVista(std::filesystem::path folder) : m_folder(std::move(folder)) {}

CWirelessLanVista::~CWirelessLanVista() { Unload(); }

// Takes no lock itself: LoadDLL calls it with m_lock held, the destructor without.
void CWirelessLanVista::Unload() {
  if (m_hModule != nullptr) ::dlclose(m_hModule);
  m_hModule = nullptr;
  m_pScan = nullptr;
  m_pGetESSIDInfo = nullptr;
  m_pSetESSIDInfo = nullptr;
  m_pGetWlanAutoConfig = nullptr;
  m_pSetWlanAutoConfig = nullptr;
  m_pDisconnect = nullptr;
  m_pGetProfile = nullptr;
  m_pSetProfile = nullptr;
  m_pGetWlanPower = nullptr;
  m_pSetWlanPowerOn = nullptr;
}

bool CWirelessLanVista::IsLoaded() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_hModule != nullptr;
}

int CWirelessLanVista::LoadDLL() {
  std::lock_guard<std::mutex> hold(m_lock);
  // Already loaded, so a second call neither reopens nor rebinds.
  if (m_hModule != nullptr) return 1;
  const std::filesystem::path folder = m_folder.empty() ? platform::ProgramFolder() : m_folder;
  auto& log = logs::RvcPrjManag();
  // Only an absolute path: dlopen then searches neither the library path nor the current directory.
  if (!folder.is_absolute()) {
    log.Print("LoadLibrary(\"%s\"); Error[%d]", wlan::kRvwlvLibraryName, 2);
    return 0;
  }
  const std::filesystem::path file = folder / wlan::kRvwlvLibraryName;
  // RTLD_NOW resolves the library's own symbols now, so a missing dependency fails here rather
  // than at the first call; RTLD_LOCAL keeps its symbols out of later lookups by other libraries.
  m_hModule = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_hModule == nullptr) {
    log.Print("LoadLibrary(\"%s\"); Error[%d]", file.c_str(), 126);
    return 0;
  }
  struct Binding {
    const char* name;
    void** slot;
  };
  const Binding bindings[] = {
      {"RVWLV_Scan", reinterpret_cast<void**>(&m_pScan)},
      {"RVWLV_GetESSIDInfo", reinterpret_cast<void**>(&m_pGetESSIDInfo)},
      {"RVWLV_SetESSIDInfo", reinterpret_cast<void**>(&m_pSetESSIDInfo)},
      {"RVWLV_GetWlanAutoConfig", reinterpret_cast<void**>(&m_pGetWlanAutoConfig)},
      {"RVWLV_SetWlanAutoConfig", reinterpret_cast<void**>(&m_pSetWlanAutoConfig)},
      {"RVWLV_Disconnect", reinterpret_cast<void**>(&m_pDisconnect)},
      {"RVWLV_GetProfile", reinterpret_cast<void**>(&m_pGetProfile)},
      {"RVWLV_SetProfile", reinterpret_cast<void**>(&m_pSetProfile)},
      {"RVWLV_GetWlanPower", reinterpret_cast<void**>(&m_pGetWlanPower)},
      {"RVWLV_SetWlanPowerOn", reinterpret_cast<void**>(&m_pSetWlanPowerOn)},
  };
  // Bound in table order; the first missing name stops the loop, so the entries after it are never
  // looked up.
  for (const Binding& b : bindings) {
    *b.slot = ::dlsym(m_hModule, b.name);
    if (*b.slot == nullptr) {
      log.Print("GetProcAddress( m_hModule, \"%s\" ); Error[%d]", b.name, 127);
      // Closes the module and nulls every slot, including those already bound, so no forwarder can
      // call into the closed library.
      Unload();
      return 0;
    }
  }
  return 1;
}

int CWirelessLanVista::Scan(const char* adapter) {
  std::lock_guard<std::mutex> hold(m_lock);
  // The lock is held for the whole library call, so a slow scan holds up every other call on this
  // object.
  return m_pScan != nullptr ? m_pScan(adapter) : 0;
}

int CWirelessLanVista::GetESSIDInfo(const char* adapter, int index, wlan::WLAN_AVAILABLE_NETWORK* out, int* count) {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_pGetESSIDInfo != nullptr ? m_pGetESSIDInfo(adapter, index, out, count) : 0;
}

int CWirelessLanVista::SetESSIDInfo(const char* adapter, const wlan::WLAN_AVAILABLE_NETWORK* network) {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_pSetESSIDInfo != nullptr ? m_pSetESSIDInfo(adapter, network) : 0;
}

int CWirelessLanVista::Disconnect(const char* adapter) {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_pDisconnect != nullptr ? m_pDisconnect(adapter) : 0;
}

int CWirelessLanVista::GetProfile(const char* adapter, char16_t* xml, int xmlBytes, wlan::BOOL* found) {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_pGetProfile != nullptr ? m_pGetProfile(adapter, xml, xmlBytes, found) : 0;
}

int CWirelessLanVista::GetWlanPower(const char* adapter, wlan::BOOL* hardwareOn, wlan::BOOL* softwareOn) {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_pGetWlanPower != nullptr ? m_pGetWlanPower(adapter, hardwareOn, softwareOn) : 0;
}

int CWirelessLanVista::SetWlanPowerOn(const char* adapter) {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_pSetWlanPowerOn != nullptr ? m_pSetWlanPowerOn(adapter) : 0;
}

}  // namespace airhop
