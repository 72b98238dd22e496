/*
 * Checks, opens or restores a program's firewall exception: the state is read from the current
 * profile of outside::WindowsFirewall, while changes go through a service object made anew for
 * each SetFWSetting call. The caller keeps FirewallFlags between an open and a later restore,
 * since restore acts only on what open recorded there.
 */
#include "app/firewall/firewall_setting.h"

#include "common/log/channel_writers.h"
#include "outside/firewall/windows_firewall.h"
#include "service/client/iahsa.h"

namespace airhop {

namespace {

// The service's side of the operation: one service object for the call.
class Service {
 public:
  Service() : ahsa_(CreateAHSA()) {}

  bool IsServiceActive(const char* name) {
    // The service counts as active when either the Win32-service or the driver query reports
    // nonzero; the driver query runs only if the first gives 0.
    return Call([&](std::int32_t* r) { return ahsa_->SCIsServiceActiveWIN32(TextArray(name), r); }) != 0 ||
           Call([&](std::int32_t* r) { return ahsa_->SCIsServiceActiveDRIVER(TextArray(name), r); }) != 0;
  }
  std::int32_t ExceptionsNotAllow(std::int32_t notAllow) {
    return Call([&](std::int32_t* r) { return ahsa_->FWExceptionsNotAllow(notAllow, r); });
  }
  std::int32_t App(const std::string& path, const char* name) {
    const ByteArray p = WideTextArray(path), n = WideTextArray(name);
    if (p.empty() || n.empty()) return 0;
    return Call([&](std::int32_t* r) { return ahsa_->FWApp(p, n, 1, r); });
  }
  std::int32_t AppEnable(const std::string& path, std::int32_t enable) {
    const ByteArray p = WideTextArray(path);
    if (p.empty()) return 0;
    return Call([&](std::int32_t* r) { return ahsa_->FWAppEnable(p, enable, r); });
  }

 private:
  template <typename Method>
  std::int32_t Call(Method method) {
    // A missing service object and a failed HRESULT both give 0, the same as a reported 0.
    if (ahsa_ == nullptr) return 0;
    std::int32_t result = 0;
    return FAILED(method(&result)) ? 0 : result;
  }
  std::unique_ptr<IAHSA> ahsa_;
};

}  // namespace

CFirewallSetting::CFirewallSetting(platform::WinVersion version, std::string program)
    : version_(version), program_(std::move(program)) {}

int CFirewallSetting::SetFWSetting(int mode, FirewallFlags& flags) {
  WriteManagerLog("CProjectorManager::SetFWSetting() nMode = %d\r\n", mode);
  error_ = 0;
  Service service;
  const char* firewall_service = nullptr;
  // Vista or later checks MpsSvc and XP SP2 checks SharedAccess; any other version skips the
  // service check.
  if (platform::IsVistaOrLater(version_)) {
    firewall_service = "MpsSvc";
  } else if (version_ == platform::WinVersion::kXPSP2) {
    firewall_service = "SharedAccess";
  }
  if (firewall_service != nullptr && !service.IsServiceActive(firewall_service)) {
    WriteManagerLog("    %s is not Active\r\n", firewall_service);
    // With that service stopped, modes 0 to 2 succeed without reading the profile; other modes go
    // on to it.
    if (mode >= kCheck && mode <= kRestore) return 1;
  }

  const std::optional<outside::WindowsFirewall> profile = outside::WindowsFirewall::CurrentProfile();
  // Without a readable profile every mode returns 0 with kErrorNoFirewallManager.
  if (!profile) {
    error_ = kErrorNoFirewallManager;
    return 0;
  }
  const bool on = profile->FirewallEnabled();
  const bool not_allowed = profile->ExceptionsNotAllowed();
  const outside::AuthorizedApplication app = profile->Application(program_);
  const bool listed = app != outside::AuthorizedApplication::kMissing;
  const bool enabled = app == outside::AuthorizedApplication::kEnabled;

  switch (mode) {
    case kCheck:
      // Passes when the firewall is off, or when exceptions are allowed and the entry is enabled;
      // a listed but disabled entry fails.
      return (!on || (!not_allowed && enabled)) ? 1 : 0;
    case kOpen:
      if (!on) return 1;
      // Exceptions are allowed before the entry is touched; each flag is set only for a change
      // made, so with exceptions allowed and an enabled entry the flags stay as given.
      if (not_allowed) {
        service.ExceptionsNotAllow(0);
        flags.blockAllCleared = true;
      }
      if (!enabled) {
        flags.previousEnabled = enabled;
        // An unlisted program is added before being enabled; a listed but disabled one is only
        // enabled.
        if (!listed) {
          service.App(program_, kExceptionName);
          flags.applicationAdded = true;
        }
        service.AppEnable(program_, 1);
        flags.exceptionEnabled = true;
      }
      return 1;
    case kRestore:
      // The program's exception stays listed and enabled; only the allowing of exceptions is undone.
      flags.exceptionEnabled = false;
      flags.applicationAdded = false;
      // Exceptions are blocked again only if this program's open allowed them, and the flag is
      // cleared so a second restore does nothing.
      if (flags.blockAllCleared) {
        service.ExceptionsNotAllow(1);
        flags.blockAllCleared = false;
      }
      return 1;
    default:
      return 1;
  }
}

}  // namespace airhop
