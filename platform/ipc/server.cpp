/*
 * Serves requests over a Unix SOCK_SEQPACKET socket from a single poll loop. Listen prepares the
 * socket file and the listener. Run or RunOnce then poll, in this order in the poll array: a wake
 * eventfd, the listener, the completions eventfd, any watched descriptors and each connection.
 * Accept checks each new peer against the policy, the caps and the factory before it gets a
 * Session. Serve reads one packet, answers framing errors itself and hands well-formed requests to
 * the session, which answers at once or defers through a PendingReply. Deferred replies come back
 * from other threads through the shared Completions queue and are sent by SendCompleted after a
 * check of the connection's serial.
 */
#include "platform/ipc/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/core/sysroot.h"

namespace airhop::platform::ipc {
namespace {

// Wraps a raw errno value so callers can compare the result with std::errc values.
std::error_code Errno(int e) { return {e, std::generic_category()}; }

// Refuses an empty path, and one as long as sun_path, because the copy also needs room for the
// terminating NUL; the memset zeroes the rest of the address.
bool FillAddress(const std::filesystem::path& path, sockaddr_un* addr) {
  const std::string s = path.string();
  if (s.empty() || s.size() >= sizeof addr->sun_path) return false;
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, s.c_str(), s.size() + 1);
  return true;
}

// A live server accepts (or queues) the connection; a socket left behind refuses it.
bool SomeoneListens(const sockaddr_un& addr) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return true;  // cannot tell: keep the socket
  const int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  // errno is saved before close, which may overwrite it.
  const int err = errno;
  ::close(fd);
  // The probe socket is non-blocking, so a live server with a full backlog answers EAGAIN instead
  // of blocking. A file with no listener gets ECONNREFUSED and counts as left behind.
  return r == 0 || err == EAGAIN || err == EINPROGRESS;
}

}  // namespace

namespace detail {

// Replies of deferred requests on their way back to the loop thread. It outlives the server while
// a worker still holds a PendingReply, so it owns the descriptor that wakes the loop.
struct Completions {
  // One finished reply: the descriptor and serial of the connection it belongs to, and the encoded
  // reply bytes.
  struct Done {
    int fd;
    std::uint64_t connection;
    std::vector<std::uint8_t> bytes;
  };
  // A failed eventfd leaves event_fd negative; Server::Listen checks for that and refuses to
  // start.
  Completions() : event_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Completions() {
    if (event_fd >= 0) ::close(event_fd);
  }
  // Called from worker threads. The entry is queued under the lock before the eventfd is bumped,
  // so by the time the loop wakes the entry is already there.
  void Post(Done done) {
    {
      std::lock_guard<std::mutex> hold(lock);
      ready.push_back(std::move(done));
    }
    const std::uint64_t one = 1;
    (void)!::write(event_fd, &one, sizeof one);
  }
  // The counter is read before the list is swapped out. A Post landing in between puts its item in
  // this batch and leaves the counter non-zero, which costs one empty wake-up. The other order
  // could leave an item queued with no wake pending.
  std::vector<Done> Take() {
    std::uint64_t count;
    (void)!::read(event_fd, &count, sizeof count);
    std::lock_guard<std::mutex> hold(lock);
    return std::exchange(ready, {});
  }

  const int event_fd;
  std::mutex lock;
  std::vector<Done> ready;
};

}  // namespace detail

PendingReply::PendingReply(std::shared_ptr<detail::Completions> completions, int fd, std::uint64_t connection,
                           std::uint32_t method, std::uint32_t sequence)
    : completions_(std::move(completions)), fd_(fd), connection_(connection), method_(method), sequence_(sequence) {}

// If neither Send nor Discard ran, the connection still gets a kUnavailable reply when the last
// reference goes, and the loop then reads from it again.
PendingReply::~PendingReply() {
  MessageWriter unavailable = NewReply();
  unavailable.set_status(Status::kUnavailable);
  Send(unavailable);  // a no-op when the reply went out
}

// Spends the once flag without posting anything, so the destructor sends nothing. Serve uses this
// when the session declines to defer.
void PendingReply::Discard() {
  std::call_once(sent_, [] {});
}

MessageWriter PendingReply::NewReply() const { return MessageWriter(Kind::kReply, method_, sequence_); }

