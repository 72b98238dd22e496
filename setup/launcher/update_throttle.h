// ChkRunUpdate: whether the key launcher runs the installer now, or stays away because the main
// program has just begun to offer the same update (it wrote "ExecUpdateTime" when the key arrived).
//
// The two stamps in the product's parent key are 16-byte SYSTEMTIMEs in UTC (year, month, day of
// week, day, hour, minute, second, milliseconds; 16 bits each, little-endian), the main program's
// layout. Both are turned into seconds the same way, from their fields (milliseconds left out).
// The waits come from section "Update" of the installation folder's "RVCDebug.ini".
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>

#include "setup/launcher/launcher_log.h"

namespace airhop::setup {

inline constexpr int kDefaultWaitTimeRun = 12;
inline constexpr int kDefaultWaitTimeRun2 = 5;

using SystemTimeBytes = std::array<std::uint8_t, 16>;

// The SYSTEMTIME of a moment, in UTC.
SystemTimeBytes EncodeSystemTime(std::chrono::system_clock::time_point when);
// Seconds since the epoch of a stored SYSTEMTIME; nothing unless it has exactly 16 bytes and its
// fields name a moment of the calendar (years 1601 to 30827; the day of the week is not looked at).
std::optional<std::time_t> DecodeSystemTime(std::span<const std::uint8_t> bytes);

// 1 run the installer, 0 stay away. `now` is the clock (GetSystemTime); `log` is switched on by
// "OutPutLog" and receives the throttle's lines.
int ChkRunUpdate(const LauncherLog::Clock& now, LauncherLog* log);

}  // namespace airhop::setup
