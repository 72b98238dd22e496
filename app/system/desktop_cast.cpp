/*
 * Opens the Wayland screen cast at most once per object and gives that same answer on later calls.
 * A stored restore token is offered to the portal, deleted after a refusal and replaced after a
 * start. Only a started cast is published; the destructor withdraws it and closes the descriptor.
 */
#include "app/system/desktop_cast.h"

#include <unistd.h>

#include "app/settings/product_keys.h"
#include "platform/registry/registry_key.h"
#include "platform/screen/wayland_session.h"

namespace airhop {

CDesktopCast::~CDesktopCast() {
  if (portal_) platform::WithdrawCast();
  if (pipewireFd_ >= 0) ::close(pipewireFd_);
}

CDesktopCast::State CDesktopCast::Ensure(std::string* detail) {
  if (!platform::IsWaylandSession()) return State::kNotNeeded;
  if (tried_) {
    *detail = detail_;
    return state_;
  }
  // Set before any outcome is known, so a failed or refused attempt is never retried by this
  // object.
  tried_ = true;
  const CRegistryKey user(platform::RegRoot::kCurrentUser, kProductKeyPath);
  platform::ScreenCastPortal::Options options;
  std::string token;
  if (user.ReadString(kRestoreTokenValue, &token) == 1) options.restoreToken = token;
  platform::ScreenCastPortal::Result result;
  portal_ = platform::ScreenCastPortal::Start(options, &result);
  if (!portal_) {
    state_ = result.outcome == platform::CastOutcome::kCancelled || result.outcome == platform::CastOutcome::kEnded
                 ? State::kRefused
                 : State::kFailed;
    detail_ = result.detail;
    // A token the desktop no longer honours would only be refused again.
    if (state_ == State::kRefused) user.DeleteValue(kRestoreTokenValue);
    *detail = detail_;
    return state_;
  }
  // Written before the PipeWire remote is opened, so the token is kept even when that step fails.
  if (!result.restoreToken.empty()) user.WriteString(kRestoreTokenValue, result.restoreToken);
  pipewireFd_ = portal_->OpenPipeWireRemote();
  if (pipewireFd_ < 0) {
    // Dropping the portal keeps the destructor from withdrawing a cast that was never published.
    portal_.reset();
    state_ = State::kFailed;
    detail_ = "the desktop opened no PipeWire remote for the cast";
    *detail = detail_;
    return state_;
  }
  platform::PublishedCast cast;
  cast.pipewireFd = pipewireFd_;
  cast.cursorMode = result.cursorMode;
  cast.streams = result.streams;
  platform::PublishCast(cast);
  state_ = State::kStarted;
  detail_.clear();
  detail->clear();
  return state_;
}

}  // namespace airhop
