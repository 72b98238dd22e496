#include "platform/input/portal_key_injector.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/dbus/portal_request.h"

namespace airhop::platform {

namespace {

using dbus::BusError;
using dbus::kPortalPath;
using dbus::kPortalService;
using dbus::MonotonicUs;

constexpr char kRemoteDesktop[] = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint64_t kCallTimeoutUs = 10 * 1000 * 1000;
constexpr std::uint32_t kDeviceKeyboard = 1;
constexpr int kKeysymPageUp = 0xff55, kKeysymPageDown = 0xff56;
// Keys kept while the person is asked: a remote's few presses, not a backlog replayed much later.
constexpr std::size_t kMaxWaiting = 8;

std::string NewToken() { return dbus::NewHandleToken("airhopkeys"); }

class PortalKeys : public PortalKeyInjector {
 public:
  explicit PortalKeys(const PortalKeysOptions& options)
      : options_(options), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~PortalKeys() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    Wake();
    thread_.join();
    if (wake_ >= 0) ::close(wake_);
  }

  bool PressAndRelease(InjectedKey key) override {
    {
      std::lock_guard lock(mutex_);
      if (state_ == Status::kFailed || waiting_.size() >= kMaxWaiting) return false;
      waiting_.push_back(key);
    }
    Wake();
    return true;
  }

  bool WaitFor(Status status, std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return state_ == status; });
  }

 private:

  void Wake() {
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
  }
  bool Stopping() {
    std::lock_guard lock(mutex_);
    return stop_;
  }

  // Waits for the bus or the wake-up until `deadlineUs`; false when stopping.
  bool Wait(std::uint64_t deadlineUs) {
    std::uint64_t busTimeout = UINT64_MAX;
    sd_bus_get_timeout(bus_, &busTimeout);
    const std::uint64_t until = std::min(deadlineUs, busTimeout);
    const std::uint64_t now = MonotonicUs();
    const int ms = until == UINT64_MAX ? -1 : until <= now ? 0 : static_cast<int>(std::min<std::uint64_t>((until - now + 999) / 1000, 60000));
    const int events = sd_bus_get_events(bus_);
    pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(events > 0 ? events : 0), 0}, {wake_, POLLIN, 0}};
    ::poll(fds, 2, ms);
    if (fds[1].revents & POLLIN) {
      std::uint64_t n;
      (void)!::read(wake_, &n, sizeof n);
    }
    return !Stopping();
  }

  using Answer = dbus::PortalAnswer;

  // Calls `method` and waits for its request's Response, or until stopping. False when the call
  // failed, no answer came, or stopping.
  bool Request(const char* method, const std::string& token, const std::function<int(sd_bus_message*)>& append,
               Answer* answer) {
    const dbus::RequestCall call{.bus = bus_, .sender = &sender_, .interface = kRemoteDesktop, .method = method,
                                 .token = &token, .callTimeoutUs = kCallTimeoutUs,
                                 .answerTimeoutUs = static_cast<std::uint64_t>(options_.answerTimeoutMs) * 1000u};
    BusError error;
    int r = 0;
    return dbus::CallRequest(call, append, [this](std::uint64_t deadline) { return Wait(deadline); }, answer, &error,
                             &r) == dbus::RequestOutcome::kAnswered;
  }

  bool Open() {
    if (sd_bus_open_user(&bus_) < 0) return false;
    if (dbus::RequestSender(bus_, &sender_) < 0) return false;
    {
      Answer answer;
      const std::string token = NewToken(), sessionToken = NewToken();
      if (!Request("CreateSession", token, [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", token.c_str(), "session_handle_token", "s",
                                         sessionToken.c_str());
          }, &answer) || answer.response != 0)
        return false;
      sd_bus_message* m = answer.message.m;
      dbus::ForEachResult(m, [&](const char* key) {
        if (std::strcmp(key, "session_handle") != 0) return false;
        dbus::ReadVariantString(m, &session_);
        return true;
      });
      if (session_.empty()) return false;
    }
    {
      Answer answer;
      const std::string token = NewToken();
      if (!Request("SelectDevices", token, [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "oa{sv}", session_.c_str(), 2, "handle_token", "s", token.c_str(), "types", "u",
                                         kDeviceKeyboard);
          }, &answer) || answer.response != 0)
        return false;
    }
    {
      Answer answer;
      const std::string token = NewToken();
      if (!Request("Start", token, [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "osa{sv}", session_.c_str(), "", 1, "handle_token", "s", token.c_str());
          }, &answer) || answer.response != 0)
        return false;
      // The devices the person granted: without the keyboard no key can be pressed.
      std::uint32_t devices = 0;
      sd_bus_message* m = answer.message.m;
      dbus::ForEachResult(m, [&](const char* key) {
        return std::strcmp(key, "devices") == 0 && sd_bus_message_read(m, "v", "u", &devices) >= 0;
      });
      if ((devices & kDeviceKeyboard) == 0) return false;
    }
    sd_bus_match_signal(bus_, &closed_slot_, kPortalService, session_.c_str(), "org.freedesktop.portal.Session", "Closed",
                        [](sd_bus_message*, void* userdata, sd_bus_error*) {
                          static_cast<PortalKeys*>(userdata)->closed_ = true;
                          return 0;
                        },
                        this);
    return true;
  }

  bool Notify(int keysym, std::uint32_t state) {
    BusError error;
    return sd_bus_call_method(bus_, kPortalService, kPortalPath, kRemoteDesktop, "NotifyKeyboardKeysym", &error.e, nullptr, "oa{sv}iu",
                              session_.c_str(), 0, keysym, state) >= 0;
  }

  void Set(Status status) {
    {
      std::lock_guard lock(mutex_);
      state_ = status;
      if (status == Status::kFailed) waiting_.clear();
    }
    changed_.notify_all();
  }

  void Run() {
    if (wake_ < 0 || !Open()) {
      Set(Status::kFailed);
    } else {
      Set(Status::kOpen);
      while (!closed_) {
        std::deque<InjectedKey> keys;
        {
          std::lock_guard lock(mutex_);
          if (stop_) break;
          keys.swap(waiting_);
        }
        for (InjectedKey key : keys) {
          const int sym = key == InjectedKey::kPageUp ? kKeysymPageUp : kKeysymPageDown;
          if (!Notify(sym, 1) || !Notify(sym, 0)) closed_ = true;
        }
        int r;
        while ((r = sd_bus_process(bus_, nullptr)) > 0) {
        }
        if (r < 0) closed_ = true;  // the bus went away, and the session with it
        if (closed_ || !keys.empty()) continue;
        Wait(UINT64_MAX);
      }
      if (closed_) Set(Status::kFailed);
    }
    if (bus_ != nullptr && !session_.empty() && !closed_) {
      BusError error;
      sd_bus_call_method(bus_, kPortalService, session_.c_str(), "org.freedesktop.portal.Session", "Close", &error.e, nullptr, "");
    }
    sd_bus_slot_unref(closed_slot_);
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  }

  const PortalKeysOptions options_;
  const int wake_;
  std::mutex mutex_;
  bool stop_ = false;
  std::condition_variable changed_;
  Status state_ = Status::kOpening;
  std::deque<InjectedKey> waiting_;
  // The worker thread's alone.
  sd_bus* bus_ = nullptr;
  std::string sender_, session_;
  sd_bus_slot* closed_slot_ = nullptr;
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<PortalKeyInjector> CreatePortalKeyInjector(const PortalKeysOptions& options) {
  return std::make_shared<PortalKeys>(options);
}

}  // namespace airhop::platform
