// The key's windows: when the key arrives, the desktop's file manager may open a window for each of
// its two volumes. The installer closes those (CU3DiskMgr::CloseKeyWindowsLoop) while it starts its
// copy. The rule is a pure function over a snapshot of the desktop's windows and the user's
// processes: a window of a file manager is closed only when its whole title is one of the key's
// names (a volume's mount path, its folder name or its label); never by a part of the title, so a
// window titled "GAME: saves" is not the key's, and never a window of another program.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/desktop_windows/desktop_windows.h"
#include "platform/drives/drive_map.h"
#include "platform/process/process_list.h"

namespace airhop::setup {

// The executables that play Explorer's part (compared without case).
const std::vector<std::string>& FileManagerNames();

// The titles by which a window is the key's: for each volume (the key's removable volume and its
// CD-ROM partner) its mount path, the path's last component, and its label when known.
std::vector<std::string> KeyWindowTitles(const std::vector<platform::Drive>& volumes,
                                         const std::vector<std::string>& labels = {});

// CU3DiskMgr::CheckWindow over a whole snapshot: the windows to close.
std::vector<platform::DesktopWindowId> KeyWindowsToClose(const std::vector<platform::DesktopWindow>& windows,
                                                         const std::vector<platform::ProcessEntry>& processes,
                                                         const std::vector<std::string>& key_titles);

struct KeyWindowsLoop {
  int rounds = 21;
  unsigned interval_ms = 1000;
  // The desktop's windows and the user's processes; set by the caller (a real display, or a test's).
  std::function<std::vector<platform::DesktopWindow>()> windows;
  std::function<std::vector<platform::ProcessEntry>()> processes;
  std::function<bool(platform::DesktopWindowId)> close;
  // Calls the rule each round; the number of windows asked to close.
  int Run(const std::vector<std::string>& key_titles) const;
};

}  // namespace airhop::setup
