// The real system operations of the install and uninstall sequences (install_system.h).
//
// Every wait is bounded (the Part's waits without a limit are given one): a service program or driver
// helper that does not end is killed and logged, and the sequence goes on. The service manager is
// the supervisor airhop_scm; the service's COM registration is probed by connecting to its socket.
// The drivers are installed through the driver installer stand-ins in the installation folder: the
// library KVP_ID.so, or on a 64-bit system the helper program KVP_ID64.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/services/service_manager.h"
#include "platform/sync/named_mutex.h"
#include "setup/engine/install_system.h"

namespace airhop::setup {

struct SystemOperationsOptions {
  unsigned program_wait_ms = 120000;  // a service program or the 64-bit driver helper
  unsigned service_round_ms = 1000;   // one round of the service-state wait (31 rounds at most)
  unsigned service_wait_ms = 30000;   // a stop or start to settle
  unsigned guard_wait_ms = 30000;     // the AutoPlay guard's mutex
  unsigned pause_scale_percent = 100; // the sequence's pauses, scaled (tests shorten them)
  bool native64 = true;               // a 64-bit system: the 64-bit driver helper is used
  unsigned supervisor_wait_ms = 15000;  // a started supervisor to answer
  // A supervisor the install started itself to end (it stops its services first, each within its
  // own stop time-out); killed after that.
  unsigned supervisor_stop_ms = 90000;
  // Where the unit is enabled with systemctl: only where systemd runs the system root's system.
  bool use_systemctl = false;
  std::filesystem::path systemctl = "/usr/bin/systemctl";
};

class SystemOperations final : public InstallSystem {
 public:
  SystemOperations(platform::ServiceManager& services, SystemOperationsOptions options);

  void RunServiceProgram(const std::filesystem::path& folder, const std::string& switch_text) override;
  void WaitServiceState(const std::string& name) override;
  int AcquireVirethMutex() override;
  int StopService() override;
  int StartService() override;
  int EnsureComServer() override;
  void Pause(unsigned ms) override;
  bool EnsureSupervisor(const std::filesystem::path& install_folder) override;
  void RemoveSupervisor() override;
  bool EnsureGroupMember(const std::string& user, bool* created, bool* added) override;
  void RemoveGroupMember(const std::string& user, bool remove_group) override;
  bool EnsureFirewallModel(bool* created) override;
  int InstallNdisProtocol(const std::filesystem::path& install_folder) override;
  int UninstallNdisProtocol() override;
  int InstallAudioDriver(const std::filesystem::path& install_folder) override;
  int UninstallAudioDriver(const std::filesystem::path& install_folder) override;
  int RemoveFirewallException(const std::filesystem::path& install_folder) override;

  // CInstallEngine::RunDriverInstaller64: 1 when the helper ended with a nonzero exit code.
  int RunDriverInstaller64(const std::filesystem::path& folder, bool install);
  // CInstallEngine::ProbeComServer: 1 when the service's socket takes a connection.
  static int ProbeComServer();

 private:
  bool SupervisorAnswers();
  bool WaitForSupervisor();
  // Ends the supervisor that EnsureSupervisor started without systemd, bounded.
  void StopStartedSupervisor();
  int Systemctl(std::vector<std::string> arguments);
  platform::ServiceManager& services_;
  SystemOperationsOptions options_;
  platform::NamedMutex vireth_;
};

// The display name of the main program's firewall exception.
inline constexpr char kFirewallExceptionName[] = "TARVO Airhop Connection Ver.1.26";

// Writes the main program's exception into the firewall model (all profiles, enabled) unless the
// model lets the installed main program through already; false when the model cannot be read or
// written.
bool AllowMainProgramThroughFirewall();

// CInstallEngine::DeleteOemInf: the first "oem*.inf" of the driver store whose key in section has
// exactly that value is deleted with its ".PNF" companion; 1 when one was.
int DeleteOemInf(const std::string& section, const std::string& key, const std::string& value);
// CInstallEngine::DeleteAudioDriverFile: 1 when the driver file is gone (or was never there).
int DeleteAudioDriverFile();
// IsNative64Bit: whether this machine runs 64-bit programs natively.
bool IsNative64Bit();
// Whether systemd manages the system the system root is (its "run/systemd/system" folder exists).
bool SystemdRuns();
// The unit's text for a supervisor in `install_folder`.
std::string SupervisorUnitText(const std::filesystem::path& install_folder);

}  // namespace airhop::setup
