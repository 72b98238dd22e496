/*
 * Returns a view of one table that is built at compile time, so every call yields the same array
 * with no allocation and no copying.
 */
#include "common/presenter/presenter_classes.h"

namespace airhop {

std::span<const std::string_view> PresenterWindowClasses() {
  // Being static, the array outlives each call, so the span it returns never dangles.
  static constexpr std::string_view kClasses[] = {
      "PP7FrameClass", "PP8FrameClass", "PP97FrameClass", "PP9FrameClass", "PP10FrameClass", "PP11FrameClass",
      "PP12FrameClass", "PPTFrameClass", "WMPlayerApp", "QuickTimePlayerMain", "MPGenericPaneClass",
      "QTPlayer Tray Icon", "GeminiWindowClass", "iTunes",
      // Linux: LibreOffice Impress and its presenter console, media players.
      "libreoffice-impress", "vlc", "mpv", "totem", "smplayer", "rhythmbox", "audacious", "Clementine",
  };
  return kClasses;
}

}  // namespace airhop
