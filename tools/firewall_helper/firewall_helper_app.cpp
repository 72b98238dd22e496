/*
 * Carries out one firewall-helper mode. Run picks by mode and system version: on Windows 7 and
 * later, "-set" and the block modes call into the library in the helper's folder, loaded for that
 * one call. Earlier systems, "-restore" and "-reexcept" go through the Windows Firewall wrapper.
 * The "-set" paths record what they changed in three flags, which Run adds up into the exit code.
 */
#include "tools/firewall_helper/firewall_helper_app.h"

#include <dlfcn.h>

#include "outside/firewall/tr_ahfw7.h"
#include "outside/firewall/windows_firewall.h"
#include "platform/core/text.h"

namespace airhop {

namespace {

// The library, loaded by full path for one call and freed again.
class Library {
 public:
  // RTLD_NOW resolves every symbol at load; if the library is missing or fails to load, the handle
  // stays null and Find returns null.
  explicit Library(const std::filesystem::path& path) : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  template <typename Function>
  Function Find(const char* name) const {
    return handle_ != nullptr ? reinterpret_cast<Function>(::dlsym(handle_, name)) : nullptr;
  }

 private:
  void* handle_;
};

}  // namespace

CKVP_RVFWVApp::CKVP_RVFWVApp(std::filesystem::path folder, platform::WinVersion version)
    : folder_(std::move(folder)), version_(version) {}

int CKVP_RVFWVApp::Run(FirewallHelperMode mode) {
  const bool seven = platform::IsWindows7OrLater(version_);
  const std::string program = ProgramPath().string();
  switch (mode) {
    case FirewallHelperMode::kSet:
      if (seven) {
        SetException7();
      } else {
        SetException();
      }
      // Sum of the flag bits: blocking cleared plus exception added gives 1 + 2 = 3.
      return (block_all_cleared_ ? 1 : 0) + (exception_added_ ? 2 : 0) + (private_cleared_ ? 4 : 0);
    case FirewallHelperMode::kRestore:
      outside::WindowsFirewall::RemoveAuthorizedApplication(program);
      return 0;
    case FirewallHelperMode::kReexcept:
      outside::WindowsFirewall::RemoveAuthorizedApplication(program);
      for (unsigned profile : {outside::kProfileDomain, outside::kProfilePrivate, outside::kProfilePublic}) {
        // Profiles go domain, private, public; the first failure stops the rest.
        if (!outside::WindowsFirewall::PutBlockAllInboundTraffic(profile, true)) break;
      }
      return 0;
    case FirewallHelperMode::kBlock:
    case FirewallHelperMode::kBlockPrivate:
    case FirewallHelperMode::kBlockAll:
      if (seven) {
        // Arguments per mode: -block gives (0, 1), -block_private (1, 0), -block_all (1, 1).
        Block7(mode == FirewallHelperMode::kBlock ? 0 : 1, mode == FirewallHelperMode::kBlockPrivate ? 0 : 1);
      } else {
        // Only the profiles that "-set" switched off are switched on again: a profile that was open
        // before stays open.
        outside::WindowsFirewall::RestoreClearedBlocks();
      }
      return 0;
    case FirewallHelperMode::kDebug:
    case FirewallHelperMode::kNone:
      return 0;
  }
  return 0;
}

void CKVP_RVFWVApp::SetException7() {
  Library library(folder_ / kLibraryName);
  auto set_firewall = library.Find<PFN_SetFirewall>("SetFirewall");
  if (set_firewall == nullptr) return;
  const std::u16string name = platform::Utf8ToUtf16(kExceptionName);
  const std::u16string path = platform::Utf8ToUtf16(ProgramPath().string());
  std::int32_t out[5] = {0, 0, 0, 0, 0};
  // A nonzero return reports nothing, leaving all three flags false.
  if (set_firewall(name.c_str(), path.c_str(), &out[0], &out[1], &out[2], &out[3], &out[4]) != 0) return;
  if (out[3] != 0) block_all_cleared_ = true;
  if (out[1] != 0) private_cleared_ = true;
  // The exception counts as added when any of the first, third or fifth outputs is zero.
  if (out[0] == 0 || out[2] == 0 || out[4] == 0) exception_added_ = true;
}

void CKVP_RVFWVApp::SetException() {
  const std::optional<outside::WindowsFirewall> profile = outside::WindowsFirewall::CurrentProfile();
  if (!profile) return;  // no firewall to read: nothing is changed and nothing reported
  const std::string program = ProgramPath().string();
  // Whether the program already has an enabled entry decides below if the exception is added.
  const bool enabled = profile->Application(program) == outside::AuthorizedApplication::kEnabled;
  // With the firewall off, nothing is changed and the exit code is 0.
  if (!profile->FirewallEnabled()) return;
  if (profile->ExceptionsNotAllowed()) {
    // Bit 1 means "switched off here, to be switched on again": set only when a profile was.
    const std::optional<unsigned> cleared = outside::WindowsFirewall::ClearBlockAllWhereSet();
    if (cleared && *cleared != 0) block_all_cleared_ = true;
  }
  if (!enabled) {
    outside::WindowsFirewall::AddAuthorizedApplication(program, kExceptionName);
    outside::WindowsFirewall::EnableAuthorizedApplication(program);
    exception_added_ = true;
  }
}

void CKVP_RVFWVApp::Block7(int privateProfile, int otherProfiles) {
  Library library(folder_ / kLibraryName);
  // A missing function leaves the firewall as it is.
  if (auto recovery = library.Find<PFN_RecoveryFirewall>("RecoveryFirewall")) recovery(privateProfile, otherProfiles);
}

}  // namespace airhop
