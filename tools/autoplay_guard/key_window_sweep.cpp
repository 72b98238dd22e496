#include "tools/autoplay_guard/key_window_sweep.h"

#include <memory>

#include "platform/desktop_windows/desktop_windows.h"
#include "platform/drives/drive_map.h"
#include "platform/process/process_list.h"

namespace airhop {

KeyWindowSweep DesktopKeyWindowSweep() {
  auto desktop = std::make_shared<std::unique_ptr<platform::DesktopWindows>>();
  return [desktop](const std::string& cdromDrive, const std::string& keyDrive) -> int {
    if (!*desktop) *desktop = platform::DesktopWindows::Connect();
    if (!*desktop) return 0;
    platform::CProcessList processes;
    processes.Snapshot();
    // Window titles are not yet in the desktop's window list; the closing rule comes with them.
    return 0;
  };
}

}  // namespace airhop
