/*
 * Opens one screen-cast portal session on the user's session bus and keeps it for the object's
 * lifetime. Start reads the portal's version and cursor modes, then makes the CreateSession,
 * SelectSources and Start requests in that order. Each request waits for its Response through
 * Impl::Request, and the final answer yields the shared streams. Impl holds the bus, the session
 * path and the Closed-signal slot that OpenPipeWireRemote and Closed rely on. When Impl is
 * destroyed it closes the session at the portal, unless the desktop has already closed it.
 */
#include "platform/screen/screencast_portal.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>

#include "platform/dbus/portal_request.h"

namespace airhop::platform {

namespace {

using dbus::BusError;
using dbus::kPortalPath;
using dbus::kPortalService;
using Msg = dbus::BusMessage;

constexpr char kScreenCast[] = "org.freedesktop.portal.ScreenCast";
constexpr std::uint64_t kCallTimeoutUs = 10 * 1000 * 1000;
constexpr std::uint32_t kSourceMonitor = 1;

std::string NewToken() { return dbus::NewHandleToken("airhop"); }

// Reads a variant holding two 32-bit ints into a and b. A variant of any other type is skipped and
// leaves a and b unchanged, so a dictionary walk can go on.
int ReadVariantPair(sd_bus_message* m, int* a, int* b) {
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(m, nullptr, &contents);
  if (r < 0) return r;
  if (std::strcmp(contents, "(ii)") != 0) return sd_bus_message_skip(m, "v");
  return sd_bus_message_read(m, "v", "(ii)", a, b);
}

}  // namespace

struct ScreenCastPortal::Impl {
  sd_bus* bus = nullptr;
  std::string sender;  // the unique name as request paths spell it
  std::string session;
  bool closed = false;
  sd_bus_slot* closedSlot = nullptr;

  ~Impl() {
    // Closes only a session that was created and that the desktop has not closed itself. Any error
    // is dropped, since a destructor cannot report it.
    if (bus != nullptr && !session.empty() && !closed) {
      BusError error;
      sd_bus_call_method(bus, kPortalService, session.c_str(), "org.freedesktop.portal.Session", "Close", &error.e, nullptr, "");
    }
    sd_bus_slot_unref(closedSlot);
    if (bus) sd_bus_flush_close_unref(bus);
  }

  using Answer = dbus::PortalAnswer;

