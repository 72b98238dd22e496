/*
 * Builds the guard's sweep as a closure over a shared slot for the desktop connection, so every
 * copy of the sweep shares one connection. The connection opens on first use and is retried on
 * each later call while it fails. A call maps the two drive texts to volumes in the current drive
 * map, snapshots the processes and asks each window the installer's rules pick to close. It
 * returns how many closes succeeded, and 0 without a display or a mapped volume.
 */
#include "tools/autoplay_guard/key_window_sweep.h"

#include <memory>
#include <vector>

#include "platform/desktop_windows/desktop_windows.h"
#include "platform/drives/drive_map.h"
#include "platform/process/process_list.h"
#include "setup/installer/key_windows.h"

namespace airhop {

KeyWindowSweep DesktopKeyWindowSweep(const std::string& display) {
  auto desktop = std::make_shared<std::unique_ptr<platform::DesktopWindows>>();
  return [desktop, display](const std::string& cdromDrive, const std::string& keyDrive) -> int {
    if (!*desktop) *desktop = platform::DesktopWindows::Connect(display.empty() ? nullptr : display.c_str());
    if (!*desktop) return 0;
    const platform::DriveMap drives = platform::DriveMap::Current();
    std::vector<platform::Drive> volumes;
    for (const std::string& text : {keyDrive, cdromDrive}) {
      if (text.empty()) continue;
      // Only the first character is looked up, so "E:" finds drive E; a letter the drive map lacks
      // is skipped.
      if (const platform::Drive* drive = drives.Find(text[0])) volumes.push_back(*drive);
    }
    if (volumes.empty()) return 0;
    platform::CProcessList processes;
    processes.Snapshot();
    int closed = 0;
    for (platform::DesktopWindowId id : setup::KeyWindowsToClose((*desktop)->TopLevelWindows(), processes.entries(),
                                                                 setup::KeyWindowTitles(volumes))) {
      closed += (*desktop)->Close(id) ? 1 : 0;
    }
    return closed;
  };
}

}  // namespace airhop
