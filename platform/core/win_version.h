// The Windows version whose branches the suite follows, from the platform's version profile
// ($AIRHOP_WINVER: 2000, XP, XPSP2, 2003, Vista or 7, without case; Windows 7 when unset or unknown).
#pragma once

namespace airhop::platform {

enum class WinVersion { k2000, kXP, kXPSP2, k2003, kVista, k7 };

WinVersion CurrentWinVersion();
// Windows Vista and later (major version above 5).
bool IsVistaOrLater();

}  // namespace airhop::platform
