/*
 * Decides at start-up whether the key's application folder carries a newer version than the
 * installed one and, if the user accepts, starts the key's launcher. CheckUpdate runs the steps in
 * order: the required files must exist, the installed version comes from the registry, and
 * CVersionChecker reads and compares the key's two version files. Then the arrival stamp is
 * written and the offer callback is asked; only on IDOK are the mutexes released and the launcher
 * spawned. Key paths are drive-letter paths resolved through a DriveMap.
 */
#include "app/update/update_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include "app/settings/product_keys.h"
#include "common/log/channel_writers.h"
#include "platform/process/spawn.h"
#include "platform/profile/profile_file.h"
#include "platform/registry/registry_key.h"
#include "platform/ui/ui_types.h"

namespace airhop {

namespace {

// A longer file reads as 10 bytes and then fails the exact 4-byte check.
constexpr std::size_t kMaxVersionRead = 10;

// At most 10 bytes of a file on the key; false when it cannot be opened or read.
bool ReadSmall(const platform::DriveMap& drives, const std::string& path, std::vector<std::uint8_t>* out) {
  platform::ResolvedPath file = drives.Open(path, O_RDONLY);
  if (file.fd.get() < 0) return false;
  out->assign(kMaxVersionRead, 0);
  std::size_t done = 0;
  while (done < out->size()) {
    const ssize_t n = ::read(file.fd.get(), out->data() + done, out->size() - done);
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out->resize(done);
  return true;
}

// Needs at least 4 bytes; callers only pass exactly 4. Bytes 01 02 00 00 give 0x0201.
std::uint32_t LittleEndian(const std::vector<std::uint8_t>& bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::string TrimBackslashes(std::string text) {
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return text;
}

}  // namespace

int CVersionChecker::ReadVersionFiles(const platform::DriveMap& drives, const std::string& versionFile,
                                      const std::string& subVersionFile, std::uint32_t* version,
                                      std::uint32_t* subVersion) {
  std::vector<std::uint8_t> bytes;
  if (!ReadSmall(drives, versionFile, &bytes) || bytes.size() != 4) return 0;
  *version = LittleEndian(bytes);
  // The sub-version file must be the same size as the version file, which here is always 4.
  const std::size_t version_size = bytes.size();
  if (!ReadSmall(drives, subVersionFile, &bytes) || bytes.size() != version_size) return 0;
  *subVersion = LittleEndian(bytes);
  return 1;
}

void CVersionChecker::IsMediaNewer(const platform::DriveMap& drives, const std::filesystem::path& programFolder,
                                   std::string keyFolder, const std::string& versionName,
                                   const std::string& subVersionName, std::uint32_t installedVersion,
                                   std::uint32_t installedSubVersion) {
  keyFolder = TrimBackslashes(std::move(keyFolder));
  m_dwInstalledVersion = installedVersion;
  m_dwInstalledSubVersion = installedSubVersion;
  std::uint32_t version = 0, sub = 0;
  if (ReadVersionFiles(drives, keyFolder + "\\" + versionName, keyFolder + "\\" + subVersionName, &version, &sub) == 0) {
    version = 0;  // unreadable: never newer
    sub = 0;
  }
  m_dwMediaVersion = version;
  m_dwMediaSubVersion = sub;
  // An absent ini leaves the comparison on; only an explicit SubVersion of 0 turns it off.
  int compare = 1;
  if (auto ini = platform::ProfileFile::Load(programFolder / "RVCDebug.ini")) compare = ini->GetInt("VersionCheck", "SubVersion", 1);
  m_bCompareSubVersion = compare != 0;
  // The key is newer with a higher version, or with an equal version and a higher sub-version
  // while comparison is on. Installed 126/3 against key 126/4 is newer; against key 125/9 it is
  // not. Unreadable files give 0/0, which is never newer.
  m_bMediaNewer = installedVersion < version ||
                  (installedVersion == version && m_bCompareSubVersion && installedSubVersion < sub);
}

void ReadInstalledVersion(std::uint32_t* version, std::uint32_t* subVersion) {
  const CRegistryKey parent(platform::RegRoot::kLocalMachine, kProductParentKeyPath);
  const CRegistryKey uninstall(platform::RegRoot::kLocalMachine, kUninstallKeyPath);
  std::uint32_t value = 0;
  *version = 0;
  // A nonzero return is taken as a successful read; a stored 0 in the parent key falls through to
  // the uninstall entry.
  if (parent.ReadDwordNoCreate(regvalue::kVersion, &value) != 0 && value != 0) {
    *version = value;
  } else if (uninstall.ReadDwordNoCreate("Version", &value) != 0) {
    // Written as "%x", read back as a decimal number: 0x1260000 reads as 1260000, version 126.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", value);
    unsigned long decimal = 0;
    // Parsing stops at the first non-decimal character: 0x12A0000 prints as 12a0000 and reads as
    // 12, which divides to version 0. At most 8 digits stay below 10^8, so decimal cannot
    // overflow.
    for (const char* c = hex; *c >= '0' && *c <= '9'; ++c) decimal = decimal * 10 + static_cast<unsigned long>(*c - '0');
    *version = static_cast<std::uint32_t>(decimal / 10000);
  }
  *subVersion = 0;
  if (uninstall.ReadDwordNoCreate("SubVersion", &value) != 0) *subVersion = value;
}

void WriteExecUpdateTime(const char* first, const char* second) {
  WriteManagerLog("WriteExecUpdateTime start");
  const CRegistryKey parent(platform::RegRoot::kLocalMachine, kProductParentKeyPath);
  parent.DeleteValue(second);
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Milliseconds come from the same instant as the seconds, so the stored stamp and the logged
  // text agree.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  // SYSTEMTIME: year, month, day of week, day, hour, minute, second, milliseconds; 16 bits each.
  const std::uint16_t fields[8] = {static_cast<std::uint16_t>(utc.tm_year + 1900), static_cast<std::uint16_t>(utc.tm_mon + 1),
                                   static_cast<std::uint16_t>(utc.tm_wday),        static_cast<std::uint16_t>(utc.tm_mday),
                                   static_cast<std::uint16_t>(utc.tm_hour),        static_cast<std::uint16_t>(utc.tm_min),
                                   static_cast<std::uint16_t>(utc.tm_sec),         static_cast<std::uint16_t>(millis)};
  std::uint8_t bytes[16];
  for (int i = 0; i < 8; ++i) {
    // Each field is stored low byte first, e.g. a field of 0x0102 becomes 02 01.
    bytes[2 * i] = static_cast<std::uint8_t>(fields[i]);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(fields[i] >> 8);
  }
  parent.WriteBinary(first, bytes, sizeof bytes);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  WriteManagerLog("WriteRegTime:%s", text);
  WriteManagerLog("WriteExecUpdateTime end");
}

CUpdateCheck::CUpdateCheck(UpdateEnvironment environment) : env_(std::move(environment)) {}

platform::DriveMap CUpdateCheck::Drives() const { return env_.drives ? env_.drives() : platform::DriveMap::Current(); }

std::string CUpdateCheck::KeyFolderPath() const { return std::string(1, env_.key_drive) + ":\\" + kKeyAppFolder; }

int CUpdateCheck::UpdateFilesPresent() const {
  // With no key letter yet there is nothing to update.
  if (env_.key_drive == 0) return 0;
  const platform::DriveMap drives = Drives();
  const std::string folder = KeyFolderPath();
  // The folder must open as a directory, then Data.cab and AHVer as files. AHSubVer is not
  // required here; a missing one only makes the version read fail later.
  if (drives.Open(folder, O_RDONLY | O_DIRECTORY).fd.get() < 0) return 0;
  for (const char* name : {"Data.cab", "AHVer"}) {
    if (drives.Open(folder + "\\" + name, O_RDONLY).fd.get() < 0) return 0;
  }
  return OpenLauncher(drives).fd.get() < 0 ? 0 : 1;
}

platform::ResolvedPath CUpdateCheck::OpenLauncher(const platform::DriveMap& drives) const {
  platform::ResolvedPath launcher;
  for (const char* name : kKeyLauncherNames) {
    // Names are tried in order; when none opens, the last failed result, with no descriptor, is
    // returned.
    launcher = drives.Open(KeyFolderPath() + "\\" + name, O_RDONLY);
    if (launcher.fd.get() >= 0) break;
  }
  return launcher;
}

bool CUpdateCheck::StartLauncher() const {
  const platform::DriveMap drives = Drives();
  const platform::Drive* drive = drives.Find(env_.key_drive);
  const platform::ResolvedPath launcher = OpenLauncher(drives);
  if (drive == nullptr || launcher.fd.get() < 0) {
    WriteManagerLog("AH:The key's launcher is missing or no plain file: no update.");
    return false;
  }
  int spawn_error = 0;
  if (!platform::SpawnedProcess::SpawnDetached({.program = launcher.path, .arguments = {"/update"}},
                                               &spawn_error)) {
    WriteManagerLog("AH:The key's launcher could not be started (%d): no update.", spawn_error);
    return false;
  }
  return true;
}

int CUpdateCheck::CheckUpdate() {
  // (No system box asks for a missing medium here: the file look-ups simply fail.)
  if (UpdateFilesPresent() == 0) return 1;
  std::uint32_t installed = 0, installed_sub = 0;
  ReadInstalledVersion(&installed, &installed_sub);
  CVersionChecker checker;
  checker.IsMediaNewer(Drives(), env_.program_folder, KeyFolderPath(), "AHVer", "AHSubVer", installed, installed_sub);
  // Nothing newer, so the session goes on.
  if (!checker.m_bMediaNewer) return 1;
  // The arrival stamp is written before the user is asked, so it is written whether or not the
  // update is accepted.
  if (env_.started_by_key_arrival) WriteExecUpdateTime(regvalue::kExecUpdateTime, regvalue::kExecUpdateTime2);
  // Without an offer callback the answer is IDCANCEL, which ends the program with 0.
  const int answer = env_.offer ? env_.offer(KeyFolderPath()) : ui::IDCANCEL;
  if (answer != ui::IDOK) return 0;
  // Mutexes are released before the launcher starts, so it can take the own-instance mutex.
  // StartLauncher's result is not checked, and 0 is returned either way.
  if (env_.release_mutexes) env_.release_mutexes();
  StartLauncher();
  return 0;
}

}  // namespace airhop
