/*
 * Runs one worker thread per projector that waits in poll on its message queue, on its socket
 * while one is open, and on the time of a pending connection retry. Other threads only post
 * messages or add commands to the send queue under send_lock_, while the socket, the reader and
 * the retry state are touched only by the worker. A failed connection is retried after
 * tcpRetryWaitMs until retries_left_ runs out. Once connected, each send message writes one queued
 * command, and every whole message the reader cuts from the stream goes to the owner's OnReceive.
 * Start must come first, and the destructor ends and joins the thread.
 */
#include "session/search/ov_search_tcp_thread.h"

#include <errno.h>
#include <poll.h>

#include <algorithm>

#include "common/log/text_log.h"
#include "platform/core/event.h"
#include "platform/net/ipv4.h"
#include "session/client/session_defs.h"
#include "session/search/ov_search_client.h"

namespace airhop {

using platform::net::Octet;
using platform::net::TcpSocket;
#define IP4(ip) Octet(ip, 0), Octet(ip, 1), Octet(ip, 2), Octet(ip, 3)

namespace {
CTextLog& Log() { return textlogs::Search(); }
std::uint64_t NowMs() { return platform::Clock::System().NowMs(); }
}  // namespace

COVSearchTcpThread::COVSearchTcpThread(COVSearchClient* owner, std::uint32_t ownIp, std::uint32_t pjIp,
                                       std::uint16_t port, const SearchTimings& timings)
    : owner_(owner), own_ip_(ownIp), pj_ip_(pjIp), port_(port), timings_(timings), retries_left_(timings.tcpRetries) {}

COVSearchTcpThread::~COVSearchTcpThread() {
  // Both calls check joinable, so destroying an object whose thread never started does nothing.
  PostTerm();
  Join();
}

bool COVSearchTcpThread::Start() {
  try {
    // std::thread throws system_error when no thread can be created, which is reported here as
    // false.
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void COVSearchTcpThread::PostTerm() {
  if (thread_.joinable()) queue_.Post(WM_OV_TERM_THREAD);
}

void COVSearchTcpThread::Join() {
  // A thread cannot join itself, so a call from the worker returns without waiting.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void COVSearchTcpThread::Queue(std::unique_ptr<COvelCommand> message) {
  {
    std::lock_guard lock(send_lock_);
    send_queue_.push_back(std::move(message));
  }
  // Each SMES_ID_SEND_TCP sends at most one command, so each queued command gets one post.
  queue_.Post(SMES_ID_SEND_TCP);
}

void COVSearchTcpThread::Run() {
  for (bool quit = false; !quit;) {
    int timeout = -1;
    if (retry_at_ms_ != 0) {
      const std::uint64_t now = NowMs();
      // For example, with a retry due at 1250 and now 1000, poll waits 250 ms. An overdue retry
      // gives 0, and with no retry pending, -1 waits until a message or the socket wakes it.
      timeout = retry_at_ms_ > now ? static_cast<int>(retry_at_ms_ - now) : 0;
    }
    pollfd fds[2] = {{queue_.fd(), POLLIN, 0}, {-1, 0, 0}};
    // While a non-blocking connect is pending, writability signals its outcome. After that,
    // readability signals data.
    if (socket_.valid()) fds[1] = {socket_.fd(), static_cast<short>(connecting_ ? POLLOUT : POLLIN), 0};
    ::poll(fds, 2, timeout);
    if (fds[1].fd >= 0 && fds[1].revents != 0) {
      if (connecting_) {
        connecting_ = false;
        OnConnect(socket_.FinishConnect());
      } else {
        OnReceive();
      }
    }
    if (retry_at_ms_ != 0 && NowMs() >= retry_at_ms_) {
      retry_at_ms_ = 0;
      Connect();
    }
    platform::net::ThreadMessage m;
    // The whole queue is drained each turn. After the end message, anything still queued is
    // dropped.
    while (queue_.TryTake(&m)) {
      if (m.message == WM_OV_TERM_THREAD) {
        quit = true;
        break;
      }
      if (m.message == SMES_ID_CONNECT) Connect();
      if (m.message == SMES_ID_SEND_TCP) SendOne();
    }
  }
  retries_left_ = 0;
  {
    std::lock_guard lock(send_lock_);
    send_queue_.clear();
  }
  socket_.ShutdownBoth();
  socket_.Close();
  connected_ = false;
  // ended_ is set last, so HasEnded is true only after the cleanup above.
  ended_ = true;
}

void COVSearchTcpThread::Connect() {
  if (pj_ip_ == 0) {
    Log().Print(1, "# error host addr is null. #");
    return;
  }
  // Any earlier socket and any partial message in the reader are dropped before a new attempt.
  socket_.Close();
  reader_.Reset();
  if (!socket_.Create(own_ip_)) {
    // Out of files for a moment: tried again like a refused connection.
    OnConnect(errno != 0 ? errno : EMFILE);
    return;
  }
  socket_.SetNoDelay();
  const int rc = socket_.StartConnect(pj_ip_, port_);
  // 0 means connected at once. EINPROGRESS leaves the outcome to POLLOUT in Run.
  if (rc == 0) {
    OnConnect(0);
  } else if (rc == EINPROGRESS) {
    connecting_ = true;
  } else {
    socket_.Close();
  }
}

void COVSearchTcpThread::OnConnect(int error) {
  if (error != 0) {
    socket_.Close();
    if (retries_left_ > 0) {
      --retries_left_;
      // With the default timings, the retry comes 250 ms later, up to 25 more times.
      retry_at_ms_ = NowMs() + timings_.tcpRetryWaitMs;
    } else {
      Log().Print(1, "\t# [toPJ] Retry timeout. #");
    }
    return;
  }
  const std::uint32_t local = socket_.LocalIp();
  Log().Print(1, "\t[toPJ] connect %d.%d.%d.%d -> %d.%d.%d.%d", IP4(local), IP4(pj_ip_));
  connected_ = true;
  // Commands queued before the connection existed are sent now, one per post.
  queue_.Post(SMES_ID_SEND_TCP);
}

void COVSearchTcpThread::SendOne() {
  if (!connected_) {
    Log().Print(1, "\t[toPJ]SMES_ID_SEND_TCP Not Connect.");
    return;
  }
  std::unique_ptr<COvelCommand> message;
  {
    std::lock_guard lock(send_lock_);
    // An empty queue makes surplus send posts harmless.
    if (send_queue_.empty()) return;
    message = std::move(send_queue_.front());
    send_queue_.pop_front();
  }
  message->Send(&socket_);
}

void COVSearchTcpThread::OnReceive() {
  std::uint8_t chunk[4096];
  // A bounded number of reads per readiness, so that a projector that keeps sending cannot keep the
  // thread from its end message; the rest is read at the next turn of the loop.
  for (int turn = 0; turn < 8; ++turn) {
    const ssize_t n = socket_.Recv(chunk, sizeof(chunk));
    if (n == TcpSocket::kWouldBlock) return;
    if (n == TcpSocket::kError || n == TcpSocket::kClosed) {
      if (n == TcpSocket::kError) Log().Print(1, "\t[toPJ]RecieveProc SOCKET_ERROR !!");
      // Nothing more will come: stop watching the socket, keep the thread (still counted as
      // connected) until it is ended.
      reader_.Reset();
      socket_.Close();
      return;
    }
    // The reader keeps bytes across reads. Next returns kNeedMore until a whole message is
    // buffered, so a message split over chunks is joined.
    reader_.Append(chunk, static_cast<std::size_t>(n));
    OVELHEADER header;
    std::vector<std::uint8_t> body;
    for (;;) {
      const auto result = reader_.Next(&header, &body);
      if (result == OvelStreamReader::Result::kNeedMore) break;
      if (result == OvelStreamReader::Result::kBadHeader) {
        Log().Print(1, "\t[toPJ]RecieveProc invalid ovel header error !!");
        // After a bad header the stream cannot be resynchronised, so all buffered bytes are
        // dropped.
        reader_.Reset();
        break;
      }
      if (result == OvelStreamReader::Result::kTooLarge) {
        Log().Print(1, "\t[toPJ]RecieveProc too large rcv data !!");
        reader_.Reset();
        break;
      }
      COvelCommand message;
      message.Recv(header, body.data(), body.size());
      // The connection's local address is passed as pcIp, and the search records it as the PC
      // address of an answer that came over TCP.
      owner_->OnReceive(&message, pj_ip_, socket_.LocalIp());
    }
  }
}

}  // namespace airhop
