// The desktop's screen-cast portal (org.freedesktop.portal.ScreenCast on the session bus): one cast
// session of the monitors the person picks, opened through CreateSession, SelectSources, Start and
// OpenPipeWireRemote. Each call answers with a request object whose Response signal carries the
// result; the signal is subscribed to before the call, at the path the handle token makes, so that
// an answer that comes at once is not missed.
//
// The session asks to be kept (persist mode 2): Start hands out a restore token that, given to the
// next session, lets the desktop cast the same monitors without asking again. Where the desktop
// draws no cursor metadata the cursor is asked for in the picture.
//
// The session stays open while the object lives; it is closed when the object goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace airhop::platform {

struct CastStream {
  std::uint32_t node = 0;      // the PipeWire node of the monitor
  int x = 0, y = 0;            // where the monitor lies on the desktop (0, 0 when not said)
  int width = 0, height = 0;   // its size (0 when not said)
};

enum class CastOutcome {
  kStarted,
  kCancelled,    // the person cancelled the dialog (response 1)
  kEnded,        // the desktop ended the request another way (response 2)
  kNoPortal,     // no session bus, no portal, or a call failed
};

struct CastCursor {
  static constexpr std::uint32_t kHidden = 1, kEmbedded = 2, kMetadata = 4;
};

class ScreenCastPortal {
 public:
  struct Options {
    std::string restoreToken;        // from an earlier session; empty: the desktop asks
    std::uint32_t answerTimeoutMs = 5 * 60 * 1000;  // how long a person may take to answer
  };
  struct Result {
    CastOutcome outcome = CastOutcome::kNoPortal;
    std::string detail;              // why, for the log, when not started
    std::vector<CastStream> streams;
    std::string restoreToken;        // the token for the next session (may be empty)
    std::uint32_t cursorMode = 0;    // CastCursor: how the cursor reaches the streams
  };

  // Opens a session on the bus of $DBUS_SESSION_BUS_ADDRESS. Without kStarted the result says why and
  // nullptr comes back.
  static std::unique_ptr<ScreenCastPortal> Start(const Options& options, Result* result);
  ~ScreenCastPortal();
  ScreenCastPortal(const ScreenCastPortal&) = delete;
  ScreenCastPortal& operator=(const ScreenCastPortal&) = delete;

  // The PipeWire remote of the session, a new descriptor that the caller owns; -1 on failure.
  int OpenPipeWireRemote();
  // Whether the desktop closed the session (the person stopped sharing); reads what waits on the bus.
  bool Closed();

  struct Impl;

 private:
  explicit ScreenCastPortal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace airhop::platform
