// The picture thread: one capture-encode-deliver cycle per display, the pending resolution change,
// the API hook's stretched pictures, and the pacing between cycles.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "common/log/log_channels.h"
#include "engine/audio/audio_backends.h"
#include "engine/control/display_link.h"
#include "engine/control/pacing.h"
#include "engine/control/picture_control.h"
#include "engine/rvpc/pcon.h"
#include "engine/stream/projector.h"
#include "engine/capture/display.h"
#include "engine/support/os_version.h"
#include "engine/timing/clock.h"
#include "platform/screen/default_screen.h"

namespace airhop {

void SetThreadPriorityOf(int tid, int priority);

namespace {
constexpr int kThreadPriorityAboveNormal = 1;
constexpr int kHookCountdown = 10;
}  // namespace

void CPictureControl::PictureControlThread() {
  picture_tid_ = static_cast<int>(::syscall(SYS_gettid));
  SetThreadPriorityOf(picture_tid_.load(), capture_priority_.load() ? capture_priority_.load() : kThreadPriorityAboveNormal);
  CLogChannel& global = logs::RvcGlobal();
  if (stop_.Wait(timing_.startDelayMs)) {
    picture_ended_.Set();
    return;
  }
  if (audio_enabled_.load() && audio_test_[6] == 1) StartAudioThread();

  LapTimer lap;
  bool lapStarted = false;
  int cycle = 0;
  int countdown = 0;
  platform::RECT stretch{};
  while (!stop_.IsSet()) {
    ++cycle;
    ++cycle_;
    OnThemeTimer();
    for (CLogChannel* log : {&logs::RvcWorkflow(), &global, &logs::RvcEncode(), &logs::RvcRect()})
      log->Print("****************** %d ********************", cycle);

    const bool hook = api_hook_enabled_.load() && hook_.IsLoaded();
    bool hasStretch = false;
    if (hook) {
      platform::RECT r{};
      if (hook_.GetHookStretchRect(&r)) {
        stretch = r;
        hasStretch = true;
        logs::RvcRect().Print("stretch %d %d %d %d", r.left, r.top, r.right, r.bottom);
      }
    }
    std::vector<CDisplayLink*> displays;
    std::vector<CProjector*> projectors;
    {
      std::lock_guard<std::mutex> hold(lists_lock_);
      for (auto& d : displays_) displays.push_back(d.get());
      for (auto& p : projectors_) projectors.push_back(p.get());
    }
    bool renew = false;
    bool sentData = false;
    for (CDisplayLink* d : displays) {
      if (stop_.IsSet()) break;
      if (hook && (hasStretch || countdown > 0)) {
        const platform::RECT area = d->DesktopArea();
        if (stretch.left >= area.left && stretch.left < area.right && stretch.top >= area.top &&
            stretch.top < area.bottom)
          d->SetHookStretch(&hook_.Image(), stretch.right, stretch.bottom);
      }
      // The first projector's last write goes into every display's statistics.
      d->display().NoteLastWrite(projectors.empty() ? 0 : projectors.front()->GetLastWriteMs());
      if (d->Cycle()) renew = true;
      sentData = sentData || d->CycleSentData();
      if (hook && countdown == 1) d->RequestWholeScreen();
    }
    countdown = hasStretch ? kHookCountdown : std::max(countdown - 1, 0);

    // A display that cannot be set up again, or work memory that cannot be renewed for the new
    // sizes, leaves projectors without pictures: an engine error (status 3, error 2) posted to the
    // main program like a send error, so that it reconnects and a new session sets the displays up
    // as they now are. A display change the projectors cannot follow at all ends the session
    // without one (OnDisplayChange).
    bool renewFailed = false;
    for (CDisplayLink* d : displays) renewFailed = renewFailed || d->SetUpFailed();
    if (renew) {
      ApplyIniSleep(displays);
      if (!AllocWorkMemory()) {
        global.Print("AllocWorkMemory failed after the resolution change");
        renewFailed = true;
      }
    }
    if (renewFailed && status_.load() != PCON_STATUS_ENDED) {
      global.Print("the displays cannot be renewed after the resolution change");
      Error(2, &stop_);
    }
    if (renew && stop_.Wait(timing_.startDelayMs)) break;
    if (resolution_pending_.exchange(false))
      for (CDisplayLink* d : displays) d->RequestResolutionChange();

    std::int64_t lapMs = 0;
    if (lapStarted) {
      lapMs = lap.Lap() / 1000;
    } else {
      lap.Start();
      lapStarted = true;
    }
    const int interval = send_interval_.load();
    const int wait = PacingWait(interval, lapMs);
    global.Print("interval:%d / wait:%d", interval, wait);
    // The last display with a grid capture keeps this pacing point for its next statistics.
    for (auto it = displays.rbegin(); it != displays.rend(); ++it) {
      if ((*it)->display().GetCapture()) {
        (*it)->display().NotePacing(static_cast<int>(lapMs), wait);
        break;
      }
    }
    // After a cycle that sent nothing, a change the screen reports ends the pause: the projectors
    // see frames with data no closer together than the pacing gives, and a change on a quiet screen
    // is not held back for the rest of the pause.
    platform::ScreenSource* screen = screen_ ? screen_ : platform::DefaultScreenSource();
    if (!sentData && screen && screen->ReportsChanges()) {
      // Not while a stretch reported by the hook may still need its frames (the countdown); a
      // stretch the hook reports later comes with the drawing it hooked, which the screen reports.
      if (countdown == 0 && !renew) {
        PauseThenQuietSpell(*screen, displays, wait);
      } else {
        screen->WaitForChanges(stop_, static_cast<std::uint32_t>(wait));
      }
    } else {
      stop_.Wait(static_cast<std::uint32_t>(wait));
    }
  }
  global.Print("PictureControlThread end");
  picture_ended_.Set();
}

// After a cycle that sent nothing and its pause: where the screen reports changes, pointer moves and
// cursor changes, and no display has work of its own, the next cycle would find nothing until one of
// those comes, a request wakes the thread, a display's sweep or idle step is due or the theme timer
// fires. Sleeping until then spares the quiet cycles; the cursor is still looked at by every sweep,
// for a warp, which no event reports. 0 when there is no such spell.
std::int64_t CPictureControl::QuietUntilMs(platform::ScreenSource& screen, const std::vector<CDisplayLink*>& displays) {
  if (displays.empty() || !screen.ReportsPointer() || resolution_pending_.load()) return 0;
  std::int64_t until = std::numeric_limits<std::int64_t>::max();
  for (CDisplayLink* d : displays) {
    const std::int64_t due = d->QuietUntilMs();
    if (due == 0) return 0;
    until = std::min(until, due);
  }
  if (const std::int64_t theme = theme_due_ms_.load(); theme != 0) until = std::min(until, theme);
  return until;
}

void CPictureControl::QuietSpell(platform::ScreenSource& screen, const std::vector<CDisplayLink*>& displays) {
  const std::int64_t until = QuietUntilMs(screen, displays);
  const std::int64_t now = ClockMilliseconds();
  if (until <= now) return;
  screen.WaitForActivity(stop_, wake_, static_cast<std::uint32_t>(std::min<std::int64_t>(until - now, 1 << 30)));
}

// The pause after a cycle that sent nothing, then the quiet spell, as one sleep where the spell
// reaches past the pause: waking at the pause's end only to fall asleep again was a wake-up for
// nothing at every sweep. Within the pause only a change ends the sleep, as before; a move or a
// request that comes then still waits for the pause's end (the spell would have ended at once).
void CPictureControl::PauseThenQuietSpell(platform::ScreenSource& screen, const std::vector<CDisplayLink*>& displays,
                                          int wait) {
  const std::int64_t start = ClockMilliseconds();
  const std::int64_t paused = start + wait;
  const std::int64_t until = QuietUntilMs(screen, displays);
  if (until <= paused) {
    if (!screen.WaitForChanges(stop_, static_cast<std::uint32_t>(wait))) QuietSpell(screen, displays);
    return;
  }
  screen.WaitForActivity(stop_, wake_, static_cast<std::uint32_t>(std::min<std::int64_t>(until - start, 1 << 30)));
  // Woken inside the pause: a change is found again at once; anything else sleeps out the pause.
  const std::int64_t now = ClockMilliseconds();
  if (now < paused && !stop_.IsSet()) screen.WaitForChanges(stop_, static_cast<std::uint32_t>(paused - now));
}

void CPictureControl::StartAudioThread() {
  CAudio::Environment env;
  env.stop = &stop_;
  env.muted = [this] { return audio_muted_.load(); };
  env.notify = [this](int on) { PostNotify(WM_PC_AUDIO, static_cast<std::uintptr_t>(on), 0); };
  env.reader = audio_backends_ ? *audio_backends_ : DefaultAudioReaderBackends();
  env.silentPlayback = CreateSilentPlayback;
  env.cryptMode = crypt_mode_;
  env.vista = IsVistaOrLater();
  env.audioCapture = audio_test_[2];
  env.openSettleMs = timing_.audioOpenSettleMs;
  if (!audio_.StartThread(std::move(env))) logs::RvcAudio().Print("CAudio::StartThread failed");
}

// The theme timer, run on the picture thread, which alone owns the displays' grid capture.
void CPictureControl::OnThemeTimer() {
  const std::int64_t due = theme_due_ms_.load();
  if (due == 0 || ClockMilliseconds() < due) return;
  std::int64_t expected = due;
  if (!theme_due_ms_.compare_exchange_strong(expected, 0)) return;
  platform::ScreenSource* screen = screen_ ? screen_ : platform::DefaultScreenSource();
  const int composition = screen && screen->CompositionEnabled() ? 1 : 0;
  logs::RvcGlobal().Print("AeroGlass %d", composition);
  const int all = IsVistaOrLater() ? 1 : composition;
  std::lock_guard<std::mutex> hold(lists_lock_);
  for (auto& d : displays_) {
    if (CCaptureMDL* capture = d->display().GetCapture()) {
      capture->SetAeroGlass(composition);
      capture->SetAllCaptuer(all);
    }
  }
  applied_composition_ = composition;
}

void CPictureControl::OnDisplayChange(int width, int height, int bpp) {
  if (!connected_.load()) return;
  logs::RvcGlobal().Print("WM_DISPLAYCHANGE w:%d h:%d bpp:%d", width, height, bpp);
  std::vector<CDisplayLink*> displays;
  {
    std::lock_guard<std::mutex> hold(lists_lock_);
    for (auto& d : displays_) displays.push_back(d.get());
  }
  for (CDisplayLink* d : displays) {
    if (!d->SupportsResolutionChange() || !d->HasMonitorInfo()) {
      error_code_ = 2;
      status_ = 3;
      return;
    }
  }
  bool modeChanged = false;
  for (CDisplayLink* d : displays) modeChanged = modeChanged || d->IsModeChanged();
  const std::int64_t now = ClockMilliseconds();
  if (modeChanged || now - last_display_change_ms_.load() > static_cast<std::int64_t>(timing_.displayChangeRepeatMs))
    resolution_pending_ = true;
  last_display_change_ms_ = now;
  wake_.Set();
}

std::int64_t CPictureControl::WindowProc(const platform::WindowMessage& m, bool* handled) {
  CLogChannel& log = logs::RvcGlobal();
  if (m.name == PCON_MSG_SETTING) {
    const int id = static_cast<int>(m.wParam);
    const int value = static_cast<int>(m.lParam);
    switch (id) {
      case PCPARAM_AUDIOOUTPUT:
        log.Print("PCPARAM_AUDIOOUTPUT %d", value);
        [[fallthrough]];
      case PCPARAM_SENDINTERVAL:
      case PCPARAM_NATURALIMAGE:
      case PCPARAM_APIHOOK:
      case PCPARAM_LAYEREDWINDOW:
      case PCPARAM_RECTDIVIDE:
        SetParam(id, value);
        return 0;
      case PCPARAM_AUDIOPRJCONNECT: {
        bool audio = false;
        {
          std::lock_guard<std::mutex> hold(lists_lock_);
          for (auto& p : projectors_) audio = audio || p->HasAudio();
        }
        log.Print("PCPARAM_AUDIOPRJCONNECT %d", audio ? 1 : 0);
        *handled = true;
        return audio ? 1 : 0;
      }
      default:
        return 0;
    }
  }
  if (m.name == PCON_MSG_GETGXTYPE) {
    *handled = true;
    return last_type_.load();
  }
  if (m.name == PCON_MSG_EXIT) {
    status_ = PCON_STATUS_ENDED;
    *handled = true;
    return 0;
  }
  if (m.name == PCON_MSG_DISPLAYCHANGE) {
    OnDisplayChange(static_cast<int>(m.lParam & 0xFFFF), static_cast<int>((m.lParam >> 16) & 0xFFFF),
                    static_cast<int>(m.wParam));
    *handled = true;
    return 0;
  }
  if (m.name == PCON_MSG_THEMECHANGED || m.name == PCON_MSG_DWMCOMPOSITIONCHANGED) {
    log.Print(m.name == PCON_MSG_THEMECHANGED ? "WM_THEMECHANGED %d %d" : "WM_DWMCOMPOSITIONCHANGED %d %d",
              static_cast<int>(m.wParam), static_cast<int>(m.lParam));
    // Timer 7002: a later message restarts it.
    theme_due_ms_ = ClockMilliseconds() + timing_.themeTimerMs;
    wake_.Set();
    *handled = true;
    return 0;
  }
  return 0;
}

}  // namespace airhop
