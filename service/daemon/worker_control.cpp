// Services and the firewall.
#include "outside/firewall/firewall_model.h"
#include "platform/core/sysroot.h"
#include "platform/nm/nm_service.h"
#include "service/daemon/service_control.h"
#include "service/daemon/wireless_service.h"
#include "service/daemon/worker.h"
#include "service/protocol/ahsa_protocol.h"

namespace airhop::service {

namespace proto = protocol;

namespace {

// The one program whose exception callers may manage, under the name the main program gives it.
constexpr char kMainProgram[] = "KVP_AH";
// Adding the exception needs this display name as well as the main program's path; enabling,
// disabling or removing it checks the path alone.
constexpr char kExceptionName[] = "TARVO Airhop Connection Ver.1.26";
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND): no authorized application of that path.
constexpr std::int32_t kNoSuchApplication = static_cast<std::int32_t>(0x80070002u);

// The profile the callers change: the one a projector's network gets.
constexpr unsigned kCurrentProfile = outside::kProfilePrivate;

// Finds the first rule with exactly this path whose profiles include the current one. A rule for
// the same path under other profiles only is not found, so adding one puts a new rule beside it.
outside::ProgramRule* RuleFor(outside::FirewallState& state, const std::string& path) {
  for (auto& rule : state.rules) {
    if (rule.path == path && (rule.profiles & kCurrentProfile) != 0) return &rule;
  }
  return nullptr;
}

}  // namespace

// Works from the caller's credentials alone and touches no session or journal, as a slow method.
// An empty or unreadable name answers 0 without a refusal; a name off the parameters' list is
// refused and logged.
Answer CAHSAWorker::ServiceStartStop(const platform::ipc::PeerCredentials& caller, const Request& r) {
  const auto name = ArrayText(r.first, kMaxServiceNameChars);
  if (!name || name->empty()) return Ok(0);
  if (!parameters_.MayChangeService(*name)) {
    LogRefusal(caller, r.method, "service not listed");
    return Refused();
  }
  if (IsNetworkManagerWlanService(services_, *name))
    return Ok(StartStopNetworkManager(r.method == proto::kSCStartService, parameters_.service_wait_ms));
  CServiceControl control(services_, parameters_.service_poll_ms, parameters_.service_wait_ms);
  // Only a value of exactly 1 takes the dependents along; any other value acts on the named
  // service alone.
  const bool with_dependents = r.value == 1;
  // Dependents are started and stopped only when the list names every one of them.
  const auto listed = [this](const std::string& dependent) { return parameters_.MayChangeService(dependent); };
  const int result = r.method == proto::kSCStartService ? control.StartService(*name, with_dependents, listed)
                                                         : control.StopService(*name, with_dependents, listed);
  // A dependent off the list turns the whole answer into a refusal; any other result, success or a
  // failure code, goes back as the method's result.
  if (result == CServiceControl::kDependentNotAllowed) {
    LogRefusal(caller, r.method, "a dependent service is not listed");
    return Refused();
  }
  return Ok(result);
}

Answer CAHSAWorker::ServiceIsActive(const Request& r) {
  const auto name = ArrayText(r.first, kMaxServiceNameChars);
  if (!name || name->empty()) return Ok(0);
  // For the Win32 query, the network manager's wireless service counts as active exactly when the
  // network manager runs.
  if (r.method == proto::kSCIsServiceActiveWIN32 && IsNetworkManagerWlanService(services_, *name))
    return Ok(platform::nm::NetworkManagerRuns() ? 1 : 0);
  CServiceControl control(services_, parameters_.service_poll_ms, parameters_.service_wait_ms);
  const std::uint32_t mask = r.method == proto::kSCIsServiceActiveWIN32 ? platform::kServiceWin32 : platform::kServiceDriver;
  return Ok(control.IsServiceActive(*name, mask));
}

