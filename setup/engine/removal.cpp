/*
 * Undoes what an InstallRecord lists. Files are unlinked first, then recorded folders are removed
 * with rmdir in reverse record order, so folders recorded outermost first go innermost first and
 * never with content. The registry side deletes the product and uninstall trees only when the
 * record holds them. RecordMissingSharedPlaces must run before the installation makes anything, so
 * that only places missing beforehand are recorded.
 */
#include "setup/engine/removal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "app/settings/product_keys.h"
#include "platform/core/sysroot.h"
#include "platform/registry/reg_key.h"
#include "setup/engine/install_paths.h"

namespace airhop::setup {

using Kind = InstallRecord::Kind;

namespace {

// Ordered parent before child, so a key missing along with its children is recorded before them.
constexpr const char* kSharedKeys[] = {
    "SOFTWARE",
    "SOFTWARE\\Classes",
    "SOFTWARE\\Classes\\AppID",
    "SOFTWARE\\Classes\\CLSID",
    "SOFTWARE\\Microsoft",
    "SOFTWARE\\Microsoft\\Windows",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "SYSTEM",
    "SYSTEM\\CurrentControlSet",
    "SYSTEM\\CurrentControlSet\\Services",
};

// The folders an installation writes into, with every folder above them up to the system root,
// outermost first: the driver store, the systemd units' folder, the folder of the installation
// folder, the menu entries' folder.
std::vector<std::filesystem::path> SharedFolders() {
  const std::filesystem::path root = platform::SysRoot::Root();
  const std::filesystem::path windows = InstallPaths::WindowsDir();
  std::vector<std::filesystem::path> out;
  for (const std::filesystem::path& leaf : {windows / "inf", windows / "system32" / "drivers",
                                            InstallPaths::SystemdUnit().parent_path(),
                                            InstallPaths::InstallDir().parent_path(), InstallPaths::ApplicationsDir()}) {
    // Leaves outside the system root, whose relative path is empty or starts with "..", are
    // skipped.
    const std::filesystem::path relative = leaf.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") continue;
    std::filesystem::path folder = root;
    for (const auto& part : relative) {
      folder /= part;
      // Each prefix below the root is added once: root /r with leaf /r/a/b adds /r/a, then /r/a/b;
      // a later leaf /r/a/c adds only /r/a/c.
      if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
    }
  }
  return out;
}

bool KeyExists(const std::string& path) {
  platform::RegKey key;
  return key.Open(platform::RegRoot::kLocalMachine, path, platform::kKeyRead) == platform::kRegOk;
}

bool KeyIsEmpty(const std::string& path) {
  platform::RegKey key;
  if (key.Open(platform::RegRoot::kLocalMachine, path, platform::kKeyRead) != platform::kRegOk) return false;
  std::string name;
  std::uint32_t type = 0;
  // Empty means that index 0 yields neither a subkey nor a value; a key that cannot be opened
  // counts as not empty.
  return key.EnumKey(0, &name) == platform::kRegNoMoreItems &&
         key.EnumValue(0, &name, &type, nullptr) == platform::kRegNoMoreItems;
}

bool DeleteKeyTree(const char* path) {
  platform::RegKey machine;
  if (machine.Open(platform::RegRoot::kLocalMachine, "", platform::kKeyAllAccess) != platform::kRegOk) return false;
  const platform::RegResult result = machine.DeleteTree(path);
  // A tree already gone counts as deleted, so removing twice succeeds.
  return result == platform::kRegOk || result == platform::kRegFileNotFound;
}

}  // namespace

bool RemoveRecordedFiles(const InstallRecord& record) {
  bool ok = true;
  for (const auto& item : record.items()) {
    if (item.kind != Kind::kFile) continue;
    struct stat st {};
    if (::lstat(item.what.c_str(), &st) != 0) continue;
    // Anything other than a regular file or a link is left and makes the result false; ENOENT from
    // a concurrent removal is not a failure.
    if (!(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) || (::unlink(item.what.c_str()) != 0 && errno != ENOENT)) {
      ok = false;
    }
  }
  const auto& items = record.items();
  // rmdir removes only empty folders, so a folder holding unrecorded files stays and makes the
  // result false.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->kind != Kind::kFolder) continue;
    struct stat st {};
    if (::lstat(it->what.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode) || ::rmdir(it->what.c_str()) != 0) ok = false;
  }
  return ok;
}

bool RemoveProductKeys(const InstallRecord& record) {
  if (!record.Contains(Kind::kKey, kProductParentKeyPath)) return true;
  if (!DeleteKeyTree(kProductParentKeyPath)) return false;
  // The vendor's key goes too once nothing else of the vendor is in it.
  platform::RegKey vendor;
  if (vendor.Open(platform::RegRoot::kLocalMachine, kVendorKeyPath, platform::kKeyRead) != platform::kRegOk) return true;
  std::string name;
  std::uint32_t type = 0;
  const bool empty = vendor.EnumKey(0, &name) == platform::kRegNoMoreItems &&
                     vendor.EnumValue(0, &name, &type, nullptr) == platform::kRegNoMoreItems;
  // Closed before the delete so this handle no longer holds the vendor key open.
  vendor.Close();
  return !empty || DeleteKeyTree(kVendorKeyPath);
}

bool RemoveUninstallEntry(const InstallRecord& record) {
  if (!record.Contains(Kind::kKey, kUninstallKeyPath)) return true;
  return DeleteKeyTree(kUninstallKeyPath);
}

void RecordMissingSharedPlaces(InstallRecord* made) {
  for (const char* key : kSharedKeys) {
    if (!KeyExists(key) && !made->Contains(Kind::kKey, key)) made->Add(Kind::kKey, key);
  }
  for (const std::filesystem::path& folder : SharedFolders()) {
    struct stat st {};
    // Any lstat failure counts as missing.
    if (::lstat(folder.c_str(), &st) != 0 && !made->Contains(Kind::kFolder, folder.string())) {
      made->Add(Kind::kFolder, folder.string());
    }
  }
}

bool IsSharedPlace(const InstallRecord::Item& item) {
  if (item.kind == Kind::kKey) {
    for (const char* key : kSharedKeys) {
      if (item.what == key) return true;
    }
  }
  if (item.kind == Kind::kFolder) {
    for (const std::filesystem::path& folder : SharedFolders()) {
      if (item.what == folder.string()) return true;
    }
  }
  return false;
}

void RemoveEmptyRecordedPlaces(const InstallRecord& record) {
  const auto& items = record.items();
  // Reverse order deletes a recorded child key before its parent is checked, so a parent emptied
  // by that deletion goes in the same pass; failures are ignored.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->kind == Kind::kKey && KeyIsEmpty(it->what)) {
      DeleteKeyTree(it->what.c_str());
    } else if (it->kind == Kind::kFolder) {
      struct stat st {};
      if (::lstat(it->what.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ::rmdir(it->what.c_str());  // fails unless empty
    }
  }
}

}  // namespace airhop::setup
