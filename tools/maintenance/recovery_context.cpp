/*
 * Derives the maintenance tool's paths from its own location and a locale, reads the messages
 * locale from the environment, and checks a folder's ownership and permissions with lstat. For
 * turns the locale into a language folder first, then builds every path under the program's parent
 * folder, so "/opt/x/tool" with "fr_FR" gives "/opt/x/DATA/language/FR/language.ini" and
 * "/opt/x/License/License.FR".
 */
#include "tools/maintenance/recovery_context.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/core/text.h"

namespace airhop {

std::string LanguageFolderOf(std::string_view locale) {
  // Only the first five characters count, lowered: "zh_TW.UTF-8" becomes "zh_tw" with primary
  // "zh"; an empty locale ends at "EN".
  const std::string l = platform::AsciiLower(locale.substr(0, 5));
  const std::string primary = l.substr(0, 2);
  static constexpr std::pair<const char*, const char*> kFolders[] = {
      {"de", "DE"}, {"en", "EN"}, {"es", "ES"}, {"fr", "FR"}, {"it", "IT"}, {"ja", "JA"}};
  for (const auto& [code, folder] : kFolders) {
    if (primary == code) return folder;
  }
  if (primary == "zh") {
    // Chinese needs a separator and two region letters; a bare "zh" has no region and falls
    // through to "EN".
    const std::string region = l.size() >= 5 && (l[2] == '_' || l[2] == '-') ? l.substr(3, 2) : "";
    if (region == "tw" || region == "hk" || region == "mo") return "ZH";
    if (region == "cn" || region == "sg") return "SC";
  }
  return "EN";
}

std::string UserMessagesLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable set to an empty string is skipped, so LANG is read after an empty LC_ALL.
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

CRecoveryContext CRecoveryContext::For(const std::filesystem::path& program, std::string_view locale) {
  const std::string language = LanguageFolderOf(locale);
  CRecoveryContext c;
  c.program = program;
  c.program_folder = program.parent_path();
  c.data_folder = c.program_folder / "DATA";
  c.language_folder = c.data_folder / "language" / language;
  c.language_file = c.language_folder / "language.ini";
  c.licence_file = c.program_folder / "License" / ("License." + language);
  return c;
}

bool IsTrustedToolFolder(const std::filesystem::path& folder, unsigned uid) {
  struct stat st {};
  // lstat does not follow a link, so a symbolic link fails the directory check below; any failure
  // other than a missing path rejects the folder.
  if (::lstat(folder.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != uid) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace airhop
