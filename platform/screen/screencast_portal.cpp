#include "platform/screen/screencast_portal.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace airhop::platform {

namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPath[] = "/org/freedesktop/portal/desktop";
constexpr char kScreenCast[] = "org.freedesktop.portal.ScreenCast";
constexpr std::uint64_t kCallTimeoutUs = 10 * 1000 * 1000;
constexpr std::uint32_t kSourceMonitor = 1;

struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&e); }
  std::string Text(int r) const { return e.message ? e.message : std::strerror(-r); }
};
struct Msg {
  sd_bus_message* m = nullptr;
  ~Msg() { sd_bus_message_unref(m); }
};

std::uint64_t NowUs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

// Tokens unique within the process, as the portal wants them ([A-Za-z0-9_]).
std::string NewToken() {
  static std::atomic<unsigned> counter{0};
  return "airhop" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

// Skips one variant's value, or reads the few shapes the answers use.
int ReadVariantString(sd_bus_message* m, std::string* out) {
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(m, nullptr, &contents);
  if (r < 0) return r;
  if (std::strcmp(contents, "s") != 0 && std::strcmp(contents, "o") != 0) return sd_bus_message_skip(m, "v");
  if ((r = sd_bus_message_enter_container(m, 'v', contents)) < 0) return r;
  const char* s = nullptr;
  if ((r = sd_bus_message_read_basic(m, contents[0], &s)) < 0) return r;
  *out = s;
  return sd_bus_message_exit_container(m);
}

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
    if (bus != nullptr && !session.empty() && !closed) {
      BusError error;
      sd_bus_call_method(bus, kPortal, session.c_str(), "org.freedesktop.portal.Session", "Close", &error.e, nullptr, "");
    }
    sd_bus_slot_unref(closedSlot);
    if (bus) sd_bus_flush_close_unref(bus);
  }

  std::string RequestPath(const std::string& token) const {
    return std::string(kPath) + "/request/" + sender + "/" + token;
  }

  struct Answer {
    bool got = false;
    std::uint32_t response = 2;
    Msg message;  // positioned at the results dictionary
  };

  static int OnResponse(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* answer = static_cast<Answer*>(userdata);
    if (answer->got) return 0;
    if (sd_bus_message_read(m, "u", &answer->response) < 0) answer->response = 2;
    answer->message.m = sd_bus_message_ref(m);
    answer->got = true;
    return 0;
  }

  // Calls `method` with the handle token `token` inside its options (built by `append` after the
  // leading arguments) and waits for the request's Response. False with `detail` when the call
  // failed or no answer came in time.
  template <typename Append>
  bool Request(const char* method, const std::string& token, std::uint32_t timeoutMs, Append append, Answer* answer,
               std::string* detail) {
    sd_bus_slot* slot = nullptr;
    const std::string path = RequestPath(token);
    int r = sd_bus_match_signal(bus, &slot, kPortal, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                &Impl::OnResponse, answer);
    if (r < 0) {
      *detail = std::string("cannot watch for the answer: ") + std::strerror(-r);
      return false;
    }
    Msg call;
    BusError error;
    Msg reply;
    r = sd_bus_message_new_method_call(bus, &call.m, kPortal, kPath, kScreenCast, method);
    if (r >= 0) r = append(call.m);
    if (r >= 0) r = sd_bus_call(bus, call.m, kCallTimeoutUs, &error.e, &reply.m);
    if (r < 0) {
      *detail = std::string(method) + ": " + error.Text(r);
      sd_bus_slot_unref(slot);
      return false;
    }
    const std::uint64_t deadline = NowUs() + static_cast<std::uint64_t>(timeoutMs) * 1000u;
    while (!answer->got) {
      r = sd_bus_process(bus, nullptr);
      if (r < 0) break;
      if (r > 0) continue;
      const std::uint64_t now = NowUs();
      if (now >= deadline) break;
      sd_bus_wait(bus, deadline - now);
    }
    sd_bus_slot_unref(slot);
    if (!answer->got) {
      *detail = std::string(method) + ": no answer";
      return false;
    }
    return true;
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
  if (sd_bus_get_property_trivial(bus, kPortal, kPath, kScreenCast, name, &error.e, 'u', &value) < 0) return fallback;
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
  const char* unique = nullptr;
  if ((r = sd_bus_get_unique_name(impl->bus, &unique)) < 0) {
    result->detail = std::string("no name on the session bus: ") + std::strerror(-r);
    return nullptr;
  }
  for (const char* p = unique + (unique[0] == ':' ? 1 : 0); *p; ++p) impl->sender.push_back(*p == '.' ? '_' : *p);

  const std::uint32_t version = ReadUintProperty(impl->bus, "version", 0);
  if (version == 0) {
    result->detail = "the desktop offers no screen-cast portal";
    return nullptr;
  }
  const std::uint32_t cursors = ReadUintProperty(impl->bus, "AvailableCursorModes", 0);
  result->cursorMode = (cursors & CastCursor::kMetadata)   ? CastCursor::kMetadata
                       : (cursors & CastCursor::kEmbedded) ? CastCursor::kEmbedded
                                                           : 0;

  auto outcome = [&](std::uint32_t response) {
    result->outcome = response == 1 ? CastOutcome::kCancelled : CastOutcome::kEnded;
  };

  // CreateSession.
  {
    Impl::Answer answer;
    const std::string token = NewToken(), sessionToken = NewToken();
    if (!impl->Request("CreateSession", token, options.answerTimeoutMs, [&](sd_bus_message* m) {
          int q = sd_bus_message_open_container(m, 'a', "{sv}");
          if (q >= 0) q = AppendString(m, "handle_token", token);
          if (q >= 0) q = AppendString(m, "session_handle_token", sessionToken);
          if (q >= 0) q = sd_bus_message_close_container(m);
          return q;
        }, &answer, &result->detail))
      return nullptr;
    if (answer.response != 0) {
      outcome(answer.response);
      result->detail = "the desktop refused a cast session";
      return nullptr;
    }
    sd_bus_message* m = answer.message.m;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") >= 0) {
      while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        if (key && std::strcmp(key, "session_handle") == 0)
          ReadVariantString(m, &impl->session);
        else
          sd_bus_message_skip(m, "v");
        sd_bus_message_exit_container(m);
      }
    }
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
          int q = sd_bus_message_append(m, "os", impl->session.c_str(), "");
          if (q >= 0) q = sd_bus_message_open_container(m, 'a', "{sv}");
          if (q >= 0) q = AppendString(m, "handle_token", token);
          if (q >= 0) q = sd_bus_message_close_container(m);
          return q;
        }, &answer, &result->detail))
      return nullptr;
    if (answer.response != 0) {
      outcome(answer.response);
      result->detail = answer.response == 1 ? "the person did not share the screen" : "the desktop ended the cast";
      return nullptr;
    }
    sd_bus_message* m = answer.message.m;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") >= 0) {
      while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        if (key && std::strcmp(key, "restore_token") == 0) {
          ReadVariantString(m, &result->restoreToken);
        } else if (key && std::strcmp(key, "streams") == 0 &&
                   sd_bus_message_enter_container(m, 'v', "a(ua{sv})") >= 0) {
          if (sd_bus_message_enter_container(m, 'a', "(ua{sv})") >= 0) {
            while (sd_bus_message_enter_container(m, 'r', "ua{sv}") > 0) {
              CastStream stream;
              sd_bus_message_read(m, "u", &stream.node);
              if (sd_bus_message_enter_container(m, 'a', "{sv}") >= 0) {
                while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
                  const char* prop = nullptr;
                  sd_bus_message_read(m, "s", &prop);
                  if (prop && std::strcmp(prop, "position") == 0)
                    ReadVariantPair(m, &stream.x, &stream.y);
                  else if (prop && std::strcmp(prop, "size") == 0)
                    ReadVariantPair(m, &stream.width, &stream.height);
                  else
                    sd_bus_message_skip(m, "v");
                  sd_bus_message_exit_container(m);
                }
                sd_bus_message_exit_container(m);
              }
              sd_bus_message_exit_container(m);
              result->streams.push_back(stream);
            }
            sd_bus_message_exit_container(m);
          }
          sd_bus_message_exit_container(m);
        } else {
          sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
      }
    }
    if (result->streams.empty()) {
      result->outcome = CastOutcome::kEnded;
      result->detail = "the desktop shares no monitor";
      return nullptr;
    }
  }

  // The desktop may end the session later (the person stops sharing).
  sd_bus_match_signal(impl->bus, &impl->closedSlot, kPortal, impl->session.c_str(), "org.freedesktop.portal.Session",
                      "Closed",
                      [](sd_bus_message*, void* userdata, sd_bus_error*) {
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
  int r = sd_bus_call_method(impl_->bus, kPortal, kPath, kScreenCast, "OpenPipeWireRemote", &error.e, &reply.m, "oa{sv}",
                             impl_->session.c_str(), 0);
  if (r < 0) return -1;
  int fd = -1;
  if (sd_bus_message_read(reply.m, "h", &fd) < 0 || fd < 0) return -1;
  // The message owns its descriptor: a copy outlives it.
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

bool ScreenCastPortal::Closed() {
  while (sd_bus_process(impl_->bus, nullptr) > 0) {
  }
  return impl_->closed;
}

}  // namespace airhop::platform
