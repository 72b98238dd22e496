#include "session/server/listen_thread.h"

#include <errno.h>
#include <poll.h>

#include "common/log/text_log.h"
#include "platform/core/notify_target.h"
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
  // Each step of the thread is bounded (a hand-over waits at most a few hundred milliseconds), so
  // the join ends too.
  thread_.join();
}

int CListenThread::GetClientCount() const {
  std::lock_guard lock(lock_);
  return static_cast<int>(waiting_.size());
}

void CListenThread::AddClient(std::shared_ptr<COVClientThread> session, int error) {
  if (error != 0 || session == nullptr) {
    platform::PostTo(&window_, WM_OV_ACCEPT_ERROR, 0, error);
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
    pollfd fds[2] = {{queue_.fd(), POLLIN, 0}, {socket_.fd(), POLLIN, 0}};
    ::poll(fds, socket_.fd() >= 0 ? 2 : 1, -1);
    if (socket_.fd() >= 0 && (fds[1].revents & POLLIN) != 0) OnAccept();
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
  std::uint32_t peer = 0;
  const int fd = socket_.Accept(&peer);
  if (fd < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) AddClient(nullptr, -1);
    return;
  }
  auto session = std::make_shared<COVClientThread>(hub_->window(), hub_->ownIp(), hub_->port(), 0, hub_->keys(),
                                                   hub_->timings());
  session->SetAcceptedSocket(fd);
  if (!session->Start()) {
    AddClient(nullptr, -1);
    return;
  }
  AddClient(std::move(session), 0);
}

void CListenThread::HandOver() {
  // The listener's lock is held while the hub takes each session; the hub lock nests inside it.
  std::lock_guard lock(lock_);
  for (auto& session : waiting_) hub_->OnAcceptClient(std::move(session));
  waiting_.clear();
}

}  // namespace airhop
