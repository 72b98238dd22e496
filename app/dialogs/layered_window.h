// CDlgLayered: the picture that shows the connection state on the PC's screen, fading in, holding and
// fading out, centred and at nine tenths of the screen's height, above every window. Lives on the GUI
// thread; its animation runs on timer 1 of its own window every 33 ms.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/dialogs/dialog_toolkit.h"
#include "app/dialogs/layered_pictures.h"
#include "platform/ui/gui_thread.h"

namespace airhop {

// The alpha of the animation at `now` (tick counts in ms): rising to 255 until the fade-in end,
// 255 until the hold end, falling until the fade-out end, clamped to 0..255. A fade of 0 ms takes no
// step of its own.
int LayeredAlpha(std::uint64_t now, std::uint64_t fadeInStart, std::uint64_t fadeInEnd, std::uint64_t holdEnd,
                 std::uint64_t fadeOutEnd);

class CDlgLayered {
 public:
  static constexpr std::uintptr_t kTimer = 1;
  static constexpr std::uint32_t kStepMs = 33;

  // `tick` gives GetTickCount's milliseconds (the steady clock when null).
  CDlgLayered(DialogToolkit& toolkit, std::function<std::uint64_t()> tick = nullptr);
  ~CDlgLayered();
  CDlgLayered(const CDlgLayered&) = delete;
  CDlgLayered& operator=(const CDlgLayered&) = delete;

  // `OnInitDialog`: builds both pictures, takes the screen size, makes the window and draws it.
  void Create();
  // Picture 0 (connected) or 1 (end) with its fade-in, hold and fade-out times.
  void Show(int picture, int fadeInMs, int holdMs, int fadeOutMs);
  void Hide();
  bool IsActive() const { return m_bActive; }
  void Destroy();

  // One animation step (timer 1).
  void Step();

  ui::WindowId window() const { return window_.id(); }

  int m_nAlpha = 1;
  int m_nPicture = 0;
  ui::Size m_screen;
  const Picture32& picture(int index) const { return pictures_[index == 1 ? 1 : 0]; }

 private:
  void Draw();
  std::uint64_t Now() const;

  DialogToolkit& toolkit_;
  std::function<std::uint64_t()> tick_;
  std::unique_ptr<LayeredSurface> surface_;
  ui::Window window_;
  Picture32 pictures_[2];
  std::uint64_t fade_in_start_ = 0, fade_in_end_ = 0, hold_end_ = 0, fade_out_end_ = 0;
  bool m_bActive = false;
};

}  // namespace airhop
