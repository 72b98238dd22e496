// CRecoveryContext: where the maintenance tool finds its data, by its own folder and the user's
// language: DATA\ (the cabinet), DATA\language\XX\ (the language file), License\License.XX.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace airhop {

// The two-letter folder name of a locale ("de_DE.UTF-8" -> "DE", "zh_TW" -> "ZH", "zh_CN" -> "SC");
// "EN" for any other.
std::string LanguageFolderOf(std::string_view locale);
// The user's locale for messages: LC_ALL, LC_MESSAGES or LANG, the first that is set.
std::string UserMessagesLocale();

struct CRecoveryContext {
  std::filesystem::path program;         // the tool's own file
  std::filesystem::path program_folder;
  std::filesystem::path data_folder;
  std::filesystem::path language_folder;
  std::filesystem::path language_file;
  std::filesystem::path licence_file;

  static CRecoveryContext For(const std::filesystem::path& program, std::string_view locale);
};

// Whether a folder of the tool may steer what runs with administrator rights: it is a folder (not a
// link), owned by root or by `uid`, and writable by nobody else. A missing folder passes.
bool IsTrustedToolFolder(const std::filesystem::path& folder, unsigned uid);

}  // namespace airhop
