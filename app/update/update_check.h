// The update offer at start-up: when the key carries a newer version of the PC software than the one
// installed, the old-version dialog offers it; Continue ends the program and starts the key's
// launcher with "/update", which runs the installer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/drives/drive_map.h"

namespace airhop {

inline constexpr char kKeyAppFolder[] = "System\\Apps\\FBB21584-A891-4030-A5C1-D979AEB6CBC5";
inline constexpr char kKeyLauncher[] = "KVP_AHSet";
// The launcher's names on a key, in the order they are looked for: a FAT key carries "KVP_AHSet.exe",
// the one name such a mount (showexec) lets run; a key folder copied elsewhere may carry the plain name.
inline constexpr const char* kKeyLauncherNames[] = {"KVP_AHSet.exe", kKeyLauncher};
inline constexpr char kUninstallKeyPath[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{D238319D-E07D-467a-A606-DDA09D64749F}";

class CVersionChecker {
 public:
  // Reads the two version files (each exactly 4 bytes, a little-endian integer, through the key's
  // case-insensitive names); 1 with both values, else 0 (the version read so far stays).
  int ReadVersionFiles(const platform::DriveMap& drives, const std::string& versionFile,
                       const std::string& subVersionFile, std::uint32_t* version, std::uint32_t* subVersion);
  // Sets the key-is-newer flag from the key folder's version files and the installed version; the
  // program folder's "RVCDebug.ini" ([VersionCheck] SubVersion, default 1) switches the sub-version
  // comparison.
  void IsMediaNewer(const platform::DriveMap& drives, const std::filesystem::path& programFolder,
                    std::string keyFolder, const std::string& versionName, const std::string& subVersionName,
                    std::uint32_t installedVersion, std::uint32_t installedSubVersion);

  std::uint32_t m_dwMediaVersion = 0;
  std::uint32_t m_dwMediaSubVersion = 0;
  std::uint32_t m_dwInstalledVersion = 0;
  std::uint32_t m_dwInstalledSubVersion = 0;
  bool m_bCompareSubVersion = true;
  bool m_bMediaNewer = false;
};

// The installed version: the parent key's "Version", else the uninstall entry's (written in
// hexadecimal digits, read back as a decimal number, divided by 10000), else 0; and the uninstall
// entry's "SubVersion" (0 when missing).
void ReadInstalledVersion(std::uint32_t* version, std::uint32_t* subVersion);

// `WriteExecUpdateTime`: deletes the second stamp and writes the first as the current UTC time, a
// 16-byte SYSTEMTIME, in the product's parent key.
void WriteExecUpdateTime(const char* first, const char* second);

struct UpdateEnvironment {
  std::filesystem::path program_folder;
  char key_drive = 0;  // the key's letter, 0 while it is not known
  std::function<platform::DriveMap()> drives;  // the drive map now (DriveMap::Current when null)
  bool started_by_key_arrival = false;         // "DEV_ARRVAL" on the command line
  // Shows the old-version dialog for the key folder's path ("E:\System\Apps\..."); IDOK continues.
  std::function<int(const std::string& keyFolderPath)> offer;
  // Closes the program's own-instance and connection mutexes.
  std::function<void()> release_mutexes;
};

class CUpdateCheck {
 public:
  explicit CUpdateCheck(UpdateEnvironment environment);

  // `CAHApp::CheckUpdate`: 1 goes on with the session, 0 ends the program (an update was started or
  // declined).
  int CheckUpdate();
  // `CAHApp::UpdateFilesPresent`.
  int UpdateFilesPresent() const;

 private:
  platform::DriveMap Drives() const;
  std::string KeyFolderPath() const;
  // The key's launcher by the first of its names that is a regular file; no descriptor when none is.
  platform::ResolvedPath OpenLauncher(const platform::DriveMap& drives) const;
  // Starts the key's launcher with "/update", detached: only a regular file in the key's application
  // folder, reached without links. False (logged) when it cannot start.
  bool StartLauncher() const;

  UpdateEnvironment env_;
};

}  // namespace airhop
