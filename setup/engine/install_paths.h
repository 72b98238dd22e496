// Where the installation puts things, below the system root, and the names it writes. Every path
// here is fixed: privileged code never takes one from a value a desktop user could write ("AppPath"
// only records the installation folder for others to read).
#pragma once

#include <cstdint>
#include <filesystem>

namespace airhop::setup {

inline constexpr char kProductGuid[] = "{D238319D-E07D-467a-A606-DDA09D64749F}";
inline constexpr char kUninstallKeyPath[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{D238319D-E07D-467a-A606-DDA09D64749F}";
inline constexpr char kUninstallParentPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr char kVendorKeyPath[] = "SOFTWARE\\FENWA TARVO CORPORATION";
inline constexpr char kInstallAudioDriverKeyPath[] = "SOFTWARE\\FENWA TARVO CORPORATION\\Airhop\\1.26\\InstallAudioDriver";
inline constexpr char kRunOnceKeyPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

inline constexpr std::uint32_t kThisVersion = 126;
inline constexpr char kVersionSuffix[] = " Ver.1.26";

// File names in the media and installation folders.
inline constexpr char kInstallerProgram[] = "KVP_AHSE";
inline constexpr char kMainProgram[] = "KVP_AH";
inline constexpr char kSettingsProgram[] = "KVP_AHST";
inline constexpr char kServiceProgram[] = "KVP_AHSA";
inline constexpr char kUninstallerProgram[] = "KVP_AHUi";
inline constexpr char kSupervisorProgram[] = "airhop_scm";
inline constexpr char kDataFolder[] = "AHDATA";
inline constexpr char kProgramCabinet[] = "AH.cab";
inline constexpr char kManifestSuffix[] = ".manifest";
inline constexpr char kHelpFolder[] = "html";  // the help pages, in place of "ahc_tbs.chm"

struct InstallPaths {
  // The installation folder (opt/airhop).
  static std::filesystem::path InstallDir();
  // The elevated installer's copy of the medium: root's, 0700, made anew for each run.
  static std::filesystem::path StagingDir();
  // What the installation made, for the uninstaller (root's, 0600).
  static std::filesystem::path RecordFile();
  // The desktop's menu entries (usr/share/applications).
  static std::filesystem::path ApplicationsDir();
  // The stand-in for the Windows folder: its driver store ("inf") and drivers folder
  // ("system32/drivers").
  static std::filesystem::path WindowsDir();
  // The unit that starts the supervisor where systemd runs (etc/systemd/system/airhop-scm.service).
  static std::filesystem::path SystemdUnit();
  // The firewall stand-ins' model folder (var/lib/airhop/firewall).
  static std::filesystem::path FirewallModelDir();
};

}  // namespace airhop::setup