// Only the first Send or Discard counts; later calls from any thread do nothing. A writer that is
// not ok is replaced by an empty kBadRequest reply with the same method and sequence, so the
// client still gets an answer.
void PendingReply::Send(const MessageWriter& reply) {
  std::call_once(sent_, [&] {
    if (reply.ok()) {
      completions_->Post({fd_, connection_, reply.bytes()});
      return;
    }
    MessageWriter bad = NewReply();
    bad.set_status(Status::kBadRequest);
    completions_->Post({fd_, connection_, bad.bytes()});
  });
}

// The name is appended without checks; FillAddress enforces the length when Listen runs.
std::filesystem::path SocketPath(std::string_view name) { return SysRoot::SocketsDir() / std::string(name); }

Server::Server() : Server(Options{}) {}

// The buffer holds one byte more than the largest message, so an oversized packet can be told by
// its length. Completions is shared, so PendingReplies held by workers can still post after the
// server is gone.
Server::Server(Options options)
    : options_(options), buffer_(kMaxMessageBytes + 1), completions_(std::make_shared<detail::Completions>()) {
  // A failed eventfd is reported only by Listen, which will not run without it.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Server::~Server() {
  // Close runs first, so sessions are destroyed and the socket file removed before the wake
  // descriptor closes.
  Close();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::error_code Server::Listen(const std::filesystem::path& path, unsigned mode, std::optional<gid_t> group,
                               AdmissionPolicy policy, SessionFactory factory) {
  // Listening again first tears down any previous listener and its connections.
  Close();
  if (wake_fd_ < 0 || completions_->event_fd < 0) return Errno(EMFILE);
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return std::make_error_code(std::errc::filename_too_long);
  // Only the shared sockets folder is created (sticky, world-writable); any other parent must
  // already exist.
  if (path.parent_path() == SysRoot::SocketsDir() && !SysRoot::EnsureDir(path.parent_path(), 01777)) {
    return Errno(errno ? errno : EACCES);
  }
  // lstat judges a symlink at the path by the link itself, not by its target.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    const bool ours = st.st_uid == ::geteuid();
    if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    if (!ours && ::geteuid() != 0) return std::make_error_code(std::errc::permission_denied);
    // Only our own socket is probed. Root replaces another user's file without probing it.
    if (ours && S_ISSOCK(st.st_mode) && SomeoneListens(addr)) return std::make_error_code(std::errc::address_in_use);
    // ENOENT is tolerated because the file may vanish between lstat and unlink.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Errno(errno);
  }
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Errno(errno);
  // Admission is checked on every connection, so a client that slips in before the mode is set is
  // still turned away; the mode only keeps strangers from trying.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    ::close(fd);
    return Errno(e);
  }
  std::error_code ec;
  // The owner stays unchanged (-1). AT_SYMLINK_NOFOLLOW makes a symlink at the path get the group
  // itself instead of its target.
  if (group && ::fchownat(AT_FDCWD, path.c_str(), static_cast<uid_t>(-1), *group, AT_SYMLINK_NOFOLLOW) != 0) {
    ec = Errno(errno);
  }
  if (!ec && ::chmod(path.c_str(), mode) != 0) ec = Errno(errno);
  // Backlog of 64. On any failure after bind, the socket file this call bound is removed again.
  if (!ec && ::listen(fd, 64) != 0) ec = Errno(errno);
  if (ec) {
    ::close(fd);
    ::unlink(path.c_str());
    return ec;
  }
  struct stat bound {};
  // The inode lets Close tell its own socket from one that later replaced it at the same path.
  if (::lstat(path.c_str(), &bound) == 0) socket_inode_ = bound.st_ino;
  listen_fd_ = fd;
  path_ = path;
  policy_ = std::move(policy);
  factory_ = std::move(factory);
  // Cleared so a server that was stopped can run again after a new Listen.
  stop_ = false;
  return {};
}

// Replaces any callback already registered for fd. It takes effect on the next RunOnce, because
// the poll set is rebuilt each time.
void Server::Watch(int fd, std::function<void()> on_readable) { watches_[fd] = std::move(on_readable); }

void Server::Unwatch(int fd) { watches_.erase(fd); }

// Writing the eventfd wakes a poll blocked on another thread, so Run sees stop_ and returns.
void Server::Stop() {
  stop_ = true;
  const std::uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
}

