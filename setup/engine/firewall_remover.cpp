/*
 * Removes the main program's firewall openings on uninstall, choosing the mechanism from a version
 * number and service pack. Before XP SP2 it binds KVP_AHFW.so, finds the 3620 and 3621 port
 * entries on each adapter that the adapter function lists, and deletes them. Otherwise it may
 * first call DeleteFirewall from TR_AHFW7.so and then drops the authorised-application entry.
 * LoadFirewallLibrary must succeed before DeletePortEntries, whose calls go through the bound fw_
 * table; Remove frees the table again before it returns.
 */
#include "setup/engine/firewall_remover.h"

#include <dlfcn.h>

#include <cstdio>

#include "app/system/nic_info.h"
#include "outside/firewall/tr_ahfw7.h"
#include "outside/firewall/windows_firewall.h"
#include "platform/core/text.h"
#include "platform/core/win_version.h"

namespace airhop::setup {

namespace fs = std::filesystem;

namespace {

// Indexed by kind / 2 in DeletePortEntries: kind 0 and 1 are 3620, kind 2 and 3 are 3621.
constexpr int kPorts[2] = {3620, 3621};
constexpr int kTcp = 6;
constexpr int kUdp = 17;

void Log(const std::string& line) { std::fprintf(stderr, "KVP_AHUi: %s\n", line.c_str()); }

std::vector<std::string> SystemAdapters() {
  CNICInfoList list;
  std::vector<std::string> names;
  const int count = list.Enumerate();
  for (int i = 0; i < count; ++i) {
    const NIC_INFO* info = list.GetAt(i);
    // A missing entry still gives a name, an empty one, which Remove counts as a failure for that
    // adapter.
    names.emplace_back(info != nullptr ? info->szName : "");
  }
  return names;
}

void RemoveAuthorizedApplication(const std::string& path) {
  // Without a readable current profile nothing is removed, and the caller's result is unaffected.
  if (!outside::WindowsFirewall::CurrentProfile()) {
    // The message box of old ("m_fwProfile == NULL") helps nobody removing the suite: a log line.
    Log("m_fwProfile == NULL: the firewall's current profile could not be read");
    return;
  }
  if (!outside::WindowsFirewall::RemoveAuthorizedApplication(path)) Log("the authorised application " + path + " stayed");
}

}  // namespace

// Only XP SP2 reports a service pack; every other version reports 0.
int ProfileServicePack() { return platform::CurrentWinVersion() == platform::WinVersion::kXPSP2 ? 2 : 0; }

int ProfileWindowsVersion() {
  switch (platform::CurrentWinVersion()) {
    case platform::WinVersion::k2000: return 500;
    case platform::WinVersion::kXP:
    case platform::WinVersion::kXPSP2: return 501;
    case platform::WinVersion::k2003: return 502;
    case platform::WinVersion::kVista: return 600;
    case platform::WinVersion::k7: return 601;
  }
  // Reached only for a value outside the cases above; it is taken as 7.
  return 601;
}

CFirewallRemover::CFirewallRemover(AdapterNames adapters) : adapters_(std::move(adapters)) {
  // An empty function stands for the real adapters from CNICInfoList, so tests can pass a fixed
  // list instead.
  if (!adapters_) adapters_ = SystemAdapters;
}

CFirewallRemover::~CFirewallRemover() { FreeFirewallLibrary(); }

int CFirewallRemover::LoadFirewallLibrary(const fs::path& folder) {
  // A second load while one is bound reuses it and reports success.
  if (library_ != nullptr) return 1;
  library_ = ::dlopen((folder / "KVP_AHFW.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) return 0;
  // If any entry point fails to bind, the library is closed again, so fw_ never holds a partly
  // bound table.
  if (!outside::RvfwBind(library_, &fw_)) {
    FreeFirewallLibrary();
    return 0;
  }
  return 1;
}

void CFirewallRemover::FreeFirewallLibrary() {
  if (library_ != nullptr) ::dlclose(library_);
  library_ = nullptr;
  // Resetting the table after dlclose keeps no pointer into the unloaded library.
  fw_ = RvfwFunctions{};
}

int CFirewallRemover::DeletePortEntries(const char* adapter) {
  // The interfaces must be enumerated before the adapter's port entries can be listed; a negative
  // count from either call fails this adapter.
  if (fw_.EnumNICInterface() < 0) return 0;
  int n = fw_.EnumPortEntry(adapter);
  if (n < 0) return 0;
  // Which of the four kinds occur: 3620 TCP, 3620 other, 3621 TCP, 3621 other.
  bool kinds[4] = {};
  for (int i = 0; i < n; ++i) {
    const int port = fw_.GetPortEntry(adapter, i);
    const int protocol = fw_.GetPortEntryIPProtocol(adapter, i);
    for (int p = 0; p < 2; ++p) {
      // Each entry marks at most one kind: port 3621 with protocol 6 sets kind 2, while 3621 with
      // any other protocol sets kind 3, which is later deleted as UDP (17).
      if (port == kPorts[p]) kinds[p * 2 + (protocol == kTcp ? 0 : 1)] = true;
    }
  }
  int result = 1;
  for (int k = 0; k < 4; ++k) {
    if (!kinds[k]) continue;
    const int port = kPorts[k / 2];
    const int protocol = k % 2 == 0 ? kTcp : kUdp;
    // The entry is disabled before its deletion; only a non-zero return from the deletion fails
    // the result.
    fw_.DisablePortEntry(adapter, port, protocol);
    if (fw_.DelPortEntry(adapter, port, protocol) != 0) result = 0;
    n = fw_.EnumPortEntry(adapter);
  }
  return result;
}

int CFirewallRemover::Remove(const fs::path& folder, const std::string& program, int version, int service_pack) {
  const std::string path = (folder / program).string();
  // 501 with service pack 1 takes the port-entry path; 501 with 2 removes only the authorised
  // entry; 600 skips TR_AHFW7 and removes the authorised entry; 601 tries the rules first.
  if (version < 600 && service_pack < 2) {
    if (!LoadFirewallLibrary(folder)) {
      Log("KVP_AHFW.so could not be loaded: the port entries stay");
      return 0;
    }
    int result = 1;
    for (const std::string& adapter : adapters_()) {
      // Every adapter is still tried after a failure; the result only records that one failed.
      if (adapter.empty() || !DeletePortEntries(adapter.c_str())) result = 0;
    }
    FreeFirewallLibrary();
    if (result == 0) Log("a port entry could not be removed");
    return result;
  }
  if (version < 600) {
    RemoveAuthorizedApplication(path);
    return 1;
  }
  // A missing library or a missing DeleteFirewall export is silently skipped, and the authorised
  // entry below is still removed, so this path returns 1 either way.
  if (version > 600) {
    if (void* rules = ::dlopen((folder / "TR_AHFW7.so").c_str(), RTLD_NOW | RTLD_LOCAL)) {
      if (auto remove = reinterpret_cast<PFN_DeleteFirewall>(::dlsym(rules, "DeleteFirewall"))) {
        remove(platform::Utf8ToUtf16(path).c_str());
      }
      ::dlclose(rules);
    }
  }
  RemoveAuthorizedApplication(path);
  return 1;
}

}  // namespace airhop::setup
