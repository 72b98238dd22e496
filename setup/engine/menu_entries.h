// The desktop's menu entries in place of the start menu's shortcuts: three ".desktop" files with
// fixed ASCII names in the applications folder. The translated texts (78, 66, 83) appear only as
// their Name= values, escaped; everything that says what runs is fixed by the installation.
#pragma once

#include <filesystem>
#include <string>

#include "setup/engine/install_record.h"

namespace airhop::setup {

inline constexpr char kMainEntryFile[] = "airhop-connection.desktop";
inline constexpr char kSettingsEntryFile[] = "airhop-connection-settings.desktop";
inline constexpr char kHelpEntryFile[] = "airhop-connection-help.desktop";
inline constexpr char kHelpStartPage[] = "hk_00010.htm";

// The text of a Name= value: line breaks and other control characters become blanks, a backslash is
// escaped.
std::string DesktopEntryValue(std::string_view text);

// CInstallEngine::CreateShortcuts: writes the three entries (each file recorded); 1 when all were
// written.
int CreateMenuEntries(const std::filesystem::path& install_folder, const std::string& main_name,
                      const std::string& settings_name, const std::string& help_name, InstallRecord* made);

}  // namespace airhop::setup
