// The shared libraries the installed programs load from the system, each with the Debian 12 package
// that carries it. The installer looks for them before it changes anything and names the packages of
// those it cannot find: the medium carries the suite's own programs and libraries only, and a
// desktop PC other than the build machine may lack a few of these (a Qt 6 desktop has most).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace airhop::setup {

struct RuntimeLibrary {
  const char* file;     // the name the dynamic linker looks for
  const char* package;  // the Debian package that carries it
};

inline constexpr RuntimeLibrary kRuntimeLibraries[] = {
    {"libc.so.6", "libc6"},
    {"libm.so.6", "libc6"},
    {"libgcc_s.so.1", "libgcc-s1"},
    {"libstdc++.so.6", "libstdc++6"},
    {"libarchive.so.13", "libarchive13"},
    {"libexpat.so.1", "libexpat1"},
    {"libjpeg.so.62", "libjpeg62-turbo"},
    {"liblzo2.so.2", "liblzo2-2"},
    {"libnettle.so.8", "libnettle8"},
    {"libpixman-1.so.0", "libpixman-1-0"},
    {"libpulse.so.0", "libpulse0"},
    {"libpulse-simple.so.0", "libpulse0"},
    {"libsystemd.so.0", "libsystemd0"},
    {"libpipewire-0.3.so.0", "libpipewire-0.3-0"},  // the screen of a Wayland desktop
    {"libwayland-client.so.0", "libwayland-client0"},  // its monitors and windows, from the compositor
    {"libQt6Core.so.6", "libqt6core6"},
    {"libQt6Gui.so.6", "libqt6gui6"},
    {"libQt6Widgets.so.6", "libqt6widgets6"},
    {"qt6/plugins/platforms/libqxcb.so", "libqt6gui6"},  // Qt's X11 back end, loaded at run time
    {"libGLX.so.0", "libglx0"},
    {"libOpenGL.so.0", "libopengl0"},
    {"libX11.so.6", "libx11-6"},
    {"libxcb.so.1", "libxcb1"},
    {"libX11-xcb.so.1", "libx11-xcb1"},  // the X11 screen's batched reads, on Xlib's own connection
    {"libxcb-shm.so.0", "libxcb-shm0"},
    {"libXdamage.so.1", "libxdamage1"},
    {"libXext.so.6", "libxext6"},
    {"libXfixes.so.3", "libxfixes3"},
    {"libXi.so.6", "libxi6"},
    {"libXrandr.so.2", "libxrandr2"},
    {"libXrender.so.1", "libxrender1"},
    {"libXtst.so.6", "libxtst6"},
};

// The system's library folders for this machine's architecture (Debian's multiarch folders).
std::vector<std::filesystem::path> SystemLibraryFolders();

// The packages (each once, in the table's order) of the libraries found in none of `folders`.
std::vector<std::string> MissingRuntimePackages(const std::vector<std::filesystem::path>& folders);

}  // namespace airhop::setup
