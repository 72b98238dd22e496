/*
 * Writes the installation's registry values through RegKey, always below the local machine root.
 * CreateKey opens or makes a key and adds its path to the record once; SetText stores UTF-16 with
 * its terminator and SetDword stores four bytes. WriteProductKey and WriteUninstallKey build on
 * these and return 0 or -1. WriteText, WriteDword and WriteServiceParameters write without
 * recording the key.
 */
#include "setup/engine/registry_entries.h"

#include "app/settings/product_keys.h"
#include "platform/core/text.h"
#include "platform/registry/reg_key.h"
#include "setup/engine/install_paths.h"

namespace airhop::setup {

namespace {

using platform::RegKey;
using platform::RegRoot;

constexpr char kServiceParametersKey[] = "SYSTEM\\CurrentControlSet\\Services\\KVP_AHSA\\Parameters";

// Drops trailing slashes but keeps a lone "/": "/opt/x//" gives "/opt/x", so the values joined
// with "/" below get no double slash.
std::string WithoutTrailingSlash(const std::filesystem::path& folder) {
  std::string text = folder.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool SetText(RegKey& key, const char* name, const std::string& text) {
  const std::u16string wide = platform::Utf8ToUtf16(text);
  // The size counts the terminator in bytes: "abc" is stored as 4 UTF-16 units, 8 bytes.
  return key.SetValue(name, platform::kRegSz, wide.c_str(), (wide.size() + 1) * sizeof(char16_t)) == platform::kRegOk;
}

bool SetDword(RegKey& key, const char* name, std::uint32_t value) {
  return key.SetValue(name, platform::kRegDword, &value, sizeof value) == platform::kRegOk;
}

// A key is recorded whether it was new or already there; `record` false or a null `made` skips
// recording.
bool CreateKey(RegKey* key, const char* path, InstallRecord* made, bool record = true) {
  bool created = false;
  if (key->Create(RegRoot::kLocalMachine, path, platform::kKeyAllAccess, platform::KeySecurity::kInherit, &created) !=
      platform::kRegOk) {
    return false;
  }
  if (record && made != nullptr && !made->Contains(InstallRecord::Kind::kKey, path)) {
    made->Add(InstallRecord::Kind::kKey, path);
  }
  return true;
}

}  // namespace

bool WriteText(const char* key_path, const char* name, const std::string& text) {
  RegKey key;
  return key.Create(RegRoot::kLocalMachine, key_path, platform::kKeyAllAccess) == platform::kRegOk &&
         SetText(key, name, text);
}

bool WriteDword(const char* key_path, const char* name, std::uint32_t value) {
  RegKey key;
  return key.Create(RegRoot::kLocalMachine, key_path, platform::kKeyAllAccess) == platform::kRegOk &&
         SetDword(key, name, value);
}

bool SetRegistryAccess(InstallRecord* made) {
  if (CreateProductKeys() != platform::kRegOk) return false;
  for (const char* path : {kProductParentKeyPath, kProductKeyPath}) {
    if (!made->Contains(InstallRecord::Kind::kKey, path)) made->Add(InstallRecord::Kind::kKey, path);
  }
  return true;
}

int WriteProductKey(const std::filesystem::path& install_folder, InstallRecord* made) {
  RegKey parent;
  if (!CreateKey(&parent, kProductParentKeyPath, made)) return -1;
  // The || chain stops at the first failed value, so later values are not attempted and the
  // product key below is not made.
  if (!SetText(parent, regvalue::kAppPath, WithoutTrailingSlash(install_folder)) ||
      !SetDword(parent, regvalue::kVersion, kThisVersion) || !SetDword(parent, regvalue::kInstalledOSVersion, 0x7FFF) ||
      !SetDword(parent, regvalue::kVAudioVersion, 100)) {
    return -1;
  }
  RegKey product;
  if (!CreateKey(&product, kProductKeyPath, made)) return -1;
  return 0;
}

int WriteUninstallKey(const std::filesystem::path& install_folder, const std::string& display_name,
                      std::uint32_t sub_version, InstallRecord* made) {
  RegKey key;
  // The key is created and recorded before the root-only check, so on that -1 it stays in the
  // record for removal.
  if (!CreateKey(&key, kUninstallKeyPath, made)) return -1;
  // Only root may change what the entry says to run.
  if (!key.IsRootOnly()) return -1;
  const std::string folder = WithoutTrailingSlash(install_folder);
  bool ok = true;
  // Each value is attempted even after an earlier one failed; `ok` collects the failures.
  ok = SetText(key, "DisplayName", display_name) && ok;
  ok = SetText(key, "ProductGuid", kProductGuid) && ok;
  ok = SetText(key, "InstallLocation", folder) && ok;
  ok = SetText(key, "DisplayVersion", "1.26.000") && ok;
  ok = SetDword(key, "Version", 0x1260000) && ok;
  ok = SetDword(key, "MajorVersion", 1) && ok;
  ok = SetDword(key, "MinorVersion", 26) && ok;
  ok = SetText(key, "UninstallString", folder + "/" + kUninstallerProgram) && ok;
  ok = SetText(key, "Publisher", "FENWA TARVO CORPORATION") && ok;
  ok = SetText(key, "DisplayIcon", folder + "/" + kMainProgram) && ok;
  ok = SetDword(key, "SubVersion", sub_version) && ok;
  return ok ? 0 : -1;
}

// These keys are not recorded, and an empty text leaves any earlier value of that name untouched.
bool WriteServiceParameters(const std::string& user, const std::string& display, const std::string& sound_server) {
  RegKey key;
  if (key.Create(RegRoot::kLocalMachine, kServiceParametersKey, platform::kKeyAllAccess) != platform::kRegOk) {
    return false;
  }
  bool ok = true;
  if (!user.empty()) ok = SetText(key, "ConsoleUser", user) && ok;
  if (!display.empty()) ok = SetText(key, "Display", display) && ok;
  if (!sound_server.empty()) ok = SetText(key, "SoundServer", sound_server) && ok;
  return ok;
}

}  // namespace airhop::setup
