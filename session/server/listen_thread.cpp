#include "session/server/listen_thread.h"

#include <errno.h>
#include <poll.h>

#include <unistd.h>

#include <exception>

#include "common/log/text_log.h"
#include "platform/core/notify_target.h"
#include "platform/net/ipv4.h"
#include "session/server/ov_server.h"

namespace airhop {

CListenThread::CListenThread(const NotifyTarget* window, COVServer* hub)
    : window_(window != nullptr ? *window : NotifyTarget{nullptr, nullptr}), hub_(hub) {}

CListenThread::~CListenThread() { KillThread(); }

bool CListenThread::Start() {
  if (thread_.joinable()) return false;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CListenThread::KillThread() {
  if (!thread_.joinable()) return;
  queue_.Post(WM_TERM_THREAD);
  const std::uint32_t wait = hub_ != nullptr ? hub_->timings().listenerEndWaitMs : 10000;
  if (!dead_.Wait(wait)) textlogs::Listen().Print(1, "!!! listener did not end in time.\n");
  // Each step of the thread is bounded (a hand-over at most ends a session, whose sends time out),
  // so the join ends too.
  thread_.join();
}

int CListenThread::GetClientCount() const {
  std::lock_guard lock(lock_);
  return static_cast<int>(waiting_.size());
}

void CListenThread::AddClient(std::shared_ptr<COVClientThread> session, int error) {
  if (error != 0 || session == nullptr) {
    const std::uint64_t now = platform::Clock::System().NowMs();
    const std::uint32_t interval = hub_ != nullptr ? hub_->timings().acceptPauseMs : 0;
    bool post;
    {
      std::lock_guard lock(lock_);
      post = !error_posted_ || now - last_error_post_ms_ >= interval;
      if (post) {
        error_posted_ = true;
        last_error_post_ms_ = now;
      }
    }
    if (post) platform::PostTo(&window_, WM_OV_ACCEPT_ERROR, 0, error != 0 ? error : -1);
    return;
  }
  {
    std::lock_guard lock(lock_);
    waiting_.push_back(std::move(session));
  }
  queue_.Post(TM_LT_SOCKET_MESSAGE, SM_ID_ON_ACCEPT);
}

void CListenThread::Run() {
  textlogs::Listen().Print(1, "CListenThread::InitInstance Start.");
  if (hub_ != nullptr && socket_.Listen(hub_->ownIp(), hub_->port(), 5)) {
    listening_ = true;
  } else {
    textlogs::Listen().Print(1, "!!! listen socket failed [%d].\n", errno);
  }
  for (bool quit = false; !quit;) {
    int timeout = -1;
    bool watch = socket_.fd() >= 0;
    if (watch && paused_until_ms_ != 0) {
      const std::uint64_t now = platform::Clock::System().NowMs();
      if (now < paused_until_ms_) {
        watch = false;
        timeout = static_cast<int>(paused_until_ms_ - now);
      } else {
        paused_until_ms_ = 0;
      }
    }
    pollfd fds[2] = {{queue_.fd(), POLLIN, 0}, {socket_.fd(), POLLIN, 0}};
    ::poll(fds, watch ? 2 : 1, timeout);
    if (watch && (fds[1].revents & POLLIN) != 0) OnAccept();
    platform::net::ThreadMessage m;
    while (queue_.TryTake(&m)) {
      if (m.message == WM_TERM_THREAD) {
        quit = true;
        break;
      }
      if (m.message == TM_LT_SOCKET_MESSAGE && m.wparam == SM_ID_ON_ACCEPT) HandOver();
    }
  }
  socket_.Close();
  listening_ = false;
  {
    // Sessions accepted but not handed over end with the listener.
    std::lock_guard lock(lock_);
    waiting_.clear();
  }
  dead_.Set();
}

void CListenThread::OnAccept() {
  if (hub_ == nullptr) {
    textlogs::Listen().Print(1, "!!!Filed to check the object pointers.\n");
    AddClient(nullptr, -1);
    return;
  }
  // A bounded number per readiness, so that the thread's messages (its end above all) are never
  // kept waiting; what is left is taken at the next turn.
  for (int i = 0; i < 64; ++i) {
    if (!AcceptOne()) return;
  }
}

bool CListenThread::AcceptOne() {
  std::uint32_t peer = 0;
  const int fd = socket_.Accept(&peer);
  if (fd < 0) {
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return false;
    AddClient(nullptr, -1);
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) Pause();
    return false;
  }
  if (!hub_->IsConnTarget(peer)) {
    // Only the projectors this connection is made with may open a session to the PC.
    textlogs::Listen().Print(1, "# OvelSocket from a projector that is not a target. IP[%s] #",
                             platform::net::FormatIp(peer).c_str());
    ::close(fd);
    return true;
  }
  std::shared_ptr<COVClientThread> session;
  try {
    session = std::make_shared<COVClientThread>(hub_->window(), hub_->ownIp(), hub_->port(), 0, hub_->keys(),
                                                hub_->timings());
  } catch (const std::exception&) {
    // Out of files or memory: the connection cannot be served now.
    ::close(fd);
    AddClient(nullptr, -1);
    Pause();
    return false;
  }
  session->SetAcceptedSocket(fd, peer);
  if (!session->Start()) {
    AddClient(nullptr, -1);
    Pause();
    return false;
  }
  AddClient(std::move(session), 0);
  return true;
}

void CListenThread::Pause() {
  const std::uint32_t pause = hub_ != nullptr ? hub_->timings().acceptPauseMs : 100;
  paused_until_ms_ = platform::Clock::System().NowMs() + pause;
}

void CListenThread::HandOver() {
  // The hub takes the sessions outside the listener's lock: taking one may end another session and
  // wait for its thread, and the count of waiting sessions must not wait for that.
  std::vector<std::shared_ptr<COVClientThread>> sessions;
  {
    std::lock_guard lock(lock_);
    sessions.swap(waiting_);
  }
  for (auto& session : sessions) hub_->OnAcceptClient(std::move(session));
}

}  // namespace airhop
