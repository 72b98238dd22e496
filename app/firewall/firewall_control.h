// The main program's firewall handling: the check at every attempt, the question whether to open the
// firewall (message 65), the opening and the undoing at the end, by Windows version:
//   Windows 2000, Server 2003  not checked
//   XP before Service Pack 2   port entries 3620 and 3621, TCP and UDP, through KVP_AHFW
//   XP Service Pack 2, Vista   the Windows Firewall's current profile (CFirewallSetting); XP opens
//                              through the service, Vista through the firewall helper
//   7 and later                TR_AHFW7's IsFirewall; opened and undone by the firewall helper
// The firewall helper ("KVP_AHFWV" in the program's folder) runs with administrator rights through
// the elevator while the GUI thread pumps. Its exit code carries what "-set" changed (1 block-all
// cleared, 2 exception added, 4 private block cleared); a code above 7 (pkexec's 126 and 127, a
// signal) means it did not run. What it opened is undone at the end with "-block", "-block_private"
// or "-block_all"; when the desktop session ends first, the bits are kept in "FWBackupRecovery" and
// the next run undoes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/firewall/firewall_library.h"
#include "app/firewall/firewall_setting.h"
#include "platform/core/win_version.h"
#include "platform/process/elevator.h"

namespace airhop {

struct FirewallEnvironment {
  platform::WinVersion version = platform::WinVersion::k7;
  // The program's folder: KVP_AHFW.so, TR_AHFW7.so and KVP_AHFWV lie there.
  std::filesystem::path folder;
  // The main program's full path: the program the firewall lets through.
  std::string program;
  // The projector manager's adapters (interface names), in its order.
  std::function<std::vector<std::string>()> adapters;
  // Shows message `id` with MessageBoxW flags `type` and no owner; returns the button.
  std::function<int(int id, std::uint32_t type)> show_message;
  // Runs the GUI thread's messages until `done` holds; null: just waits.
  std::function<void(const std::function<bool()>& done)> pump;
  platform::Elevator* elevator = nullptr;  // null: the pkexec elevator
};

class CFirewallControl {
 public:
  static constexpr char kHelper[] = "KVP_AHFWV";
  static constexpr char kEntryName[] = "TARVO Airhop Connection Ver.1.26";
  static constexpr int kQuestion = 65;
  // Highest exit code "-set" can give; anything above it did not come from the helper.
  static constexpr int kHighestHelperCode = 7;

  explicit CFirewallControl(FirewallEnvironment environment);

  // `CAHApp::CheckFirewall`: 0 reports message 55.
  int CheckFirewall();
  // `CAHApp::Cleanup`'s firewall part (`store` 1: the desktop session ends).
  void Cleanup(int store);

  int IsFirewallBlocking();
  int RunFirewallHelper();
  int FirewallBackupRecovery(int store);
  int SetFirewallPorts(const std::string& adapter);
  int IsFirewall();

  int m_bFirewallAsked = 0;
  int m_bFirewallOpenAgreed = 0;
  FirewallFlags& flags() { return flags_; }

 private:
  int GetOSType() const { return platform::OsTypeOf(env_.version); }
  int GetServicePack() const { return platform::ServicePackOf(env_.version); }
  bool IsVistaOrLater() const { return platform::IsVistaOrLater(env_.version); }
  std::vector<std::string> Adapters() const;
  // Runs the helper with `flag` and waits while the GUI pumps; its exit status.
  std::optional<platform::ExitStatus> RunHelper(const char* flag);

  FirewallEnvironment env_;
  platform::PkexecElevator default_elevator_;
  CFirewallLibrary library_;
  CFirewallSetting setting_;
  FirewallFlags flags_;
};

}  // namespace airhop