  // Calls `method` with the handle token `token` inside its options (built by `append` after the
  // leading arguments) and waits for the request's Response. False with `detail` when the call
  // failed or no answer came in time.
  bool Request(const char* method, const std::string& token, std::uint32_t timeoutMs,
               const std::function<int(sd_bus_message*)>& append, Answer* answer, std::string* detail) {
    // The answer timeout is widened before it is multiplied to microseconds. The default 300000 ms
    // gives 300000000 µs, which does not fit in 32 bits.
    const dbus::RequestCall call{.bus = bus, .sender = &sender, .interface = kScreenCast, .method = method,
                                 .token = &token, .callTimeoutUs = kCallTimeoutUs,
                                 .answerTimeoutUs = static_cast<std::uint64_t>(timeoutMs) * 1000u};
    BusError error;
    int r = 0;
    // Each way a request can fail gets its own detail text. No answer in time falls through to the
    // message below.
    switch (dbus::CallRequest(call, append, {}, answer, &error, &r)) {
      case dbus::RequestOutcome::kAnswered:
        return true;
      case dbus::RequestOutcome::kNotWatched:
        *detail = std::string("cannot watch for the answer: ") + std::strerror(-r);
        return false;
      case dbus::RequestOutcome::kCallFailed:
        *detail = std::string(method) + ": " + error.Text(r);
        return false;
      case dbus::RequestOutcome::kNoAnswer:
        break;
    }
    *detail = std::string(method) + ": no answer";
    return false;
  }
};

namespace {

// Appends "{sv}" entries of an options dictionary.
int AppendString(sd_bus_message* m, const char* key, const std::string& value) {
  return sd_bus_message_append(m, "{sv}", key, "s", value.c_str());
}
int AppendUint(sd_bus_message* m, const char* key, std::uint32_t value) {
  return sd_bus_message_append(m, "{sv}", key, "u", value);
}

std::uint32_t ReadUintProperty(sd_bus* bus, const char* name, std::uint32_t fallback) {
  BusError error;
  std::uint32_t value = fallback;
  // A missing portal or an unreadable property yields the fallback.
  if (sd_bus_get_property_trivial(bus, kPortalService, kPortalPath, kScreenCast, name, &error.e, 'u', &value) < 0) return fallback;
  return value;
}

}  // namespace

ScreenCastPortal::ScreenCastPortal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ScreenCastPortal::~ScreenCastPortal() = default;

std::unique_ptr<ScreenCastPortal> ScreenCastPortal::Start(const Options& options, Result* result) {
  *result = Result{};
  auto impl = std::make_unique<Impl>();
  int r = sd_bus_open_user(&impl->bus);
  if (r < 0) {
    result->detail = std::string("no session bus: ") + std::strerror(-r);
    return nullptr;
  }
  if ((r = dbus::RequestSender(impl->bus, &impl->sender)) < 0) {
    result->detail = std::string("no name on the session bus: ") + std::strerror(-r);
    return nullptr;
  }

  // A version of 0 means no portal answered. The outcome stays kNoPortal from the reset at the top
  // of Start.
  const std::uint32_t version = ReadUintProperty(impl->bus, "version", 0);
  if (version == 0) {
    result->detail = "the desktop offers no screen-cast portal";
    return nullptr;
  }
  const std::uint32_t cursors = ReadUintProperty(impl->bus, "AvailableCursorModes", 0);
  // Metadata is preferred to an embedded cursor. Modes 7 give kMetadata, 3 give kEmbedded, and 1
  // (hidden only) gives 0, so SelectSources then sends no cursor_mode.
  result->cursorMode = (cursors & CastCursor::kMetadata)   ? CastCursor::kMetadata
                       : (cursors & CastCursor::kEmbedded) ? CastCursor::kEmbedded
                                                           : 0;

  // Response 1 counts as a cancel, and any other non-zero response counts as ended.
  auto outcome = [&](std::uint32_t response) {
    result->outcome = response == 1 ? CastOutcome::kCancelled : CastOutcome::kEnded;
  };

  // CreateSession.
  {
    Impl::Answer answer;
    // Two tokens: one names this request's object and the other the session's.
    const std::string token = NewToken(), sessionToken = NewToken();
    if (!impl->Request("CreateSession", token, options.answerTimeoutMs, [&](sd_bus_message* m) {
          int q = sd_bus_message_open_container(m, 'a', "{sv}");
          if (q >= 0) q = AppendString(m, "handle_token", token);
          if (q >= 0) q = AppendString(m, "session_handle_token", sessionToken);
          if (q >= 0) q = sd_bus_message_close_container(m);
          return q;
        }, &answer, &result->detail))
      return nullptr;
    // Returning nullptr destroys impl. At this step there is no session yet, so nothing is closed.
    if (answer.response != 0) {
      outcome(answer.response);
      result->detail = "the desktop refused a cast session";
      return nullptr;
    }
    sd_bus_message* m = answer.message.m;
    // Only the session_handle entry is read; the callback returns true just for that one.
    dbus::ForEachResult(m, [&](const char* key) {
      if (std::strcmp(key, "session_handle") != 0) return false;
      dbus::ReadVariantString(m, &impl->session);
      return true;
    });
    // Without a session path the later calls have nothing to name, so Start stops here.
    if (impl->session.empty()) {
      result->detail = "CreateSession gave no session";
      return nullptr;
    }
  }

  // SelectSources: monitors, several allowed, kept across sessions where the portal can.
  {
    Impl::Answer answer;
    const std::string token = NewToken();
    if (!impl->Request("SelectSources", token, options.answerTimeoutMs, [&](sd_bus_message* m) {
          int q = sd_bus_message_append(m, "o", impl->session.c_str());
          if (q >= 0) q = sd_bus_message_open_container(m, 'a', "{sv}");
          if (q >= 0) q = AppendString(m, "handle_token", token);
          if (q >= 0) q = AppendUint(m, "types", kSourceMonitor);
          if (q >= 0) q = sd_bus_message_append(m, "{sv}", "multiple", "b", 1);
          if (q >= 0 && result->cursorMode != 0) q = AppendUint(m, "cursor_mode", result->cursorMode);
          // The persist mode and restore token are sent only to portals of version 4 or later. An
          // older portal gets neither, so no restore token comes back.
          if (version >= 4) {
            if (q >= 0) q = AppendUint(m, "persist_mode", 2);
            if (q >= 0 && !options.restoreToken.empty()) q = AppendString(m, "restore_token", options.restoreToken);
          }
          if (q >= 0) q = sd_bus_message_close_container(m);
          return q;
        }, &answer, &result->detail))
      return nullptr;
    if (answer.response != 0) {
      outcome(answer.response);
      result->detail = "the desktop refused the choice of monitors";
      return nullptr;
    }
  }

  // Start: where the desktop asks the person which monitors to share.
  {
    Impl::Answer answer;
    const std::string token = NewToken();
    if (!impl->Request("Start", token, options.answerTimeoutMs, [&](sd_bus_message* m) {
          // The empty string is the parent window argument of Start, so no window is named for the
          // dialog.
          int q = sd_bus_message_append(m, "os", impl->session.c_str(), "");
          if (q >= 0) q = sd_bus_message_open_container(m, 'a', "{sv}");
          if (q >= 0) q = AppendString(m, "handle_token", token);
          if (q >= 0) q = sd_bus_message_close_container(m);
          return q;
        }, &answer, &result->detail))
      return nullptr;
    // From here on a session exists, so returning nullptr also closes it at the portal through the
    // Impl destructor.
    if (answer.response != 0) {
      outcome(answer.response);
      result->detail = answer.response == 1 ? "the person did not share the screen" : "the desktop ended the cast";
      return nullptr;
    }
    sd_bus_message* m = answer.message.m;
    dbus::ForEachResult(m, [&](const char* key) {
      if (std::strcmp(key, "restore_token") == 0) {
        dbus::ReadVariantString(m, &result->restoreToken);
        return true;
      }
      // streams is a variant holding an array of (node, properties) pairs. Any other key is left
      // to ForEachResult by returning false.
      if (std::strcmp(key, "streams") != 0 || sd_bus_message_enter_container(m, 'v', "a(ua{sv})") < 0) return false;
      if (sd_bus_message_enter_container(m, 'a', "(ua{sv})") >= 0) {
        // Each pair gives the node, then a dictionary in which only position and size are read. A
        // property that is missing leaves that field at 0.
        while (sd_bus_message_enter_container(m, 'r', "ua{sv}") > 0) {
          CastStream stream;
          sd_bus_message_read(m, "u", &stream.node);
          dbus::ForEachResult(m, [&](const char* prop) {
            if (std::strcmp(prop, "position") == 0) {
              ReadVariantPair(m, &stream.x, &stream.y);
            } else if (std::strcmp(prop, "size") == 0) {
              ReadVariantPair(m, &stream.width, &stream.height);
            } else {
              return false;
            }
            return true;
          });
          // The struct is left before the next one is entered; the array and the variant are then
          // left in turn, so the outer walk resumes at the next key.
          sd_bus_message_exit_container(m);
          result->streams.push_back(stream);
        }
        sd_bus_message_exit_container(m);
      }
      sd_bus_message_exit_container(m);
      return true;
    });
    // A started cast with no monitor is useless, so it is reported as ended and its session is
    // closed on return.
    if (result->streams.empty()) {
      result->outcome = CastOutcome::kEnded;
      result->detail = "the desktop shares no monitor";
      return nullptr;
    }
  }

  // The desktop may end the session later (the person stops sharing).
  sd_bus_match_signal(impl->bus, &impl->closedSlot, kPortalService, impl->session.c_str(), "org.freedesktop.portal.Session",
                      "Closed",
                      [](sd_bus_message*, void* userdata, sd_bus_error*) {
                        // The handler runs only while the bus is processed, as Closed does, so the
                        // flag is set no sooner than that.
                        static_cast<Impl*>(userdata)->closed = true;
                        return 0;
                      },
                      impl.get());
  result->outcome = CastOutcome::kStarted;
  return std::unique_ptr<ScreenCastPortal>(new ScreenCastPortal(std::move(impl)));
}

int ScreenCastPortal::OpenPipeWireRemote() {
  BusError error;
  Msg reply;
  // The trailing 0 is an empty options dictionary.
  int r = sd_bus_call_method(impl_->bus, kPortalService, kPortalPath, kScreenCast, "OpenPipeWireRemote", &error.e, &reply.m, "oa{sv}",
                             impl_->session.c_str(), 0);
  if (r < 0) return -1;
  int fd = -1;
  // The duplicate below is placed at descriptor 3 or above, away from standard input, output and
  // error, and is closed on exec.
  if (sd_bus_message_read(reply.m, "h", &fd) < 0 || fd < 0) return -1;
  // The message owns its descriptor: a copy outlives it.
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

bool ScreenCastPortal::Closed() {
  // Dispatches every message already waiting, so a queued Closed signal reaches its handler. The
  // loop stops once nothing is left or processing fails.
  while (sd_bus_process(impl_->bus, nullptr) > 0) {
  }
  return impl_->closed;
}

}  // namespace airhop::platform
