/*
 * Works out, before the installer acts, which language its texts use, who asked for it to run as
 * root, and which versions the medium and the installed product carry. LanguageFolderCode and
 * UserUiLanguage convert between LANGIDs and folder codes through two tables. LanguageOnMedium
 * keeps a language only where the medium has its files. CInstallContext::Load derives every medium
 * path from the module folder and reads the installed versions from the registry. It then hands
 * both sides to CVersionChecker::IsMediaNewer, which reads the 4-byte version files through
 * ReadDwordFile and sets media_newer.
 */
#include "setup/installer/install_context.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "app/settings/product_keys.h"
#include "platform/core/text.h"
#include "platform/profile/profile_file.h"
#include "platform/registry/reg_key.h"
#include "setup/engine/install_paths.h"

namespace airhop::setup {

namespace fs = std::filesystem;

namespace {

// Folder code for each primary language number. Primaries absent here fall back to "EN", and
// primary 4 is decided by sub-language in LanguageFolderCode.
struct Code {
  int primary;
  const char* code;
};
constexpr Code kCodes[] = {{1, "AR"},  {2, "BG"},  {3, "CA"},  {5, "CS"},  {6, "DA"},  {7, "DE"},  {8, "EL"},
                           {9, "EN"},  {10, "ES"}, {11, "FI"}, {12, "FR"}, {13, "HE"}, {14, "HU"}, {16, "IT"},
                           {17, "JA"}, {18, "KO"}, {19, "NL"}, {20, "NN"}, {21, "PL"}, {22, "PT"}, {24, "RO"},
                           {25, "RU"}, {26, "HR"}, {27, "SK"}, {28, "AR"}, {29, "SV"}, {30, "TH"}, {31, "TR"},
                           {33, "IN"}, {34, "UK"}, {36, "SL"}, {42, "VI"}, {62, "MS"}};

// Maps the lower-case language part of a locale name to its primary language; "nb", "nn" and "no"
// all give 20.
struct Locale {
  const char* language;
  int primary;
};
constexpr Locale kLocales[] = {{"ar", 1},  {"bg", 2},  {"ca", 3},  {"zh", 4},  {"cs", 5},  {"da", 6},  {"de", 7},
                               {"el", 8},  {"en", 9},  {"es", 10}, {"fi", 11}, {"fr", 12}, {"he", 13}, {"hu", 14},
                               {"it", 16}, {"ja", 17}, {"ko", 18}, {"nl", 19}, {"nb", 20}, {"nn", 20}, {"no", 20},
                               {"pl", 21}, {"pt", 22}, {"ro", 24}, {"ru", 25}, {"hr", 26}, {"sk", 27}, {"sq", 28},
                               {"sv", 29}, {"th", 30}, {"tr", 31}, {"id", 33}, {"uk", 34}, {"sl", 36}, {"vi", 42},
                               {"ms", 62}};

// Returns false unless the key opens and the value exists, has the DWORD type and is exactly 4
// bytes. In that case *out is left untouched, so the caller keeps its earlier value.
bool ReadRegDword(const char* key_path, const char* name, std::uint32_t* out) {
  platform::RegKey key;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  if (key.Open(platform::RegRoot::kLocalMachine, key_path, platform::kKeyRead) != platform::kRegOk ||
      key.QueryValue(name, &type, &data) != platform::kRegOk || type != platform::kRegDword || data.size() != 4) {
    return false;
  }
  std::memcpy(out, data.data(), 4);
  return true;
}

// Drops trailing slashes so that appending "/AHVer" gives a single separator: "/m/AHDATA//"
// becomes "/m/AHDATA", while "/" alone stays.
std::string Trimmed(fs::path folder) {
  std::string text = folder.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string LanguageFolderCode(std::uint16_t langid) {
  // The low 10 bits are the primary language and the rest the sub-language. 0x0804 gives primary
  // 4, sub 2, so "SC"; 0x3004 gives sub 12, so "ZH"; 0x1004 gives sub 4 and ends as "EN".
  const int primary = langid & 0x3FF;
  const int sub = langid >> 10;
  if (primary == 4) return sub == 1 || sub == 3 || sub == 12 ? "ZH" : sub == 2 ? "SC" : "EN";
  for (const Code& c : kCodes) {
    if (c.primary == primary) return c.code;
  }
  return "EN";
}

std::uint16_t UserUiLanguage() {
  const char* value = nullptr;
  // The first variable that is set and non-empty wins, so an empty LC_ALL falls through to the
  // next name.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    value = std::getenv(name);
    if (value != nullptr && *value != '\0') break;
  }
  if (value == nullptr || *value == '\0') return 0x0409;
  const std::string locale = platform::AsciiLower(value);
  // The language is everything before the first '_', '.' or '@', or else the whole name.
  // "de_de.utf-8" gives "de"; "c" matches no entry and ends at 0x0409.
  const std::string language = locale.substr(0, locale.find_first_of("_.@"));
  for (const Locale& l : kLocales) {
    if (language != l.language) continue;
    // Non-Chinese languages get sub-language 1: "de" gives 7 | 0x400 = 0x0407.
    if (l.primary != 4) return static_cast<std::uint16_t>(l.primary | (1 << 10));
    const std::size_t under = locale.find('_');
    const std::string region = under == std::string::npos ? "" : locale.substr(under + 1, 2);
    // The two letters after the first '_' choose the sub-language, and no region or an unknown one
    // gives 2. "zh_tw" gives 0x0404, and "zh" alone gives 0x0804.
    const int sub = region == "tw" ? 1 : region == "cn" ? 2 : region == "hk" ? 3 : region == "sg" ? 4 : region == "mo" ? 5 : 2;
    return static_cast<std::uint16_t>(4 | (sub << 10));
  }
  return 0x0409;
}

std::uint16_t LanguageOnMedium(const fs::path& module_folder, std::uint16_t ui_language) {
  const std::string code = LanguageFolderCode(ui_language);
  const auto is_file = [](const fs::path& file) {
    std::error_code ec;
    // symlink_status reports the link itself, so a symbolic link never counts as a carried file.
    // An error also leaves the type not regular.
    return fs::symlink_status(file, ec).type() == fs::file_type::regular;
  };
  const bool carried = is_file(module_folder / kDataFolder / "language" / code / "language.ini") &&
                       is_file(module_folder / "License" / ("License." + code));
  return carried ? ui_language : 0x0409;
}

std::optional<uid_t> ElevatingUser(uid_t euid, const char* pkexec_uid, const char* sudo_uid) {
  if (euid != 0) return std::nullopt;
  for (const char* value : {pkexec_uid, sudo_uid}) {
    if (value == nullptr || *value == '\0') continue;
    std::uint64_t uid = 0;
    for (const char* c = value; *c != '\0'; ++c) {
      // Checked before multiplying, because anything above 429496729 would pass 0xFFFFFFFE after
      // one more digit. A non-digit, such as the '-' in "-5", ends the whole search even when the
      // other variable holds a valid id.
      if (*c < '0' || *c > '9' || uid > 0xFFFFFFFEu / 10) return std::nullopt;
      uid = uid * 10 + static_cast<unsigned>(*c - '0');
    }
    // Rejects root and the all-ones value: "4294967295" parses to 0xFFFFFFFF and is refused here,
    // while "99999999999" already failed in the loop.
    if (uid == 0 || uid >= 0xFFFFFFFFu) return std::nullopt;
    return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

bool ReadDwordFile(const fs::path& file, std::uint32_t* value) {
  // O_NOFOLLOW refuses a final symbolic link, and O_NONBLOCK keeps a FIFO from blocking the open.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char bytes[16];
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    // Reading stops at 16 bytes, so a large file is never read whole; anything beyond 4 bytes
    // fails the check below anyway.
    if (got == sizeof bytes) break;
  }
  ::close(fd);
  if (got != 4) return false;
  *value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  return true;
}

int CVersionChecker::ReadVersionFiles(const fs::path& version, const fs::path& sub_version) {
  std::uint32_t v = 0, sv = 0;
  const bool first = ReadDwordFile(version, &v);
  if (first) media_version = v;
  const bool second = ReadDwordFile(sub_version, &sv);
  if (first && second) media_sub_version = sv;
  return first && second ? 1 : 0;
}

void CVersionChecker::IsMediaNewer(const fs::path& installed_folder, const fs::path& data_folder,
                                   std::uint32_t installed, std::uint32_t installed_sub) {
  const std::string data = Trimmed(data_folder);
  // The result is ignored, so unreadable files leave the media fields at 0. A 3-byte AHVer with
  // nothing installed therefore gives no newer medium.
  ReadVersionFiles(data + "/AHVer", data + "/AHSubVer");
  installed_version = installed;
  installed_sub_version = installed_sub;
  sub_version_switch = 1;
  // With no installed folder the switch stays on. An RVCDebug.ini there turns the sub-version
  // comparison off with SubVersion=0, and any other number keeps it on.
  if (!installed_folder.empty()) {
    if (auto ini = platform::ProfileFile::Load(Trimmed(installed_folder) + "/RVCDebug.ini")) {
      sub_version_switch = ini->GetInt("VersionCheck", "SubVersion", 1) != 0 ? 1 : 0;
    }
  }
  // Installed 126/3 against medium 126/4 is newer with the switch on and not with it off;
  // installed 125 against medium 126 is newer either way.
  media_newer = installed_version < media_version ||
                (installed_version == media_version && sub_version_switch != 0 && installed_sub_version < media_sub_version);
}

int CInstallContext::Load(const fs::path& module, int version, std::uint16_t ui_language) {
  if (module.empty()) return -1;
  module_folder = module;
  data_folder = module_folder / kDataFolder;
  std::uint32_t audio = 0;
  media_audio_version = ReadDwordFile(data_folder / "AHAUVer", &audio) ? audio : 0;
  windows_version = version;
  const std::string code = LanguageFolderCode(ui_language);
  language_folder = data_folder / "language" / code;
  licence_file = module_folder / "License" / ("License." + code);
  language_file = language_folder / "language.ini";
  help_folder = language_folder / kHelpFolder;

  platform::RegKey parent;
  // The product counts as installed only when AppPath is a non-empty string, yet its value is
  // never used: installed_folder is always InstallPaths::InstallDir().
  if (parent.Open(platform::RegRoot::kLocalMachine, kProductParentKeyPath, platform::kKeyRead) == platform::kRegOk) {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    if (parent.QueryValue(regvalue::kAppPath, &type, &data) == platform::kRegOk && type == platform::kRegSz &&
        !platform::Utf8FromRegSz(data).empty()) {
      installed_folder = InstallPaths::InstallDir();
      main_program = installed_folder / kMainProgram;
    }
  }
  ReadRegDword(kProductParentKeyPath, regvalue::kVersion, &installed_version);
  ReadRegDword(kProductParentKeyPath, regvalue::kVAudioVersion, &installed_audio_version);
  if (installed_version == 0) {
    std::uint32_t entry = 0;
    if (ReadRegDword(kUninstallKeyPath, "Version", &entry)) {
      // The entry's 0x1260000 read as hexadecimal digits and then as a decimal number: 1260000 / 10000.
      char hex[16];
      // strtoul stops at the first a–f digit: 0x12A0000 prints as "12a0000", reads as 12 and
      // divides to 0.
      std::snprintf(hex, sizeof hex, "%x", entry);
      installed_version = static_cast<std::uint32_t>(std::strtoul(hex, nullptr, 10) / 10000);
    }
  }
  // The sub-version always comes from the uninstall entry, never from the parent key.
  ReadRegDword(kUninstallKeyPath, "SubVersion", &installed_sub_version);
  checker.IsMediaNewer(installed_folder, data_folder, installed_version, installed_sub_version);
  return 0;
}

}  // namespace airhop::setup
