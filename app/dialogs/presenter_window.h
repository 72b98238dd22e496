// `CAHApp::FindPresenterWindow`: whether a presentation program or media player shows a top-level
// window, by window class (without case, as FindWindowW compares classes).
#pragma once

#include <span>
#include <string_view>

namespace airhop {

// The classes looked for: the Windows programs' own, then those of common Linux presentation
// programs and media players (WM_CLASS class parts).
std::span<const std::string_view> PresenterWindowClasses();

// 1 when a window of one of the classes exists on the desktop ($DISPLAY), 0 otherwise (also without
// a display).
int FindPresenterWindow();

}  // namespace airhop
