// CInstallContext and CVersionChecker: what the installer knows before it does anything: where it
// runs from, the medium's versions and the installed ones, the user's language, the Windows version
// of the profile.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace airhop::setup {

// The folder code of a user-interface language (a LANGID: primary language in the low 10 bits,
// sub-language above): "AR", "ZH", "SC", ..., "EN" for any other.
std::string LanguageFolderCode(std::uint16_t langid);
// The user's interface language as a LANGID, from the locale variables (LC_ALL, LC_MESSAGES, LANG):
// "de_DE.UTF-8" is German, "zh_TW" Chinese (Taiwan); 0x0409 (English) when none names a language.
std::uint16_t UserUiLanguage();

class CVersionChecker {
 public:
  // Reads both 4-byte files; 1 only when both gave exactly 4 bytes (the version is taken from the
  // first when it did, the sub-version only when both did).
  int ReadVersionFiles(const std::filesystem::path& version, const std::filesystem::path& sub_version);
  void IsMediaNewer(const std::filesystem::path& installed_folder, const std::filesystem::path& data_folder,
                    std::uint32_t installed_version, std::uint32_t installed_sub_version);

  std::uint32_t media_version = 0;
  std::uint32_t media_sub_version = 0;
  std::uint32_t installed_version = 0;
  std::uint32_t installed_sub_version = 0;
  std::uint32_t sub_version_switch = 1;
  std::uint32_t media_newer = 0;
};

struct CInstallContext {
  int windows_version = 0;
  std::filesystem::path module_folder;     // where the installer runs from
  std::filesystem::path installed_folder;  // empty when nothing is installed
  std::filesystem::path main_program;      // empty when nothing is installed
  std::uint32_t installed_version = 0;
  std::uint32_t installed_sub_version = 0;
  std::uint32_t installed_audio_version = 0;
  std::uint32_t media_audio_version = 0;
  std::filesystem::path language_file;
  std::filesystem::path help_folder;       // the help pages, in place of "ahc_tbs.chm"
  std::filesystem::path language_folder;
  std::filesystem::path licence_file;
  std::filesystem::path data_folder;
  CVersionChecker checker;

  // CInstallContext::Load for a program in `module_folder`. The installed folder is the fixed
  // installation folder, counted as installed when the product's parent key has an "AppPath"; the
  // versions come from the parent key or the uninstall entry.
  int Load(const std::filesystem::path& module_folder, int windows_version, std::uint16_t ui_language);
};

// The language a medium in `module_folder` is shown in: `ui_language` where the medium carries both
// its language file and its licence text, else English (0x0409). A medium carries some languages only.
std::uint16_t LanguageOnMedium(const std::filesystem::path& module_folder, std::uint16_t ui_language);

// The desktop user who asked for a program that runs as root: the user pkexec names (PKEXEC_UID), else
// the user sudo names (SUDO_UID). Both variables are set by the elevating program itself, which
// replaces any value the caller had. Nothing for a program that does not run as root, for a value
// that is no user id, and for root itself.
std::optional<uid_t> ElevatingUser(uid_t euid, const char* pkexec_uid, const char* sudo_uid);

// A 4-byte little-endian file; nothing unless it holds exactly 4 bytes.
bool ReadDwordFile(const std::filesystem::path& file, std::uint32_t* value);

}  // namespace airhop::setup