// Applies one firewall method to the model; false when there is nothing to write (unchanged, or an
// error put in `hr`).
static bool ChangeFirewall(outside::FirewallState& state, const Request& r, const std::optional<std::string>& path,
                    const std::optional<std::string>& display, std::int32_t* hr) {
  outside::FirewallProfile& profile = state.Profile(kCurrentProfile);
  switch (r.method) {
    case proto::kFWOn:
      // Any nonzero value means on, so 1 and 5 both enable; asking for the state it already has
      // writes nothing.
      if (profile.enabled == (r.value != 0)) return false;
      profile.enabled = r.value != 0;
      return true;
    case proto::kFWExceptionsNotAllow:
      if (profile.block_all_inbound == (r.value != 0)) return false;
      profile.block_all_inbound = r.value != 0;
      return true;
    case proto::kFWApp: {
      outside::ProgramRule* rule = RuleFor(state, *path);
      // Adding over a disabled rule enables it under the given display name; adding over an
      // enabled one changes nothing, the name included.
      if (r.value != 0) {
        if (rule != nullptr && rule->enabled) return false;  // an enabled exception already
        if (rule != nullptr) {
          rule->enabled = true;
          rule->name = *display;
        } else {
          state.rules.push_back(outside::ProgramRule{kCurrentProfile, true, *path, *display});
        }
        return true;
      }
      if (rule == nullptr) {
        *hr = kNoSuchApplication;
        return false;
      }
      // Removal clears only the current profile's bit: a rule that also covers another profile
      // keeps it, and a rule left with no profile is dropped.
      rule->profiles &= ~kCurrentProfile;
      std::erase_if(state.rules, [](const outside::ProgramRule& p) { return p.profiles == 0; });
      return true;
    }
    // A missing rule is reported as no such application, an error result rather than a refusal.
    case proto::kFWAppEnable: {
      outside::ProgramRule* rule = RuleFor(state, *path);
      if (rule == nullptr) {
        *hr = kNoSuchApplication;
        return false;
      }
      if (rule->enabled == (r.value != 0)) return false;
      rule->enabled = r.value != 0;
      return true;
    }
  }
  return false;
}

Answer CAHSAWorker::Firewall(SessionState& s, const Request& r) {
  // The only path a caller may name is the main program's file under the install directory,
  // compared as exact text.
  const std::string main_program = (platform::SysRoot::InstallDir() / kMainProgram).string();
  std::optional<std::string> path, display;
  if (r.method == proto::kFWApp || r.method == proto::kFWAppEnable) {
    path = ArrayWideText(r.first, kMaxFirewallChars);
    if (r.method == proto::kFWApp) display = ArrayWideText(r.second, kMaxFirewallChars);
    // A missing path, or a missing display name for kFWApp whatever its value, is an invalid
    // argument, not a refusal.
    if (!path || (r.method == proto::kFWApp && !display)) return WithHr(proto::kE_INVALIDARG, 0);
    const bool adding = r.method == proto::kFWApp && r.value != 0;
    if (*path != main_program || (adding && *display != kExceptionName)) {
      LogRefusal(s, r.method, "not the main program's exception");
      return Refused();
    }
  }
  // Switching the firewall needs root; blocking all inbound is open to any admitted caller.
  if (r.method == proto::kFWOn && !IsRoot(s)) {
    LogRefusal(s, r.method, "root only");
    return Refused();
  }
  std::int32_t hr = proto::kS_OK;
  bool changed = false;
  // `changed` is kept apart from `stored` so the outcome can tell a failed write from nothing to
  // write.
  const bool stored = outside::FirewallModel::Update([&](outside::FirewallState& state) {
    changed = ChangeFirewall(state, r, path, display, &hr);
    return changed;
  });
  if (changed && !stored) {
    hr = proto::kE_FAIL;
  } else if (!changed && hr == proto::kS_OK) {
    // Nothing to change is success, when the firewall could be read at all.
    outside::FirewallState state;
    if (!outside::FirewallModel::Load(&state)) hr = proto::kE_FAIL;
  }
  return WithHr(hr, hr == proto::kS_OK ? 1 : 0);
}

}  // namespace airhop::service