void Server::Run() {
  while (listen_fd_ >= 0 && !stop_) RunOnce(-1);
}

void Server::RunOnce(int timeout_ms) {
  if (listen_fd_ < 0) return;
  // Rebuilt on every call, so watches and connections added or removed meanwhile are seen on the
  // next pass.
  std::vector<pollfd> fds;
  fds.reserve(3 + watches_.size() + connections_.size());
  fds.push_back({wake_fd_, POLLIN, 0});
  fds.push_back({listen_fd_, POLLIN, 0});
  fds.push_back({completions_->event_fd, POLLIN, 0});
  for (const auto& [fd, unused] : watches_) fds.push_back({fd, POLLIN, 0});
  // A connection with a deferred request is watched only for its end (POLLHUP, POLLERR).
  for (const auto& [fd, c] : connections_) fds.push_back({fd, static_cast<short>(c.deferred ? 0 : POLLIN), 0});
  const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
  // A timeout or a poll error, EINTR included, just returns; Run calls again.
  if (ready <= 0) return;
  if (fds[0].revents) {
    // Draining the counter keeps the next poll from returning at once.
    std::uint64_t count;
    (void)!::read(wake_fd_, &count, sizeof count);
  }
  // Deferred replies are sent first. A connection one of them drops is skipped below because its
  // lookup fails.
  if (fds[2].revents) SendCompleted();
  // Indices follow the push order above: 0 wake, 1 listener, 2 completions, then watches, then
  // connections.
  const std::size_t first_watch = 3, first_connection = 3 + watches_.size();
  for (std::size_t i = first_watch; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    if (i >= first_connection && stop_) break;  // no request after a stop; watches still run
    if (i < first_connection) {
      auto it = watches_.find(fds[i].fd);
      if (it != watches_.end()) {
        auto callback = it->second;  // the callback may unwatch itself
        callback();
      }
      continue;
    }
    auto it = connections_.find(fds[i].fd);
    // A watch callback or an earlier Drop in this pass may already have removed the connection.
    if (it == connections_.end()) continue;
    // With events 0, a deferred connection can report only hang-up or error; anything else waits
    // until its reply is sent.
    if (it->second.deferred && (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
    if ((fds[i].revents & POLLIN) != 0 && !it->second.deferred) {
      // One packet is served per readiness; further queued packets keep the socket readable for
      // the next poll.
      if (!Serve(it->second)) Drop(fds[i].fd);
    } else {
      Drop(fds[i].fd);  // hung up or failed with nothing left to read
    }
  }
  // New connections join the poll set on the next pass, after the index arithmetic above.
  if (!stop_ && (fds[1].revents & POLLIN) != 0) Accept();
}

void Server::Accept() {
  // The listener is non-blocking, so this loop drains the accept queue and ends on EAGAIN.
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;  // EAGAIN, or a client gone before we got to it
    PeerCredentials peer;
    // A connection whose credentials cannot be read is closed at once and is not logged.
    if (ReadPeerCredentials(fd, &peer)) {
      ::close(fd);
      continue;
    }
    std::string_view why;
    std::size_t same_user = 0;
    // Counts how many current connections have this peer's uid before the caps are checked.
    for (const auto& [unused, c] : connections_) same_user += c.peer.uid == peer.uid ? 1 : 0;
    // Checks run in order, and the first one that fails names the refusal. Example with max 4 and
    // reserved 2: an unprivileged peer is refused once 2 connections are open (2 + 2 >= 4), a
    // privileged one only at 4.
    if (!policy_.Admits(peer)) {
      why = "not admitted";
    } else if (connections_.size() >= options_.max_connections) {
      why = "too many connections";
    } else if (connections_.size() + options_.reserved_connections >= options_.max_connections &&
               !(privileged_ && privileged_(peer))) {
      why = "too many connections";
    } else if (same_user >= options_.max_connections_per_uid) {
      why = "too many connections of this user";
    }
    std::unique_ptr<Session> session;
    if (why.empty()) {
      // A missing factory and a null session both refuse the peer.
      session = factory_ ? factory_(peer) : nullptr;
      if (session == nullptr) why = "refused by the server";
    }
    if (!why.empty()) {
      // The accepted socket is closed at once, so the client sees the reset on its first call.
      Refuse(peer, why);
      ::close(fd);
      continue;
    }
    // The serial increases with each admitted connection, so a reply meant for a closed connection
    // cannot reach a later one on the same fd.
    connections_[fd] = Connection{fd, std::move(peer), std::move(session), next_serial_++, false};
  }
}

bool Server::Serve(Connection& connection) {
  iovec io{buffer_.data(), buffer_.size()};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  // MSG_DONTWAIT keeps a spurious wake-up from blocking the loop.
  const ssize_t got = ::recvmsg(connection.fd, &header, MSG_DONTWAIT);
  // EAGAIN and EINTR keep the connection; any other error closes it.
  if (got < 0) return errno == EAGAIN || errno == EINTR;
  if (got == 0) return false;  // orderly close
  // A packet longer than the buffer is cut and flagged MSG_TRUNC. Example: a packet 100 bytes over
  // kMaxMessageBytes arrives as kMaxMessageBytes + 1 bytes, and the connection is dropped with no
  // reply.
  if ((header.msg_flags & MSG_TRUNC) != 0 || static_cast<std::size_t>(got) > kMaxMessageBytes) return false;

  Message request;
  const ParseResult parsed = Parse({buffer_.data(), static_cast<std::size_t>(got)}, &request);
  // The method and sequence come from request as Parse left it, so framing errors are answered
  // with them.
  MessageWriter reply(Kind::kReply, request.method, request.sequence);
  if (parsed == ParseResult::kUnsupportedVersion) {
    reply.set_status(Status::kUnsupportedVersion);
  } else if (parsed != ParseResult::kOk || request.kind != Kind::kRequest) {
    reply.set_status(Status::kBadRequest);
  } else {
    // Made before asking, so a session that defers can keep it. It captures the serial used later
    // to match the reply to this connection.
    auto later = std::make_shared<PendingReply>(completions_, connection.fd, connection.serial, request.method,
                                                request.sequence);
    if (connection.session->Defer(request, later)) {
      connection.deferred = true;
      return true;
    }
    // Not deferred: Discard spends the once flag, so this PendingReply posts no kUnavailable when
    // it goes out of scope.
    later->Discard();
    connection.session->OnRequest(request, &reply);
    // A reply the writer marks not ok is emptied and turned into kBadRequest.
    if (!reply.ok()) {
      reply.ClearFields();
      reply.set_status(Status::kBadRequest);
    }
  }
  const auto& bytes = reply.bytes();
  // A short or failed send, such as one into a full receive queue, returns false, and the caller
  // drops the connection.
  const ssize_t put = ::send(connection.fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  return put == static_cast<ssize_t>(bytes.size());
}

void Server::SendCompleted() {
  // Take drains the queue once; replies posted after it wait for the next eventfd wake.
  for (auto& done : completions_->Take()) {
    auto it = connections_.find(done.fd);
    // A connection closed meanwhile (its fd perhaps reused by another) gets nothing.
    if (it == connections_.end() || it->second.serial != done.connection || !it->second.deferred) continue;
    // Reading resumes on the next poll, and requests the client queued meanwhile are then served
    // in order.
    it->second.deferred = false;
    const ssize_t put = ::send(done.fd, done.bytes.data(), done.bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // As in Serve, a reply that does not fit in the client's queue ends the connection.
    if (put != static_cast<ssize_t>(done.bytes.size())) Drop(done.fd);
  }
}

std::size_t Server::deferred_count() const {
  std::size_t n = 0;
  for (const auto& [fd, c] : connections_) n += c.deferred ? 1 : 0;
  return n;
}

void Server::Drop(int fd) {
  auto it = connections_.find(fd);
  if (it == connections_.end()) return;
  // The session is destroyed before the socket closes, so its clean-up is done by the time the
  // client sees the end of the connection.
  it->second.session.reset();
  ::close(fd);
  connections_.erase(it);
}

void Server::Refuse(const PeerCredentials& peer, std::string_view why) {
  // Refusals are reported only when a log is set.
  if (refusal_log_) refusal_log_(peer, why);
}

// Drop erases the entry each time, so draining from begin() reaches every connection.
void Server::Close() {
  while (!connections_.empty()) Drop(connections_.begin()->first);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    // Only the socket this server made is removed; another one may have replaced it meanwhile.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == socket_inode_) ::unlink(path_.c_str());
  }
  path_.clear();
}

}  // namespace airhop::platform::ipc
