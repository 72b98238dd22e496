// The Windows version the engine's branches follow: the platform's version profile.
#pragma once

#include "platform/core/win_version.h"

namespace airhop {

using platform::CurrentWinVersion;
using platform::IsVistaOrLater;
using platform::WinVersion;

}  // namespace airhop
