// What the sanitizers are told to leave out of a Qt program the tests start (KVP_AH and the other
// dialogs' programs): write them to files and name those in LSAN_OPTIONS and TSAN_OPTIONS.
#pragma once

namespace airhop::testing {

// The desktop bus and fontconfig libraries that Qt loads keep caches for the life of the process.
inline constexpr char kQtLeakSuppressions[] = "leak:libdbus-1.so\nleak:libfontconfig.so\n";

// Qt and the libraries under its event loops are not built for the thread checker: what their own
// threads hand over (posted events, the desktop bus thread, the thread pool, the event loop's wake-up
// descriptors, the X connection's reader thread and the sockets libxcb opens beside it) is synchronised
// where the checker cannot see it. Left out are the checker's own calls made from inside those
// libraries.
inline constexpr char kQtThreadSuppressions[] =
    "called_from_lib:libQt6Core.so.6\ncalled_from_lib:libQt6Gui.so.6\ncalled_from_lib:libQt6Widgets.so.6\n"
    "called_from_lib:libQt6DBus.so.6\ncalled_from_lib:libQt6XcbQpa.so.6\ncalled_from_lib:libglib-2.0.so.0\n"
    "called_from_lib:libdbus-1.so.3\ncalled_from_lib:libxcb.so.1\n";

}  // namespace airhop::testing
