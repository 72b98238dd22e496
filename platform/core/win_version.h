// The Windows version whose branches the suite follows, from the platform's version profile
// ($AIRHOP_WINVER: 2000, XP, XPSP2, 2003, Vista or 7, without case; Windows 7 when unset or unknown).
#pragma once

namespace airhop::platform {

enum class WinVersion { k2000, kXP, kXPSP2, k2003, kVista, k7 };

WinVersion CurrentWinVersion();
// Windows Vista and later (major version above 5).
bool IsVistaOrLater();

// The classes a program's branches test, for a given version.
inline bool IsVistaOrLater(WinVersion v) { return v == WinVersion::kVista || v == WinVersion::k7; }
inline bool IsWindows7OrLater(WinVersion v) { return v == WinVersion::k7; }
// 1 Windows 2000 or Server 2003, 2 Windows XP, 3 Windows Vista or later.
inline int OsTypeOf(WinVersion v) {
  if (v == WinVersion::k2000 || v == WinVersion::k2003) return 1;
  return v == WinVersion::kXP || v == WinVersion::kXPSP2 ? 2 : 3;
}
// 2 for "Service Pack 2" (XPSP2), 0 otherwise: the profiles carry no other service pack.
inline int ServicePackOf(WinVersion v) { return v == WinVersion::kXPSP2 ? 2 : 0; }

}  // namespace airhop::platform
