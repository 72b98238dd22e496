#include "app/dialogs/presenter_window.h"

#include "platform/core/text.h"
#include "platform/desktop_windows/desktop_windows.h"

namespace airhop {

std::span<const std::string_view> PresenterWindowClasses() {
  static constexpr std::string_view kClasses[] = {
      "PP7FrameClass", "PP8FrameClass", "PP97FrameClass", "PP9FrameClass", "PP10FrameClass", "PP11FrameClass",
      "PP12FrameClass", "PPTFrameClass", "WMPlayerApp", "QuickTimePlayerMain", "MPGenericPaneClass",
      "QTPlayer Tray Icon", "GeminiWindowClass", "iTunes",
      // Linux: LibreOffice Impress and its presenter console, media players.
      "libreoffice-impress", "vlc", "mpv", "totem", "smplayer", "rhythmbox", "audacious", "Clementine",
  };
  return kClasses;
}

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
