// CDesktopCast: the main program's screen cast of a Wayland desktop. The engine reads the screen of
// such a desktop only through the desktop's screen-cast portal, which may ask the presenter which
// monitors to share; the main program opens the cast before it connects, so that the question
// appears while the progress dialog shows and a refusal ends the run with a message instead of a
// black projector. The open cast is published to the engine in the same process
// (platform/screen/wayland_session.h) and stays open until the object goes.
//
// The portal's restore token is kept in the user's own registry (HKCU, the product key's path), so
// that the desktop asks once, not at every run; it is per user because it lets a program share that
// user's screen without asking.
#pragma once

#include <memory>
#include <string>

#include "platform/screen/screencast_portal.h"

namespace airhop {

class CDesktopCast {
 public:
  enum class State { kNotNeeded, kStarted, kRefused, kFailed };
  static constexpr char kRestoreTokenValue[] = "ScreenCastRestoreToken";

  CDesktopCast() = default;
  ~CDesktopCast();  // withdraws the publication and closes the session
  CDesktopCast(const CDesktopCast&) = delete;
  CDesktopCast& operator=(const CDesktopCast&) = delete;

  // Outside a Wayland session: kNotNeeded. Otherwise opens the cast once (later calls give the first
  // answer again): kStarted, kRefused when the presenter cancelled or the desktop ended the request,
  // kFailed when there is no portal or PipeWire remote; `detail` says why (English, for the log).
  State Ensure(std::string* detail);

 private:
  std::unique_ptr<platform::ScreenCastPortal> portal_;
  int pipewireFd_ = -1;
  bool tried_ = false;
  State state_ = State::kNotNeeded;
  std::string detail_;
};

}  // namespace airhop
