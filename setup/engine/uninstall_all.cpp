/*
 * Uninstalls the suite by driving an InstallSystem and then deleting files, keys and menu entries,
 * reporting progress at 0, 29, 85, 98 and 100. The names to delete are computed first by
 * InstalledFileNames: either the loaded record's files below the installation folder, or the fixed
 * list converted from the Windows names. DeleteInstalledFiles then walks the folder through
 * directory descriptors with DeleteIn, matching names without case and removing folders that end
 * up empty. The record is used only when InstallRecord::Load accepts it, and it is deleted only in
 * that case.
 */
#include "setup/engine/uninstall_all.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/settings/product_keys.h"
#include "platform/core/text.h"
#include "platform/net/unique_fd.h"
#include "platform/registry/reg_key.h"
#include "setup/engine/install_paths.h"
#include "setup/engine/menu_entries.h"
#include "setup/engine/removal.h"
#include "setup/engine/system_operations.h"

namespace airhop::setup {

namespace fs = std::filesystem;
using platform::net::UniqueFd;
using Kind = InstallRecord::Kind;

namespace {

// The Windows names of every file an installation can hold, in their order.
constexpr const char* kWindowsNames[] = {
    "KVP_Map.inf", "KVP_Map.sys", "KVP_Mirr.dll", "KVP_Mirr.inf", "KVP_Mirr.sys", "KVP_RVC.exe", "KVP_AHFW.dll",
    "KVP_RVHK.dll", "KVP_RVPC.dll", "KVP_AHWL.dll", "KVP_AHOV.bin", "KVP_AHMm.inf", "KVP_AHMm.sys", "KVP_AHMr.dll",
    "KVP_AHMr.inf", "KVP_AHMr.sys", "KVP_AHSA.exe", "KVP_AHUi.exe", "ijl11.dll", "ippj20.dll", "LANGUAGE.INI",
    "AH.CAB", "AH.ico", "zlib.dll", "Installer\\KVP_ID.dll", "Installer\\KVP_AHRS.dll", "ipp20\\ippja6.dll",
    "ipp20\\ippji7.dll", "ipp20\\ippjm6.dll", "ipp20\\ippjpx.dll", "ipp20\\ippjw7.dll", "Vok.dll", "KVP_RVCMP.exe",
    "KVP_AH.exe", "KVP_AHAD.exe", "ipp.dll", "RVCDebug.ini", "Thumbs.db", "Installer\\Thumbs.db", "ipp20\\Thumbs.db",
    "KVP_AHST.exe", "KVP_AHWD.inf", "KVP_AHWD.sys", "KVP_AHFWV.exe", "KVP_RVWLV.dll", "ahc_tbs.chm", "KVP_ID.dll",
    "KVP_AHAU.inf", "KVP_AHAU.sys", "audio.ini", "kvp_ahau.cat", "TR_AHFW7.dll", "KVP_ID64.exe",
    "x64driver\\KVP_AHAU.inf", "x64driver\\KVP_AHAU.sys", "x64driver\\KVP_AHAU.cat", "AHVer"};

void Log(const std::string& line) { std::fprintf(stderr, "KVP_AHUi: %s\n", line.c_str()); }

// Only the tail of `text` is lowered, so `suffix` must already be lower case: "KVP_RVC.EXE"
// matches ".exe", but a suffix of ".EXE" would never match.
bool EndsWith(const std::string& text, const char* suffix) {
  const std::string s = suffix;
  return text.size() >= s.size() && platform::AsciiLower(text.substr(text.size() - s.size())) == s;
}

// A linear scan that expects `lowered` to be lower-cased already, which DeleteInstalledFiles does.
// `relative` uses '/' separators, so a name holding '\\' never matches.
bool Listed(const std::vector<std::string>& lowered, const std::string& relative) {
  const std::string name = platform::AsciiLower(relative);
  for (const std::string& l : lowered) {
    if (l == name) return true;
  }
  return false;
}

// Deletes the listed regular files in the open folder `dir` (at `prefix` below the installation
// folder) and the sub-folders left empty; true when the folder is empty afterwards.
bool DeleteIn(int dir, dev_t device, const std::string& prefix, const std::vector<std::string>& lowered) {
  // fdopendir takes ownership of the descriptor it is given and closedir closes it, so it gets a
  // duplicate; the caller's `dir` stays open for the fstatat, openat and unlinkat calls below.
  const int copy = ::dup(dir);
  if (copy < 0) return false;
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    ::close(copy);
    return false;
  }
  // Every name is collected and the stream is closed before anything is unlinked, so the deletions
  // cannot disturb the readdir iteration.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  bool empty = true;
  for (const std::string& name : names) {
    struct stat st {};
    // With AT_SYMLINK_NOFOLLOW a link is reported as a link, so it is neither S_ISDIR nor S_ISREG.
    // It falls through to `empty = false` and stays where it is.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    // Only folders on the top folder's device are entered, so a mount below keeps its contents and
    // counts as remaining.
    if (S_ISDIR(st.st_mode) && st.st_dev == device) {
      // O_NOFOLLOW and O_DIRECTORY make the open fail if the entry became a link after fstatat,
      // and the entry then counts as remaining.
      UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // The recursion carries `relative` as its prefix, so in folder "x64driver" the file
      // "KVP_AHAU.inf" is matched as "x64driver/KVP_AHAU.inf". The sub-folder is removed only when
      // the recursion reports it empty.
      if (sub.valid() && DeleteIn(sub.get(), device, relative, lowered) && ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0) {
        continue;
      }
    } else if (S_ISREG(st.st_mode) && Listed(lowered, relative) && ::unlinkat(dir, name.c_str(), 0) == 0) {
      continue;
    }
    // Reached for an entry that is not listed, a failed unlink, a folder that kept something, or
    // any other file type.
    empty = false;
  }
  return empty;
}

// The service's parameters, which the installation wrote below the service's key, and that key once
// the service's unregistration left it empty.
void RemoveServiceParameters() {
  platform::RegKey machine;
  // The root is opened with all access so that DeleteTree can take full paths; if that open fails,
  // nothing is removed.
  if (machine.Open(platform::RegRoot::kLocalMachine, "", platform::kKeyAllAccess) != platform::kRegOk) return;
  machine.DeleteTree("SYSTEM\\CurrentControlSet\\Services\\KVP_AHSA\\Parameters");
  platform::RegKey service;
  if (service.Open(platform::RegRoot::kLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\KVP_AHSA",
                   platform::kKeyRead) != platform::kRegOk) {
    return;
  }
  std::string name;
  std::uint32_t type = 0;
  // The key counts as empty only when both the first sub-key and the first value report no more
  // items; any other result, an error included, keeps the key.
  const bool empty = service.EnumKey(0, &name) == platform::kRegNoMoreItems &&
                     service.EnumValue(0, &name, &type, nullptr) == platform::kRegNoMoreItems;
  service.Close();
  if (empty) machine.DeleteTree("SYSTEM\\CurrentControlSet\\Services\\KVP_AHSA");
}

void RemoveRegularFile(const fs::path& file) {
  struct stat st {};
  // lstat keeps a link at the path from being followed; only a regular file is unlinked, and
  // failures are ignored.
  if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(file.c_str());
}

}  // namespace

