// Whether the process runs in a Wayland session, and the screen cast that the main program opened
// for the whole process.
//
// The main program opens the desktop's cast (ScreenCastPortal) before it connects, so that the
// desktop's question appears while the progress dialog shows, and publishes the cast here; the
// engine, a library loaded into the same process with its own copy of this code, takes the
// published PipeWire remote instead of asking the desktop a second time. The publication lives in
// the process's environment, the one store both copies share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/screen/screencast_portal.h"

namespace airhop::platform {

// $WAYLAND_DISPLAY set, or $XDG_SESSION_TYPE "wayland".
bool IsWaylandSession();

struct PublishedCast {
  int pipewireFd = -1;          // owned by the publisher; a reader takes a copy
  std::uint32_t cursorMode = 0; // CastCursor
  std::vector<CastStream> streams;
};

void PublishCast(const PublishedCast& cast);
void WithdrawCast();
// False when no cast was published.
bool FindPublishedCast(PublishedCast* cast);

}  // namespace airhop::platform
