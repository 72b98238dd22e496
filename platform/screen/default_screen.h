// The process's screen: in a Wayland session the desktop's screen cast (wayland_screen.h), else the X
// server named by $DISPLAY, opened on first use, unless another source was set (tests set an
// in-memory screen). The pointer stays valid until the source is replaced.
#pragma once

#include <string>

#include "platform/screen/screen_source.h"

namespace airhop::platform {

// nullptr when no source was set and no X server answers.
ScreenSource* DefaultScreenSource();
// Replaces the process's source (nullptr: back to the X server). The caller keeps ownership.
void SetDefaultScreenSource(ScreenSource* source);
// Why DefaultScreenSource() gave nullptr in a Wayland session (empty otherwise), for the log.
std::string DefaultScreenProblem();
class WaylandScreen;
// The Wayland cast when it is the process's screen (no other source set), else nullptr.
WaylandScreen* DefaultWaylandScreen();

}  // namespace airhop::platform
