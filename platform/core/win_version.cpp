/*
 * Reads the version profile from the environment on every call, with nothing cached. The
 * no-argument IsVistaOrLater applies the same test as its inline overload.
 */
#include "platform/core/win_version.h"

#include <strings.h>

#include <cstdlib>

namespace airhop::platform {

WinVersion CurrentWinVersion() {
  const char* v = std::getenv("AIRHOP_WINVER");
  if (!v) return WinVersion::k7;
  if (strcasecmp(v, "2000") == 0) return WinVersion::k2000;
  if (strcasecmp(v, "XP") == 0) return WinVersion::kXP;
  if (strcasecmp(v, "XPSP2") == 0) return WinVersion::kXPSP2;
  if (strcasecmp(v, "2003") == 0) return WinVersion::k2003;
  if (strcasecmp(v, "Vista") == 0) return WinVersion::kVista;
  return WinVersion::k7;
}

bool IsVistaOrLater() {
  const WinVersion v = CurrentWinVersion();
  return v == WinVersion::kVista || v == WinVersion::k7;
}

}  // namespace airhop::platform
