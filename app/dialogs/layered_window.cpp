/*
 * Animates the status picture. Create builds both pictures, the layered surface and a window whose
 * timer messages call Step. Show turns the three fade lengths into absolute tick times and starts
 * the timer. Each Step maps the current tick through LayeredAlpha, redraws and raises the surface.
 * The step at or past the fade-out end hides the surface and kills the timer. After Destroy, Draw
 * and Hide return at once.
 */
#include "app/dialogs/layered_window.h"

#include <algorithm>
#include <chrono>

namespace airhop {

namespace {
constexpr std::uint32_t WM_TIMER = 0x0113;
}

// Before fadeInStart the subtraction gives 0, so alpha is 0. Take fade-in 1000..1600, hold to 3100
// and fade-out to 4000. At 1300 the alpha is 300*255/600 = 127. At 3550 it is 255 - 450*255/900 =
// 128. From 4000 on no branch matches, so alpha stays 0.
int LayeredAlpha(std::uint64_t now, std::uint64_t fadeInStart, std::uint64_t fadeInEnd, std::uint64_t holdEnd,
                 std::uint64_t fadeOutEnd) {
  std::int64_t alpha = 0;
  if (now < fadeInEnd) {
    alpha = static_cast<std::int64_t>((now - std::min(now, fadeInStart)) * 255 / (fadeInEnd - fadeInStart));
  } else if (now < holdEnd) {
    alpha = 255;
  } else if (now < fadeOutEnd) {
    alpha = 255 - static_cast<std::int64_t>((now - holdEnd) * 255 / (fadeOutEnd - holdEnd));
  }
  return static_cast<int>(std::clamp<std::int64_t>(alpha, 0, 255));
}

CDlgLayered::CDlgLayered(DialogToolkit& toolkit, std::function<std::uint64_t()> tick)
    : toolkit_(toolkit), tick_(std::move(tick)) {}

CDlgLayered::~CDlgLayered() { Destroy(); }

// The injected tick lets tests choose the time; otherwise Now uses steady-clock milliseconds.
std::uint64_t CDlgLayered::Now() const {
  if (tick_) return tick_();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void CDlgLayered::Create() {
  pictures_[0] = BuildLayeredPicture(LoadLayeredBitmap(kConnectedColour), LoadLayeredBitmap(kConnectedAlpha));
  pictures_[1] = BuildLayeredPicture(LoadLayeredBitmap(kEndColour), LoadLayeredBitmap(kEndAlpha));
  m_screen = toolkit_.FullScreenSize();
  surface_ = toolkit_.CreateLayered();
  window_ = toolkit_.gui().CreateWindow([this](std::uint32_t message, std::uintptr_t wparam, std::intptr_t) -> std::intptr_t {
    if (message == WM_TIMER && wparam == kTimer) Step();
    return 0;
  });
  surface_->RaiseTopmost();
  Draw();
}

void CDlgLayered::Draw() {
  if (!surface_) return;
  const Picture32& p = picture(m_nPicture);
  surface_->SetPicture(p.width, p.height, p.bgra);
  // The picture is centred across the screen, with its top at nine tenths of the free height. For
  // example, a 738-high screen and a 100-high picture give y = 574.
  const ui::Point position{(m_screen.width - p.width) / 2, (m_screen.height - p.height) * 9 / 10};
  surface_->Draw(position, m_nAlpha);
}

void CDlgLayered::Show(int picture, int fadeInMs, int holdMs, int fadeOutMs) {
  if (!window_.open()) return;
  // The timer is killed first, so a Show during an animation restarts the timing.
  toolkit_.gui().KillTimer(window_.id(), kTimer);
  m_bActive = true;
  m_screen = toolkit_.FullScreenSize();
  const std::uint64_t now = Now();
  fade_in_start_ = now;
  // Negative lengths count as 0, so the four times never decrease.
  fade_in_end_ = now + static_cast<std::uint64_t>(std::max(fadeInMs, 0));
  hold_end_ = fade_in_end_ + static_cast<std::uint64_t>(std::max(holdMs, 0));
  fade_out_end_ = hold_end_ + static_cast<std::uint64_t>(std::max(fadeOutMs, 0));
  m_nPicture = picture == 1 ? 1 : 0;
  // The surface shows its old alpha until the first timer step redraws it.
  surface_->Show(true);
  toolkit_.gui().SetTimer(window_.id(), kTimer, kStepMs);
}

void CDlgLayered::Step() {
  const std::uint64_t now = Now();
  if (now >= fade_out_end_) {
    surface_->Show(false);
    toolkit_.gui().KillTimer(window_.id(), kTimer);
    m_nAlpha = 0;
    m_bActive = false;
  } else {
    m_nAlpha = LayeredAlpha(now, fade_in_start_, fade_in_end_, hold_end_, fade_out_end_);
  }
  Draw();
  surface_->RaiseTopmost();
}

void CDlgLayered::Hide() {
  if (!surface_) return;
  surface_->Show(false);
  toolkit_.gui().KillTimer(window_.id(), kTimer);
  m_nAlpha = 0;
  m_bActive = false;
  Draw();
}

void CDlgLayered::Destroy() {
  window_.Close();
  surface_.reset();
  m_bActive = false;
}

}  // namespace airhop
