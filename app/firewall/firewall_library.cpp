/*
 * Binds a helper library's function table into a CFirewallLibrary, which keeps the handle until
 * Free, and separately opens a second library just long enough to ask whether one program is
 * blocked.
 */
#include "app/firewall/firewall_library.h"

#include <dlfcn.h>

#include <string>

#include "outside/firewall/tr_ahfw7.h"

namespace airhop {

int CFirewallLibrary::Load(const std::filesystem::path& folder, int servicePack) {
  // Returns 1 without loading when already bound or when servicePack is 2 or more, so a repeated
  // call keeps the existing handle.
  if (handle_ != nullptr || servicePack >= 2) return 1;
  void* handle = ::dlopen((folder / kLibrary).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return 0;
  if (!outside::RvfwBind(handle, &functions_)) {
    ::dlclose(handle);
    functions_ = RvfwFunctions{};
    return 0;
  }
  handle_ = handle;
  return 1;
}

void CFirewallLibrary::Free() {
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
  functions_ = RvfwFunctions{};
}

int IsFirewallBlockingProgram(const std::filesystem::path& folder, const std::string& program) {
  void* handle = ::dlopen((folder / "TR_AHFW7.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return 0;
  int blocking = 0;
  if (auto is_firewall = reinterpret_cast<PFN_IsFirewall>(::dlsym(handle, "IsFirewall"))) {
    std::int32_t out[5] = {0, 0, 0, 0, 0};
    // Only a positive result counts as blocking; the five output slots are read by no one.
    blocking = is_firewall(program.c_str(), &out[0], &out[1], &out[2], &out[3], &out[4]) > 0 ? 1 : 0;
  }
  ::dlclose(handle);
  return blocking;
}

}  // namespace airhop
