// The projector manager's firewall operation on Windows XP with Service Pack 2 and Windows Vista:
// the check through the Windows Firewall's current profile and the change through the privileged
// service's firewall methods (`CProjectorManager::SetFWSetting`), and the record of what was changed
// so that the end of the program can undo it.
#pragma once

#include <string>

#include "platform/core/win_version.h"

namespace airhop {

// What the program changed in the firewall (the projector manager's flags).
struct FirewallFlags {
  // Inbound blocking was switched off (block-all cleared; on Windows XP: exceptions were allowed).
  bool blockAllCleared = false;
  // The program's exception was added or enabled by the program.
  bool exceptionEnabled = false;
  // The program was added to the exception list.
  bool applicationAdded = false;
  // The exception's enabled value before the program changed it.
  bool previousEnabled = false;
  // The private profile's blocking was switched off.
  bool privateBlockCleared = false;
};

class CFirewallSetting {
 public:
  enum Mode { kCheck = 0, kOpen = 1, kRestore = 2 };
  static constexpr int kErrorNoFirewallManager = 56;
  static constexpr int kErrorFirewallRead = 57;
  static constexpr char kExceptionName[] = "TARVO Airhop Connection Ver.1.26";

  // `program`: the main program's full path, the exception's path.
  CFirewallSetting(platform::WinVersion version, std::string program);

  // 0 check (1: the program passes), 1 open (1 also when the firewall is off), 2 restore. 0 with
  // `error()` 56 or 57 when the firewall cannot be read.
  int SetFWSetting(int mode, FirewallFlags& flags);
  int error() const { return error_; }

 private:
  platform::WinVersion version_;
  std::string program_;
  int error_ = 0;
};

}  // namespace airhop
