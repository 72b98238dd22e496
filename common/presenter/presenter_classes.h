// The window classes of presentation programs and media players: the Windows programs' own, then
// those of common Linux presentation programs and media players (the class part of WM_CLASS).
// Classes compare without case, as FindWindowW compares them.
//
// The main program looks for a window of any of them (FindPresenterWindow); the engine takes a
// full-screen window of any of them for a running slide show (a projector in presentation mode
// shows the picture only then).
#pragma once

#include <span>
#include <string_view>

namespace airhop {

std::span<const std::string_view> PresenterWindowClasses();

}  // namespace airhop
