// The Windows version classes the main program branches on, from the platform's version profile.
#pragma once

namespace airhop {

enum class OsVersion { k2000, kXP, kXPSP2, k2003, kVista, k7 };

struct OsProfile {
  OsVersion version = OsVersion::k7;

  // $AIRHOP_WINVER (2000, XP, XPSP2, 2003, Vista, 7, without case); Windows 7 when unset or unknown.
  static OsProfile Current();

  // 1 NT 5.0 or 5.2, 2 NT 5.1, 3 NT 6 or later.
  int GetOSType() const;
  bool IsVista() const { return version == OsVersion::kVista; }
  bool IsWindows7OrLater() const { return version == OsVersion::k7; }
  bool IsVistaOrLater() const { return version == OsVersion::kVista || version == OsVersion::k7; }
  // 0 no service pack, 2 "Service Pack 2"; later systems report none.
  int GetServicePack() const { return version == OsVersion::kXPSP2 ? 2 : 0; }
};

}  // namespace airhop
