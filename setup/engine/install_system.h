// The system operations the install and uninstall sequences are built from: the service program and
// the service's states, the AutoPlay guard's mutex, the drivers, the group of the desktop users, the
// supervisor that runs the service. A seam: the sequences are tested against a recording fake
// (testing/fake_install_system.h), the real operations (system_operations.h) against the system.
#pragma once

#include <filesystem>
#include <string>

namespace airhop::setup {

class InstallSystem {
 public:
  virtual ~InstallSystem() = default;

  // CInstallEngine::RunAndWait: runs <folder>/KVP_AHSA with the switch and waits for it, bounded (a
  // program that does not end is killed and logged). A missing program is no error.
  virtual void RunServiceProgram(const std::filesystem::path& folder, const std::string& switch_text) = 0;
  // CInstallEngine::WaitServiceState: waits, bounded, until the service is present or gone.
  virtual void WaitServiceState(const std::string& name) = 0;
  // CInstallEngine::AcquireVirethMutex: 1 held (kept until the process ends), 0 not.
  virtual int AcquireVirethMutex() = 0;
  virtual int StopService() = 0;       // 1 stopped or not running
  virtual int StartService() = 0;      // 1 running
  virtual int EnsureComServer() = 0;   // probes the service's socket, restarting it between probes
  // Pauses the sequence (the Part's Sleep between steps); the fake does not wait.
  virtual void Pause(unsigned ms) = 0;

  // The supervisor that runs the service: started where it does not run (the systemd unit where
  // systemd runs). False when it could not be reached.
  virtual bool EnsureSupervisor(const std::filesystem::path& install_folder) = 0;
  // Undoes EnsureSupervisor: where systemd runs it, the unit stopped and disabled; without systemd,
  // the supervisor the install started (root's, running the installation's program) ended, which
  // stops its services. Then the unit's file (when it is what an installation writes) removed and
  // systemd told.
  virtual void RemoveSupervisor() = 0;
  // Group "airhop" made when missing (true in `created`) and `user` added to it when not a member
  // (true in `added`). False when either failed.
  virtual bool EnsureGroupMember(const std::string& user, bool* created, bool* added) = 0;
  // The firewall stand-ins' model folder, made when missing: root's, of the desktop users' group and
  // writable by it; and the main program's exception in the model. `created` when this call made
  // the folder; false when it could not be made or the exception not written.
  virtual bool EnsureFirewallModel(bool* created) = 0;
  // The reverse of EnsureGroupMember, for undoing a failed run.
  virtual void RemoveGroupMember(const std::string& user, bool remove_group) = 0;

  virtual int InstallNdisProtocol(const std::filesystem::path& install_folder) = 0;
  virtual int UninstallNdisProtocol() = 0;
  // 1 installed, 0 failed, -2 the driver installer library is missing.
  virtual int InstallAudioDriver(const std::filesystem::path& install_folder) = 0;
  virtual int UninstallAudioDriver(const std::filesystem::path& install_folder) = 0;
  // Firewall exception of the main program (the uninstall's step); 1 done.
  virtual int RemoveFirewallException(const std::filesystem::path& install_folder) = 0;
};

}  // namespace airhop::setup
