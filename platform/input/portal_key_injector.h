// The Wayland back end: the desktop's remote-desktop portal (org.freedesktop.portal.RemoteDesktop on
// the session bus), keyboard only. A Wayland desktop takes synthetic input from a program only
// through a session the person allowed: CreateSession, SelectDevices (the keyboard), Start (where
// the desktop asks), then NotifyKeyboardKeysym for each press and release.
//
// The session is opened on a thread of its own as soon as the injector is made, so that the
// desktop's question comes when the program starts, not at the first key, and a session thread that
// presses a key never waits for a person's answer. Keys pressed while the question is open are kept
// (a few) and pressed once it is answered; after a refusal, a failure, or the desktop closing the
// session, every press is refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/input/key_injector.h"

namespace airhop::platform {

struct PortalKeysOptions {
  std::uint32_t answerTimeoutMs = 5 * 60 * 1000;  // how long a person may take to answer
};

class PortalKeyInjector : public KeyInjector {
 public:
  enum class Status { kOpening, kOpen, kFailed };  // kFailed: refused, failed or closed by the desktop
  // Waits up to `limit` until the session is in `status`; whether it is.
  virtual bool WaitFor(Status status, std::chrono::milliseconds limit) = 0;
};

// On the bus of $DBUS_SESSION_BUS_ADDRESS.
std::shared_ptr<PortalKeyInjector> CreatePortalKeyInjector(const PortalKeysOptions& options = {});

}  // namespace airhop::platform
