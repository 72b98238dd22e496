/*
 * Carries the firewall handling through its versions: IsFirewallBlocking picks the check,
 * CheckFirewall asks the question once and opens through RunFirewallHelper, and
 * FirewallBackupRecovery undoes or records what was opened. The check is IsFirewall on 7 and
 * later, CFirewallSetting on Vista or a service pack above 1, and the KVP_AHFW library's port
 * entries otherwise. Opening goes through the setting, the library's port entries or the elevated
 * helper, whose exit bits collect in flags_. FirewallBackupRecovery reads those flags later and
 * either runs the helper with a block flag or stores them in the registry for the next run.
 * m_bFirewallAsked and m_bFirewallOpenAgreed carry the question's outcome across calls.
 */
#include "app/firewall/firewall_control.h"

#include "app/settings/product_keys.h"
#include "common/log/channel_writers.h"
#include "platform/registry/registry_key.h"
#include "platform/ui/ui_types.h"

namespace airhop {

namespace {

// Every check and opening covers all four pairs of these ports with TCP and UDP.
constexpr int kPorts[] = {3620, 3621};
constexpr int kProtocols[] = {6, 17};  // TCP, UDP

CRegistryKey ProductKey() { return CRegistryKey(platform::RegRoot::kLocalMachine, kProductKeyPath); }

}  // namespace

CFirewallControl::CFirewallControl(FirewallEnvironment environment)
    : env_(std::move(environment)), setting_(env_.version, env_.program) {}

// Without an adapters callback the list is empty, so the library paths find nothing to check or
// open.
std::vector<std::string> CFirewallControl::Adapters() const { return env_.adapters ? env_.adapters() : std::vector<std::string>{}; }

int CFirewallControl::IsFirewall() { return IsFirewallBlockingProgram(env_.folder, env_.program); }

int CFirewallControl::IsFirewallBlocking() {
  if (platform::IsWindows7OrLater(env_.version)) return IsFirewall();
  // The check mode's 0 is taken as blocking and any other result as not blocking.
  if (IsVistaOrLater() || GetServicePack() > 1) return setting_.SetFWSetting(CFirewallSetting::kCheck, flags_) == 0 ? 1 : 0;
  // A library that cannot be loaded or bound counts as not blocking, so the question is not asked.
  if (library_.Load(env_.folder, GetServicePack()) == 0 || !library_.bound()) return 0;
  const RvfwFunctions& f = library_.f();
  if (f.EnumNICInterface() < 0) return 0;
  for (const std::string& adapter : Adapters()) {
    if (f.IsInternetFirewallEnabled(adapter.c_str()) == 0) continue;
    // Entries are enumerated before IsEnablePort is asked, the same order SetFirewallPorts keeps.
    f.EnumPortEntry(adapter.c_str());
    for (int port : kPorts) {
      for (int protocol : kProtocols) {
        // Any one of the four pairs that is not enabled is enough to count as blocking.
        if (f.IsEnablePort(adapter.c_str(), port, protocol) == 0) return 1;
      }
    }
    return 0;  // only the first adapter whose firewall is on is asked
  }
  return 0;
}

int CFirewallControl::CheckFirewall() {
  // OS type 1 is never checked and always passes.
  if (GetOSType() == 1) return 1;
  const bool later = IsVistaOrLater() || GetServicePack() > 1;
  // On a repeated call, Vista or later, or XP above service pack 1, ends here. Earlier versions
  // run the restore step and the helper again; RunFirewallHelper does nothing unless the user
  // agreed.
  if (m_bFirewallAsked != 0) {
    if (later) return 1;
    FirewallBackupRecovery(0);
    return RunFirewallHelper();
  }
  // Marking the question as asked before the check means a non-blocking firewall is not checked
  // again on later versions. Earlier versions keep checking until it blocks.
  if (later) m_bFirewallAsked = 1;
  if (IsFirewallBlocking() == 0) return 1;
  m_bFirewallAsked = 1;
  // Without a message callback the answer counts as no, and the program carries on.
  const int answer = env_.show_message ? env_.show_message(kQuestion, ui::MB_YESNO | ui::MB_ICONQUESTION) : ui::IDNO;
  if (answer != ui::IDYES) return 1;
  m_bFirewallOpenAgreed = 1;
  if (!IsVistaOrLater()) FirewallBackupRecovery(0);
  return RunFirewallHelper();
}

std::optional<platform::ExitStatus> CFirewallControl::RunHelper(const char* flag) {
  platform::Elevator& elevator = env_.elevator != nullptr ? *env_.elevator : default_elevator_;
  std::optional<platform::SpawnedProcess> helper = elevator.Start(env_.folder / kHelper, {flag});
  if (!helper) {
    WriteManagerLog("AH:Firewall helper %s could not be started.", flag);
    return std::nullopt;
  }
  platform::ExitStatus status;
  auto ended = [&] {
    status = helper->Wait(0);
    return status.kind != platform::ExitStatus::Kind::kTimedOut;
  };
  if (env_.pump) {
    env_.pump(ended);
  }
  if (status.kind == platform::ExitStatus::Kind::kTimedOut || !env_.pump) status = helper->Wait();
  return status;
}

int CFirewallControl::RunFirewallHelper() {
  if (m_bFirewallOpenAgreed == 0 || IsFirewallBlocking() == 0) return 1;
  // OS type 2 above service pack 1 opens through the setting. It returns the setting's own result
  // rather than 1.
  if (GetOSType() == 2 && GetServicePack() > 1) return setting_.SetFWSetting(CFirewallSetting::kOpen, flags_);
  if (GetOSType() == 2) {
    if (library_.Load(env_.folder, GetServicePack()) == 0 || !library_.bound()) return 0;
    const RvfwFunctions& f = library_.f();
    const std::vector<std::string> adapters = Adapters();
    // Every adapter's settings are saved before any is changed, so one failure leaves all adapters
    // untouched.
    for (const std::string& adapter : adapters) {
      if (f.SaveICFInfo(adapter.c_str()) == 0) return 0;
    }
    for (const std::string& adapter : adapters) {
      if (f.IsInternetFirewallEnabled(adapter.c_str()) != 0 && SetFirewallPorts(adapter) == 0) return 0;
    }
    return 1;
  }
  const std::optional<platform::ExitStatus> status = RunHelper("-set");
  if (!status) return 0;
  // pkexec's own codes (the user said no, nobody may), or a signal: the helper changed nothing that
  // it could report, and the firewall is not open.
  if (status->kind != platform::ExitStatus::Kind::kExited || status->code > kHighestHelperCode) {
    WriteManagerLog("AH:Firewall helper did not run (%d).",
                    status->kind == platform::ExitStatus::Kind::kExited ? status->code : -status->signal);
    return 0;
  }
  // Only exit codes 0..7 reach this point. Each bit records what the helper opened so the end can
  // undo it; bit 2 is not undone by the block flags.
  if (status->code & 1) flags_.blockAllCleared = true;
  if (status->code & 2) flags_.exceptionEnabled = true;
  if (status->code & 4) flags_.privateBlockCleared = true;
  return 1;
}

int CFirewallControl::SetFirewallPorts(const std::string& adapter) {
  const RvfwFunctions& f = library_.f();
  if (!library_.bound()) return 0;
  const char* name = adapter.c_str();
  // A negative count means the adapter's entries cannot be read.
  const int count = f.EnumPortEntry(name);
  if (count < 0) return 0;
  bool present[2][2] = {};
  for (int i = 0; i < count; ++i) {
    const int port = f.GetPortEntry(name, i);
    const int protocol = f.GetPortEntryIPProtocol(name, i);
    for (int p = 0; p < 2; ++p) {
      // Marks each of the four port and protocol pairs already present, whatever its enabled
      // state.
      for (int q = 0; q < 2; ++q) present[p][q] = present[p][q] || (port == kPorts[p] && protocol == kProtocols[q]);
    }
  }
  for (int p = 0; p < 2; ++p) {
    for (int q = 0; q < 2; ++q) {
      // Each missing pair is added as a single-port range. A nonzero result from AddPortEntry is a
      // failure.
      if (!present[p][q] && f.AddPortEntry(name, kEntryName, kPorts[p], kPorts[p], kProtocols[q]) != 0) return 0;
    }
  }
  // Enumerated again so that enabling sees the entries just added.
  if (f.EnumPortEntry(name) < 0) return 0;
  for (int port : kPorts) {
    for (int protocol : kProtocols) {
      if (f.EnablePortEntry(name, port, protocol) != 0) return 0;
    }
  }
  return 1;
}

int CFirewallControl::FirewallBackupRecovery(int store) {
  if (!IsVistaOrLater()) {
    // Before Vista, the setting's restore runs only above service pack 1; otherwise there is
    // nothing to undo.
    if (GetServicePack() > 1) return setting_.SetFWSetting(CFirewallSetting::kRestore, flags_);
    return 1;
  }
  const CRegistryKey key = ProductKey();
  std::uint32_t saved = 0;
  // A record left by an earlier session is merged into flags_ and deleted, so it is undone only
  // once. Only bits 1 and 4 are stored, so the exception is never undone.
  if (key.ReadDwordNoCreate(regvalue::kFWBackupRecovery, &saved) != 0) {
    key.DeleteValue(regvalue::kFWBackupRecovery);
    if (saved & 1) flags_.blockAllCleared = true;
    if (saved & 4) flags_.privateBlockCleared = true;
  }
  if (!flags_.blockAllCleared && !flags_.privateBlockCleared) return 1;
  if (store == 0) {
    // Both bits give "-block_all", block-all alone "-block", and the private block alone
    // "-block_private".
    const char* flag = flags_.blockAllCleared && flags_.privateBlockCleared ? "-block_all"
                       : flags_.blockAllCleared                             ? "-block"
                                                                            : "-block_private";
    const std::optional<platform::ExitStatus> status = RunHelper(flag);
    // A helper that could not start, or that pkexec did not run, changed nothing: what is still open
    // stays on record.
    if (!status || status->kind != platform::ExitStatus::Kind::kExited || status->code > kHighestHelperCode) return 0;
    flags_.blockAllCleared = false;
    flags_.privateBlockCleared = false;
    return 1;
  }
  // Stores 4 for the private block plus 1 for block-all, so both together give 5. All flags, the
  // exception included, are then cleared so nothing is undone twice in this run.
  key.WriteDword(regvalue::kFWBackupRecovery,
                 4u * (flags_.privateBlockCleared ? 1u : 0u) + (flags_.blockAllCleared ? 1u : 0u));
  flags_.blockAllCleared = false;
  flags_.privateBlockCleared = false;
  flags_.exceptionEnabled = false;
  return 1;
}

void CFirewallControl::Cleanup(int store) {
  if (GetOSType() != 1) FirewallBackupRecovery(store);
  // The library is freed on every path, OS type 1 included.
  library_.Free();
}

}  // namespace airhop
