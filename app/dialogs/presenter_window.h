// `CAHApp::FindPresenterWindow`: whether a presentation program or media player shows a top-level
// window, by window class (without case, as FindWindowW compares classes).
#pragma once

#include "common/presenter/presenter_classes.h"

namespace airhop {

// 1 when a window of one of PresenterWindowClasses (common/presenter, the list the engine's
// slide-show check shares) exists on the desktop ($DISPLAY), 0 otherwise (also without a display).
int FindPresenterWindow();

}  // namespace airhop
