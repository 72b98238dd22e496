// The removal of the whole suite (the uninstaller's only sequence, CInstallEngine::UninstallAll),
// and the file deletion it shares with the installer's removal of an old version.
//
// Files are deleted by name from the installation folder: the names the install record lists below
// it, or, without a record (an installation older than the record), the fixed list of every file an
// installation of this or an earlier version can hold. A name matches without case, and only a
// regular file is deleted: a link, in the folder or in place of a listed file, stays and is never
// followed, and a folder on another file system is not entered. Folders go once empty, so a file
// nobody listed (a user's log) keeps its folder and the installation folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "setup/engine/install_record.h"
#include "setup/engine/install_system.h"

namespace airhop::setup {

// The fixed list of installed files, relative to the installation folder ('/' between components),
// named by the deliverables' file-name rule (an executable without ".exe", a library ".so").
const std::vector<std::string>& FixedInstalledFiles();

// The names to delete from the installation folder: the record's files below it, or the fixed list
// when there is no record.
std::vector<std::string> InstalledFileNames(const InstallRecord* record);

// CInstallEngine::DeleteInstalledFiles: deletes the listed regular files below `folder` (names
// relative to `folder`, matched without case), then every folder below it that is left empty, then
// `folder` itself when empty. True when `folder` was removed.
bool DeleteInstalledFiles(const std::filesystem::path& folder, const std::vector<std::string>& names);

// The desktop's menu entries (fixed names in the applications folder), regular files only.
void RemoveMenuEntryFiles();

// CInstallEngine::UninstallAll: service registration, audio driver, firewall openings, NDIS
// protocol, files, product keys, menu entries, uninstall entry, the install record and the
// supervisor's unit; what stays is the group of the desktop users and everything nobody installed.
// Always 0; progress reaches 100.
int UninstallAll(InstallSystem& system, const std::function<void(int)>& progress);

}  // namespace airhop::setup
