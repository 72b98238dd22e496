// Messages to another process's window, in place of registered window messages and SendMessage.
//
// A window that other programs reach is an endpoint: a Unix stream socket named after the window in
// the user's own folder run/airhop/sock/<uid>/ (0700; SysRoot::WindowSocketsDir), created
// owner-only. Window names are per user, as windows belong to a desktop: no other user can take a
// name or stand in for a window. The server answers only peers of its own user, and a client talks
// only to a server of its own user (SO_PEERCRED both ways). One request per connection, answered
// before the connection closes:
//   request:  "AHWM", u32 name length (1..255), the message name (a registered message's text),
//             u64 wParam, i64 lParam                                   (little-endian)
//   answer:   "AHWR", u32 handled (0 or 1), i64 result
// The endpoint's thread calls the handler for each request, one at a time, as a window's thread
// handles its messages.
//
// A program raised to root for a user (through the elevator) can keep a second endpoint for that
// user: its socket sits in the user's folder, which the user can reach and root's cannot, and it
// admits the user besides root. The user's client accepts that root-owned server only when asked to
// by name of its owner (`serverUid`), for that one call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace airhop::platform {

struct WindowMessage {
  std::string name;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;
};

// The socket of the window `windowName` (which must be a safe object name); empty when the user's
// folder cannot be had.
std::filesystem::path WindowSocketPath(const std::string& windowName);

class WindowEndpoint {
 public:
  // Returns the message's result and whether the window handled it (false: the default handling).
  using Handler = std::function<std::int64_t(const WindowMessage& message, bool* handled)>;
  // Time a client may take to send its request before it is dropped.
  static constexpr int kRequestTimeoutMs = 2000;

  WindowEndpoint() = default;
  ~WindowEndpoint();
  WindowEndpoint(const WindowEndpoint&) = delete;
  WindowEndpoint& operator=(const WindowEndpoint&) = delete;

  // Creates the socket (replacing a stale one of ours) and starts serving. False when the name is
  // unsafe, a live endpoint of that name exists, or the user's folder or the socket cannot be made.
  // With `guestUid`, the socket is made in that user's folder (created for the user when missing)
  // and admits that user as well as ours.
  bool Create(const std::string& windowName, Handler handler, std::optional<unsigned> guestUid = {});
  // Stops serving and removes the socket. Safe to call more than once.
  void Destroy();
  bool IsCreated() const { return listen_fd_ >= 0; }

 private:
  void Serve();
  void Answer(int fd);

  Handler handler_;
  std::filesystem::path path_;
  std::optional<unsigned> guest_uid_;
  int dir_fd_ = -1;  // the guest's folder, held so that its socket is reached through it alone
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::thread thread_;
};

// Sends `message` to the window and waits for its answer. False when no window of this user by that
// name answers in `timeoutMs` (nothing is sent to a server of another user); otherwise `*result` and
// `*handled` (either may be null) hold the answer. With `serverUid`, the window in this user's folder
// must be served by that user instead (and by no other, this user included).
bool SendWindowMessage(const std::string& windowName, const WindowMessage& message, std::int64_t* result,
                       bool* handled = nullptr, int timeoutMs = 5000, std::optional<unsigned> serverUid = {});

}  // namespace airhop::platform
