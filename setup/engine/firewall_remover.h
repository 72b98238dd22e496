// CFirewallRemover: takes the main program's firewall openings away when the suite is removed,
// through the firewall stand-ins in the installation folder, by the Windows version of the profile:
// - before XP SP2: the port entries 3620 and 3621 (TCP and UDP) of every adapter, through KVP_AHFW.so;
// - XP SP2 and later before Vista: the main program's authorised-application entry;
// - Vista and later: on 7, every program rule of the main program through TR_AHFW7.so; then the
//   authorised-application entry.
// Libraries are loaded from the installation folder only. Failures are logged, never shown.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "outside/firewall/kvp_ahfw.h"

namespace airhop::setup {

class CFirewallRemover {
 public:
  using AdapterNames = std::function<std::vector<std::string>()>;

  // `adapters` lists the adapters' names (CNICInfoList); the real list when empty.
  explicit CFirewallRemover(AdapterNames adapters = {});
  ~CFirewallRemover();
  CFirewallRemover(const CFirewallRemover&) = delete;
  CFirewallRemover& operator=(const CFirewallRemover&) = delete;

  // 1 done, 0 the port-entry path failed. `version` is major x 100 + minor.
  int Remove(const std::filesystem::path& folder, const std::string& program, int version, int service_pack);
  // 1 bound (or already), 0 not.
  int LoadFirewallLibrary(const std::filesystem::path& folder);
  void FreeFirewallLibrary();
  // 1 every deletion succeeded.
  int DeletePortEntries(const char* adapter);

 private:
  AdapterNames adapters_;
  void* library_ = nullptr;
  RvfwFunctions fw_{};
};

// The service pack of the version profile (2 for XP SP2, 0 for XP, 0 elsewhere), and its version as
// major x 100 + minor.
int ProfileServicePack();
int ProfileWindowsVersion();

}  // namespace airhop::setup
