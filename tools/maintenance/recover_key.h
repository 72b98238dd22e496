// RecoverKey: rebuilds a key's application folder from the cabinet "MTData.cab" of the tool's DATA
// folder. The tool runs as root on a key that anybody may have prepared, so every path below the
// key's root is opened by a walk that never follows a link: before anything changes, the system
// folder, its "Apps" folder, the application folder, the fast-start file and the application
// files whose attributes are cleared are looked at, and a link (or a file where a folder belongs)
// on any of them refuses the repair with the key left as it was. Inside the application folder,
// which goes as a whole, a link is removed as a link and its target stays. The cabinet is checked whole
// against its manifest ("MTData.cab.manifest") before anything is written, and nothing is written
// outside the key's root. Afterwards the system folder and the fast-start file are hidden and the
// version files hidden and read-only, and the key's file system is synced, so that a key pulled
// right after the tool says it is done holds what it said.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace airhop {

inline constexpr char kKeyAppFolder[] = "System/Apps/FBB21584-A891-4030-A5C1-D979AEB6CBC5";
inline constexpr char kRepairCabinet[] = "MTData.cab";
inline constexpr std::uint64_t kRepairFreeBytes = 20971520;  // 20 MiB

enum RecoverResult : int { kRecoverOk = 0, kRecoverFailed = 1, kRecoverNoRoom = 2 };

// WM_AH_PROGRESS: 0, 25, 50 and 100.
using RecoverProgress = std::function<void(int percent)>;

// Free bytes available to the caller on the file system of `path` (statvfs: f_bavail x f_frsize);
// -1 when it cannot be asked.
std::int64_t FreeBytesOf(const std::filesystem::path& path);

// `failure` (when given) receives why a repair failed, in words for the user (empty when there is
// nothing more to say than the failure itself).
int RecoverKey(const std::filesystem::path& keyRoot, const std::filesystem::path& dataFolder,
               const RecoverProgress& progress = nullptr, std::string* failure = nullptr);

}  // namespace airhop
