// A local request server on a SOCK_SEQPACKET socket: one thread serves every connection, one request
// at a time, in the order they become readable.
//
// Each admitted connection gets a Session of the caller's, made when it connects and destroyed when
// it closes (or the server ends), so whatever a client leaves behind is put right in the session's
// destructor. The server answers framing errors itself (bad frame, other version, oversized packet);
// the session sees only well-framed requests and fills the reply. Replies are sent without waiting:
// a client whose receive queue is full (one that sends and never reads) is disconnected rather than
// allowed to stall everyone else.
//
// Other file descriptors (a signalfd, a timer) can be watched by the same loop, so a daemon stays
// single-threaded: a stop requested by a watched descriptor takes effect after the request in hand.
//
// A session may take a slow request away from the loop (Session::Defer) and answer it later from
// another thread; the server then reads nothing more from that connection until the reply is sent,
// and goes on serving every other connection meanwhile.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/ipc/admission.h"
#include "platform/ipc/message.h"

namespace airhop::platform::ipc {

class PendingReply;

class Session {
 public:
  virtual ~Session() = default;
  // `reply` comes with the request's method and sequence and status kOk; the session adds fields
  // or sets another status.
  virtual void OnRequest(const Message& request, MessageWriter* reply) = 0;
  // Asked before OnRequest: a session that answers `request` later keeps `later` and returns true
  // (OnRequest is then not called for it).
  virtual bool Defer(const Message& request, std::shared_ptr<PendingReply> later) {
    (void)request;
    (void)later;
    return false;
  }
};

namespace detail {
struct Completions;
}

// The reply to a deferred request. Send may be called from any thread, once; a reply whose
// connection closed meanwhile is dropped. One never sent goes out as kUnavailable when the last
// reference goes, so the connection is not left waiting.
class PendingReply {
 public:
  PendingReply(std::shared_ptr<detail::Completions> completions, int fd, std::uint64_t connection,
               std::uint32_t method, std::uint32_t sequence);
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // An empty reply (status kOk) to the request.
  MessageWriter NewReply() const;
  void Send(const MessageWriter& reply);
  // The server's, for a request the session did not take: nothing is sent.
  void Discard();

 private:
  std::shared_ptr<detail::Completions> completions_;
  int fd_;
  std::uint64_t connection_;
  std::uint32_t method_, sequence_;
  std::once_flag sent_;
};

// Where a socket lives: run/airhop/sock/<name> below the system root. The folder is made (1777) on
// demand by Server::Listen.
std::filesystem::path SocketPath(std::string_view name);

class Server {
 public:
  struct Options {
    std::size_t max_connections = 512;
    std::size_t max_connections_per_uid = 64;
    // The last this many of max_connections are kept for the peers the owner calls privileged
    // (set_privileged), so that other admitted users filling the rest lock none of those out.
    std::size_t reserved_connections = 0;
  };
  using SessionFactory = std::function<std::unique_ptr<Session>(const PeerCredentials& peer)>;
  // Whether an admitted peer may use the reserved connections. Asked on the loop thread, and only
  // while the unreserved ones are taken.
  using Privileged = std::function<bool(const PeerCredentials& peer)>;
  // Told of every connection turned away: not admitted, over a cap, or refused by the factory.
  using RefusalLog = std::function<void(const PeerCredentials& peer, std::string_view why)>;

  Server();
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on `path` with `mode` and, when given, that group. A socket left behind is
  // replaced; a live server of ours on the path is an error (address_in_use). Root also replaces
  // another user's socket, since no client accepts a non-root server where a root one belongs.
  std::error_code Listen(const std::filesystem::path& path, unsigned mode, std::optional<gid_t> group,
                         AdmissionPolicy policy, SessionFactory factory);
  void set_refusal_log(RefusalLog log) { refusal_log_ = std::move(log); }
  void set_privileged(Privileged privileged) { privileged_ = std::move(privileged); }

  // Calls `on_readable` on the loop thread whenever `fd` is readable. The caller keeps the fd open
  // until Unwatch or the server's end.
  void Watch(int fd, std::function<void()> on_readable);
  void Unwatch(int fd);

  // Serves until Stop. Returns at once when not listening.
  void Run();
  // Serves what is ready within `timeout_ms` (-1: until something happens), then returns. After a
  // Stop it still runs the watches (a daemon finishing its work) but serves no request.
  void RunOnce(int timeout_ms);
  // From any thread (or a watched fd's callback): Run returns after the request in hand.
  void Stop();
  bool stopping() const { return stop_.load(); }

  // Closes every connection (destroying their sessions), the listener and the socket file.
  void Close();

  std::size_t connection_count() const { return connections_.size(); }
  // Connections whose deferred request is still being worked on.
  std::size_t deferred_count() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  struct Connection {
    int fd = -1;
    PeerCredentials peer;
    std::unique_ptr<Session> session;
    std::uint64_t serial = 0;  // tells a reused fd's connections apart
    bool deferred = false;     // a request is out with the session; nothing more is read
  };

  void Accept();
  // Sends the replies of deferred requests that are done.
  void SendCompleted();
  // False when the connection must be closed.
  bool Serve(Connection& connection);
  void Drop(int fd);
  void Refuse(const PeerCredentials& peer, std::string_view why);

  Options options_;
  std::filesystem::path path_;
  int listen_fd_ = -1;
  ino_t socket_inode_ = 0;
  int wake_fd_ = -1;
  AdmissionPolicy policy_ = AdmissionPolicy::RootOnly();
  SessionFactory factory_;
  RefusalLog refusal_log_;
  Privileged privileged_;
  std::map<int, Connection> connections_;
  std::map<int, std::function<void()>> watches_;
  std::atomic<bool> stop_{false};
  std::vector<std::uint8_t> buffer_;
  std::shared_ptr<detail::Completions> completions_;
  std::uint64_t next_serial_ = 1;
};

}  // namespace airhop::platform::ipc
