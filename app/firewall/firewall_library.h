// The main program's binding of the port-entry library KVP_AHFW (Windows XP before Service Pack 2):
// loaded from the program's folder by full path and bound by name; a missing function unbinds it.
#pragma once

#include <filesystem>

#include "outside/firewall/kvp_ahfw.h"

namespace airhop {

class CFirewallLibrary {
 public:
  static constexpr char kLibrary[] = "KVP_AHFW.so";

  CFirewallLibrary() = default;
  ~CFirewallLibrary() { Free(); }
  CFirewallLibrary(const CFirewallLibrary&) = delete;
  CFirewallLibrary& operator=(const CFirewallLibrary&) = delete;

  // `CAHApp::LoadFirewallLibrary`: 1 when bound (also already, or with a service pack of 2 or more,
  // where nothing is bound); 0 when the library or a function is missing.
  int Load(const std::filesystem::path& folder, int servicePack);
  void Free();
  bool bound() const { return handle_ != nullptr; }
  const RvfwFunctions& f() const { return functions_; }

 private:
  void* handle_ = nullptr;
  RvfwFunctions functions_{};
};

// `CAHApp::IsFirewall`: loads TR_AHFW7.so from `folder`, asks IsFirewall for `program` and frees it
// again; 1 when it reports blocking, 0 otherwise (also when the library or function is missing).
int IsFirewallBlockingProgram(const std::filesystem::path& folder, const std::string& program);

}  // namespace airhop