const std::vector<std::string>& FixedInstalledFiles() {
  // Built once, on the first call, as a function-local static. Backslashes become '/', ".exe" is
  // dropped and ".dll" becomes ".so", both matched without case. For example,
  // "Installer\\KVP_ID.dll" becomes "Installer/KVP_ID.so", "KVP_AH.exe" becomes "KVP_AH", and
  // "AH.CAB" stays as it is.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const char* windows : kWindowsNames) {
      std::string name = windows;
      for (char& c : name) {
        if (c == '\\') c = '/';
      }
      if (EndsWith(name, ".exe")) name.resize(name.size() - 4);
      else if (EndsWith(name, ".dll")) name.replace(name.size() - 4, 4, ".so");
      out.push_back(name);
    }
    return out;
  }();
  return names;
}

std::vector<std::string> InstalledFileNames(const InstallRecord* record) {
  // Without a record, the caller gets a copy of the fixed list.
  if (record == nullptr) return FixedInstalledFiles();
  std::vector<std::string> names;
  const fs::path folder = InstallPaths::InstallDir();
  for (const auto& item : record->items()) {
    if (item.kind != Kind::kFile) continue;
    // Normalizing first resolves ".." components: "<folder>/ipp20/../KVP_AH" becomes
    // "<folder>/KVP_AH", which becomes "KVP_AH".
    const fs::path relative = fs::path(item.what).lexically_normal().lexically_relative(folder);
    // This skips the folder itself ("."), anything outside it (a leading ".."), and items that
    // cannot be related to it, such as a relative path against the absolute folder, which gives an
    // empty result.
    if (relative.empty() || *relative.begin() == ".." || relative == ".") continue;
    names.push_back(relative.string());
  }
  return names;
}

