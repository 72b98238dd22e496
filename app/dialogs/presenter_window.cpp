/*
 * Returns 1 at the first top-level window whose class matches a presenter class, ignoring case.
 * Returns 0 when none matches or the desktop cannot be reached.
 */
#include "app/dialogs/presenter_window.h"

#include "platform/core/text.h"
#include "platform/desktop_windows/desktop_windows.h"

namespace airhop {

int FindPresenterWindow() {
  auto desktop = platform::DesktopWindows::Connect();
  if (desktop == nullptr) return 0;
  for (const platform::DesktopWindow& window : desktop->TopLevelWindows()) {
    for (std::string_view cls : PresenterWindowClasses()) {
      if (platform::EqualsIgnoreCase(window.class_name, cls)) return 1;
    }
  }
  return 0;
}

}  // namespace airhop
