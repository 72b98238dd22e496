// A recording InstallSystem: every operation is written to calls() as one line ("service /service",
// "audio install", ...) and answers what the test set; nothing outside the test's root is touched.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "setup/engine/install_system.h"

namespace airhop::setup::testing {

class FakeInstallSystem final : public InstallSystem {
 public:
  void RunServiceProgram(const std::filesystem::path& folder, const std::string& switch_text) override;
  void WaitServiceState(const std::string& name) override { Record("wait " + name); }
  int AcquireVirethMutex() override { return Record("guard"), 1; }
  int StopService() override { return Record("stop"), 1; }
  int StartService() override { return Record("start"), 1; }
  int EnsureComServer() override { return Record("probe"), 1; }
  void Pause(unsigned ms) override { Record("pause " + std::to_string(ms)); }
  bool EnsureSupervisor(const std::filesystem::path&) override { return Record("supervisor"), supervisor_starts; }
  void RemoveSupervisor() override { Record("remove supervisor"); }
  bool EnsureGroupMember(const std::string& user, bool* created, bool* added) override;
  void RemoveGroupMember(const std::string& user, bool remove_group) override;
  bool EnsureFirewallModel(bool* created) override {
    *created = false;
    return true;
  }
  int InstallNdisProtocol(const std::filesystem::path&) override { return Record("ndis install"), 1; }
  int UninstallNdisProtocol() override { return Record("ndis remove"), 0; }
  int InstallAudioDriver(const std::filesystem::path&) override { return Record("audio install"), audio_result; }
  int UninstallAudioDriver(const std::filesystem::path&) override { return Record("audio remove"), 1; }
  int RemoveFirewallException(const std::filesystem::path&) override { return Record("firewall"), 1; }

  std::vector<std::string> calls() const;
  // Forgets the calls and what the group was; the answers stay.
  void Reset();
  // Only the calls that start with `prefix`.
  std::vector<std::string> CallsOf(const std::string& prefix) const;

  int audio_result = 1;
  bool supervisor_starts = true;
  bool group_exists = false;
  bool group_fails = false;

 private:
  void Record(std::string line);
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
};

}  // namespace airhop::setup::testing
