// The Windows version classes the main program branches on, from the platform's version profile.
#pragma once

#include "platform/core/win_version.h"

namespace airhop {

struct OsProfile {
  platform::WinVersion version = platform::WinVersion::k7;

  static OsProfile Current() { return OsProfile{platform::CurrentWinVersion()}; }

  // 1 NT 5.0 or 5.2, 2 NT 5.1, 3 NT 6 or later.
  int GetOSType() const { return platform::OsTypeOf(version); }
  bool IsVista() const { return version == platform::WinVersion::kVista; }
  bool IsWindows7OrLater() const { return platform::IsWindows7OrLater(version); }
  bool IsVistaOrLater() const { return platform::IsVistaOrLater(version); }
  int GetServicePack() const { return platform::ServicePackOf(version); }
};

}  // namespace airhop
