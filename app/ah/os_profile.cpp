/*
 * Picks the version from the AIRHOP_WINVER variable, comparing it without regard to case. When the
 * variable is unset or names no known version, the default stays.
 */
#include "app/ah/os_profile.h"

#include <strings.h>

#include <cstdlib>

namespace airhop {

OsProfile OsProfile::Current() {
  struct Name {
    const char* text;
    OsVersion version;
  };
  static constexpr Name kNames[] = {{"2000", OsVersion::k2000}, {"XP", OsVersion::kXP},
                                    {"XPSP2", OsVersion::kXPSP2}, {"2003", OsVersion::k2003},
                                    {"Vista", OsVersion::kVista}, {"7", OsVersion::k7}};
  OsProfile profile;
  const char* value = std::getenv("AIRHOP_WINVER");
  if (value == nullptr) return profile;
  for (const Name& name : kNames) {
    // The names are compared whole, so "XP" does not match "XPSP2", and at most one entry applies.
    if (strcasecmp(value, name.text) == 0) profile.version = name.version;
  }
  return profile;
}

int OsProfile::GetOSType() const {
  switch (version) {
    case OsVersion::k2000:
    case OsVersion::k2003: return 1;
    case OsVersion::kXP:
    case OsVersion::kXPSP2: return 2;
    case OsVersion::kVista:
    case OsVersion::k7: return 3;
  }
  // This is reached only for a version that no case above lists.
  return -1;
}

}  // namespace airhop