bool DeleteInstalledFiles(const fs::path& folder, const std::vector<std::string>& names) {
  // O_NOFOLLOW makes the open fail when a link stands in place of the folder, and nothing is
  // deleted. The fstat supplies the device that bounds the descent.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!dir.valid() || ::fstat(dir.get(), &st) != 0) return false;
  std::vector<std::string> lowered;
  for (const std::string& n : names) lowered.push_back(platform::AsciiLower(n));
  const bool empty = DeleteIn(dir.get(), st.st_dev, "", lowered);
  // rmdir succeeds only when every entry went, so true means the folder itself is gone.
  return empty && ::rmdir(folder.c_str()) == 0;
}

void RemoveMenuEntryFiles() {
  for (const char* name : {kMainEntryFile, kSettingsEntryFile, kHelpEntryFile}) {
    RemoveRegularFile(InstallPaths::ApplicationsDir() / name);
  }
}

int UninstallAll(InstallSystem& system, const std::function<void(int)>& progress) {
  // An empty std::function is simply not called.
  const auto report = [&](int value) {
    if (progress) progress(value);
  };
  report(0);
  const fs::path folder = InstallPaths::InstallDir();
  InstallRecord record;
  const fs::path record_file = InstallPaths::RecordFile();
  bool has_record = false;
  struct stat st {};
  // lstat only tests whether the record is present; Load decides whether it is used. A missing
  // record falls back to the fixed list without a log line.
  if (::lstat(record_file.c_str(), &st) == 0) {
    has_record = InstallRecord::Load(record_file, &record);
    // A record root did not write alone says nothing trustworthy: the fixed list applies.
    if (!has_record) Log(record_file.string() + ": not root's alone, or damaged; the fixed file list is used");
  }
  const std::vector<std::string> names = InstalledFileNames(has_record ? &record : nullptr);

  // The service is unregistered and waited on before its parameters are removed.
  // RemoveServiceParameters deletes the service key only when it is left empty.
  system.RunServiceProgram(folder, "/unregserver");
  system.WaitServiceState(kServiceProgram);
  RemoveServiceParameters();
  system.AcquireVirethMutex();
  system.UninstallAudioDriver(folder);
  system.RemoveFirewallException(folder);
  system.UninstallNdisProtocol();
  report(29);
  system.Pause(2000);

  // The product's keys are the product's wherever the record is: they are always removed.
  InstallRecord keys;
  keys.Add(Kind::kKey, kProductParentKeyPath);
  keys.Add(Kind::kKey, kUninstallKeyPath);
  // File deletion and menu-entry removal run twice. The keys, the uninstall entry and progress 85
  // and 98 happen only in the first pass, and the folder is skipped when lstat finds nothing at
  // its path.
  for (int pass = 0; pass < 2; ++pass) {
    if (::lstat(folder.c_str(), &st) == 0) DeleteInstalledFiles(folder, names);
    if (pass == 0) report(85);
    if (pass == 0) RemoveProductKeys(keys);
    RemoveMenuEntryFiles();
    if (pass == 0) {
      report(98);
      RemoveUninstallEntry(keys);
    }
  }
  system.RemoveSupervisor();
  // The keys and folders everybody shares that the installation was the first to make, now empty.
  if (has_record) RemoveEmptyRecordedPlaces(record);
  // A rejected record stays on disk; only a record that loaded is unlinked.
  if (has_record) ::unlink(record_file.c_str());
  report(100);
  // Failures of the individual steps are not reflected here; the result is 0 in every case.
  return 0;
}

}  // namespace airhop::setup
