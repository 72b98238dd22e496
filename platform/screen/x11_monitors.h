// The displays of an X server as the whole suite numbers them, in one place for the engine's capture
// and the main program's display list.
//
// Every RandR monitor (RandR 1.5) of every X screen is a display, its rectangle inside its screen's
// root window; a screen without monitors (or a server without RandR 1.5) is one display. Screens are
// taken the default screen first, and lie side by side on the virtual desktop in that order; a
// screen's monitors come in the order RandR lists them. The primary display is the first monitor
// RandR calls primary, else the first display.
#pragma once

#include <string>
#include <vector>

// Xlib's connection, named without its header (whose macros would reach every includer).
typedef struct _XDisplay Display;

namespace airhop::platform {

struct X11Monitor {
  int screen = 0;                           // the X screen's number
  int x = 0, y = 0, width = 0, height = 0;  // inside the screen's root window
  int desktopX = 0, desktopY = 0;           // on the virtual desktop
  int depth = 0;                            // the screen's default depth
  int screenWidth = 0, screenHeight = 0;    // the root window's size now
  int screenMonitors = 0;                   // how many monitors RandR gives the screen (0: none)
  int monitorIndex = -1;                    // its place in RandR's list, -1 for a screen without monitors
  std::string name;                         // RandR's name of the monitor, empty without one
  bool primary = false;
};

// Asks the server now (sizes are read from the root windows, not from what the connection learnt
// at its start). The caller holds X11RandrLock().
std::vector<X11Monitor> EnumerateX11Monitors(Display* dpy);

}  // namespace airhop::platform

namespace airhop::platform {

// The names both lists give a display: "X screen N" or RandR's name of the monitor; "x11screenN" for
// a screen of one monitor or none, "x11screenN.M" for monitor M of a screen of several; the device's
// settings key of its screen.
std::string X11DeviceString(const X11Monitor& m);
std::string X11DeviceId(const X11Monitor& m);
std::string X11DeviceKey(const X11Monitor& m);

}  // namespace airhop::platform
