#include "setup/engine/removal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/settings/product_keys.h"
#include "platform/registry/reg_key.h"
#include "setup/engine/install_paths.h"

namespace airhop::setup {

using Kind = InstallRecord::Kind;

namespace {

bool DeleteKeyTree(const char* path) {
  platform::RegKey machine;
  if (machine.Open(platform::RegRoot::kLocalMachine, "", platform::kKeyAllAccess) != platform::kRegOk) return false;
  const platform::RegResult result = machine.DeleteTree(path);
  return result == platform::kRegOk || result == platform::kRegFileNotFound;
}

}  // namespace

bool RemoveRecordedFiles(const InstallRecord& record) {
  bool ok = true;
  for (const auto& item : record.items()) {
    if (item.kind != Kind::kFile) continue;
    struct stat st {};
    if (::lstat(item.what.c_str(), &st) != 0) continue;
    if (!(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) || (::unlink(item.what.c_str()) != 0 && errno != ENOENT)) {
      ok = false;
    }
  }
  const auto& items = record.items();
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
  vendor.Close();
  return !empty || DeleteKeyTree(kVendorKeyPath);
}

bool RemoveUninstallEntry(const InstallRecord& record) {
  if (!record.Contains(Kind::kKey, kUninstallKeyPath)) return true;
  return DeleteKeyTree(kUninstallKeyPath);
}

}  // namespace airhop::setup
