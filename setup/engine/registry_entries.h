// The registry entries an installation writes: the product's parent key with the installation's
// values, the product key, the uninstall entry, and the service's parameters. Every key made is
// added to the record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "setup/engine/install_record.h"

namespace airhop::setup {

// CInstallEngine::SetRegistryAccess: the parent key and the product key, read and write for the
// desktop users' group, full control for root.
bool SetRegistryAccess(InstallRecord* made);
// CInstallEngine::WriteProductKey: "AppPath", "Version", "InstalledOSVersion", "VAudioVersion", in
// this order up to the first failure, then the product key. 0 written, -1 not.
int WriteProductKey(const std::filesystem::path& install_folder, InstallRecord* made);
// CInstallEngine::WriteUninstallKey: the eleven values of the uninstall entry, root's alone. 0 when
// the key and every value were written, else -1.
int WriteUninstallKey(const std::filesystem::path& install_folder, const std::string& display_name,
                      std::uint32_t sub_version, InstallRecord* made);
// The service's parameters (a root-only key below the service's own): the desktop user programs
// start as, the X display and the sound server. Empty texts are not written.
bool WriteServiceParameters(const std::string& user, const std::string& display, const std::string& sound_server);
// Writes a REG_SZ value as Windows does: UTF-16 with its terminating zero.
bool WriteText(const char* key_path, const char* name, const std::string& text);
bool WriteDword(const char* key_path, const char* name, std::uint32_t value);

}  // namespace airhop::setup
