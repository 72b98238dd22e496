// CKVP_RVFWVApp: the firewall helper. Run as root, it lets the main program's projector traffic
// through the firewall ("-set") and puts the firewall back afterwards ("-block", "-block_private",
// "-block_all"), and reports what "-set" changed in its exit code:
//   1 inbound blocking was switched off, 2 the program's exception was added, 4 the private
//   profile's blocking was switched off (Windows 7 and later only).
// It takes nothing from its caller but the mode: the program it opens the firewall for is
// "KVP_AH" in its own folder, and the library it uses is "TR_AHFW7.so" there. Windows 7 and later
// go through that library; earlier systems through the Windows Firewall (the model's current
// profile). No window, no message, no log.
#pragma once

#include <filesystem>

#include "platform/core/win_version.h"
#include "tools/firewall_helper/command_line.h"

namespace airhop {

class CKVP_RVFWVApp {
 public:
  static constexpr char kExceptionName[] = "TARVO Airhop Connection Ver.1.26";
  static constexpr char kProgramName[] = "KVP_AH";
  static constexpr char kLibraryName[] = "TR_AHFW7.so";

  // `folder`: the helper's own folder (where the main program and the library lie).
  CKVP_RVFWVApp(std::filesystem::path folder, platform::WinVersion version);

  // Runs the mode; the process exit code (only SET gives anything but 0).
  int Run(FirewallHelperMode mode);

  std::filesystem::path ProgramPath() const { return folder_ / kProgramName; }

 private:
  void SetException7();
  void SetException();
  void Block7(int privateProfile, int otherProfiles);

  std::filesystem::path folder_;
  platform::WinVersion version_;
  bool block_all_cleared_ = false;
  bool exception_added_ = false;
  bool private_cleared_ = false;
};

}  // namespace airhop
