// The desktop's key presses for a projector's remote control: the Page Up and Page Down that a
// projector forwards to the PC are pressed on the presenter's desktop.
//
// On an X11 desktop they go through XTest on $DISPLAY. A Wayland desktop takes synthetic input only
// through its remote-desktop portal: the session is asked for when the injector is made (the
// program's start), so the desktop's question comes then and not in the middle of a presentation.
// Where the desktop refuses, or no X display can be had, the keys are ignored. The first key that
// cannot be pressed reports why, once, so that a presenter's log tells why the remote does nothing
// without filling up with every press.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/input/key_injector.h"
#include "platform/input/portal_key_injector.h"

namespace airhop {

using DesktopKeysReport = std::function<void(const std::string& why)>;

// The desktop's key injector for this process's session, chosen now from its environment
// ($WAYLAND_DISPLAY / $XDG_SESSION_TYPE, $DISPLAY); `report` gets the reason the first time a key
// cannot be pressed. `x11` and `portal` make the X11 and Wayland back ends (tests give others).
using KeyBackend = std::function<std::shared_ptr<platform::KeyInjector>()>;
std::shared_ptr<platform::KeyInjector> CreateDesktopKeys(
    DesktopKeysReport report, KeyBackend x11 = platform::CreateX11KeyInjector,
    KeyBackend portal = [] { return platform::CreatePortalKeyInjector(); });

}  // namespace airhop
