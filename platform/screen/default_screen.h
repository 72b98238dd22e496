// The process's screen: the X server named by $DISPLAY, opened on first use, unless another source
// was set (tests set an in-memory screen). The pointer stays valid until the source is replaced.
#pragma once

#include "platform/screen/screen_source.h"

namespace airhop::platform {

// nullptr when no source was set and no X server answers.
ScreenSource* DefaultScreenSource();
// Replaces the process's source (nullptr: back to the X server). The caller keeps ownership.
void SetDefaultScreenSource(ScreenSource* source);

}  // namespace airhop::platform
