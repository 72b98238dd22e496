/*
 * Runs the hub's TCP side. The hub creates to-PJ sessions itself and takes from-PJ sessions from
 * its listener through OnAcceptClient. CheckTCPSessions copies whichever set reaches target_count_
 * into active_, and the fan-out methods then act on active_. Every list and count is read or
 * changed under lock_. Methods that wait on a session's thread (KillThread, sends, restart
 * polling) copy the sessions out first and act after the lock is released. Connection targets and
 * the target count must be added before CheckTCPSessions; ClearThreadList resets the registration
 * so that a new active set can be chosen.
 */
#include "session/server/ov_server.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "common/log/text_log.h"
#include "platform/net/ipv4.h"
#include "session/server/listen_thread.h"

namespace airhop {

using platform::net::Octet;
// Expands to four arguments, octets 0 to 3, to fill one "%d.%d.%d.%d" in the log formats.
#define IP4(ip) Octet(ip, 0), Octet(ip, 1), Octet(ip, 2), Octet(ip, 3)

namespace {
CTextLog& Log() { return textlogs::Ov(); }
void Sleep(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

COVServer::COVServer(const NotifyTarget* window, std::uint32_t ownIp, std::uint16_t port,
                     std::shared_ptr<platform::KeyInjector> keys, const SessionTimings& timings)
    : window_(window != nullptr ? *window : NotifyTarget{nullptr, nullptr}),
      own_ip_(ownIp),
      port_(port),
      keys_(std::move(keys)),
      timings_(timings),
      template_(ownIp, port) {}

COVServer::~COVServer() {
  Log().Print(1, "Enter COVServer's Destructor.\n");
  // The listener is stopped before the lists are cleared, so its thread cannot hand a session to
  // the hub after ClearThreadList.
  if (listener_ != nullptr) {
    listener_->KillThread();
    listener_.reset();
    Log().Print(1, "Closed Listener Thread.\n");
  }
  StopReceiveUDP();
  ClearThreadList();
  Log().Print(1, "Clear All Client Threads.\n");
}

int COVServer::CreateListenerThread() {
  if (listener_ != nullptr) {
    Log().Print(1, "Listener Already Start.\n");
    return 0;
  }
  Log().Print(1, "Create Listener Thread.\n");
  // Built in a local and moved into listener_ only after Start succeeds, so a failure leaves
  // listener_ null and a later call can try again.
  std::unique_ptr<CListenThread> listener;
  try {
    listener = std::make_unique<CListenThread>(&window_, this);
  } catch (const std::exception&) {
    // Out of files or memory.
    Log().Print(1, "!!!Failed to create Listener Thread.\n");
    return 0;
  }
  if (!listener->Start()) {
    Log().Print(1, "!!!Failed to create Listener Thread.\n");
    return 0;
  }
  Log().Print(1, "Start Listen Thread.\n");
  listener_ = std::move(listener);
  return 1;
}

bool COVServer::IsListening() const { return listener_ != nullptr && listener_->IsListening(); }

int COVServer::GetListenerClientCount() const { return listener_ != nullptr ? listener_->GetClientCount() : 0; }

int COVServer::AddToPJThread(std::uint32_t pjIp) {
  if (window_.post == nullptr) return -1;
  Session session;
  try {
    session = std::make_shared<COVClientThread>(&window_, own_ip_, port_, pjIp, keys_, timings_);
  } catch (const std::exception&) {
    // Out of files or memory.
    Log().Print(1, "Add tcp ovel thread [toPJ] , failed to create thread.");
    return -2;
  }
  if (!session->Start()) {
    Log().Print(1, "Add tcp ovel thread [toPJ] , failed to create thread.");
    return -2;
  }
  // The session's last-receive time starts from the moment it is listed.
  session->StampLastReceive();
  try {
    std::lock_guard lock(lock_);
    to_pj_.push_back(session);
  } catch (const std::bad_alloc&) {
    // The push failed after the thread had started, so the thread is ended here rather than left
    // running outside every list.
    session->KillThread();
    return -3;
  }
  Log().Print(1, "Add tcp ovel thread [toPJ]. [%d.%d.%d.%d]", IP4(pjIp));
  return 0;
}

void COVServer::AddTargetCount() {
  std::lock_guard lock(lock_);
  ++target_count_;
}

void COVServer::AddConnTarget(std::uint32_t ip) {
  std::lock_guard lock(lock_);
  // Duplicates are not filtered; IsConnTarget and OnAcceptClient only test membership.
  conn_targets_.push_back(ip);
  Log().Print(1, "Add Conn Tar [%d.%d.%d.%d]", IP4(ip));
}

bool COVServer::IsConnTarget(std::uint32_t ip) const {
  std::lock_guard lock(lock_);
  return std::find(conn_targets_.begin(), conn_targets_.end(), ip) != conn_targets_.end();
}

int COVServer::CheckTCPSessions() {
  std::lock_guard lock(lock_);
  // Once registered, the active set is kept without recounting until ClearThreadList resets the
  // flag.
  if (registered_) {
    Log().Print(1, "ovel session is already success.");
    return 1;
  }
  auto count = [](const std::vector<Session>& list, const char* dir) {
    int up = 0;
    for (const Session& s : list) {
      const std::uint32_t ip = s->GetPJAddress();
      if (s->IsTcpUp()) {
        ++up;
        Log().Print(1, "\t[%s] session is success. PJ_IP[%d.%d.%d.%d]", dir, IP4(ip));
      } else {
        Log().Print(1, "\t[%s] session is not success. PJ_IP[%d.%d.%d.%d]", dir, IP4(ip));
      }
    }
    return up;
  };
  const int to_up = count(to_pj_, "PC->PJ");
  const int from_up = count(from_pj_, "PJ->PC");
  // To-PJ is checked first, so it wins a tie. Example: target_count_ 2, to_up 2, from_up 2 gives
  // to_pj_. With target_count_ 0 the first call registers to_pj_ even if it is empty.
  if (to_up >= target_count_) {
    Log().Print(1, "[->PJ] All session success. regist [to PJ] session.");
    // Copies the vector of shared pointers, so each session is now in two lists.
    active_ = to_pj_;
  } else if (from_up >= target_count_) {
    Log().Print(1, "[->PC] All session success. regist [to PC] session.");
    active_ = from_pj_;
  } else {
    Log().Print(1, "Ovel tcp session is not ready.");
    return 0;
  }
  registered_ = true;
  return 1;
}

int COVServer::GetThreadCount() const {
  std::lock_guard lock(lock_);
  return static_cast<int>(active_.size());
}

COVServer::Session COVServer::GetThread(int index) const {
  std::lock_guard lock(lock_);
  if (index < 0 || static_cast<std::size_t>(index) >= active_.size()) return nullptr;
  return active_[static_cast<std::size_t>(index)];
}

std::size_t COVServer::FromPJCount() const {
  std::lock_guard lock(lock_);
  return from_pj_.size();
}

std::size_t COVServer::ToPJCount() const {
  std::lock_guard lock(lock_);
  return to_pj_.size();
}

COVServer::Session COVServer::FromPJAt(std::size_t index) const {
  std::lock_guard lock(lock_);
  return index < from_pj_.size() ? from_pj_[index] : nullptr;
}

void COVServer::SetStatusAll(std::uint32_t bits, bool set) {
  std::lock_guard lock(lock_);
  for (const Session& s : active_) s->SetStatusEx(bits, set);
}

int COVServer::SendReqConnect() {
  std::vector<Session> sessions;
  {
    std::lock_guard lock(lock_);
    for (const Session& s : active_) {
      // When the active set is the from-PJ one, nothing is collected and the result is 0.
      if (s->IsToPJ()) sessions.push_back(s);
    }
  }
  // Outside the hub lock: a failing send pauses between its tries.
  int result = 0;
  for (const Session& s : sessions) {
    const std::uint32_t ip = s->GetPJAddress();
    Log().Print(1, "Send ReqConnect to [%d.%d.%d.%d]", IP4(ip));
    if (!s->SendQueued()) result = -1;
  }
  return result;
}

int COVServer::StockReqConnect(std::uint32_t pjIp) {
  std::lock_guard lock(lock_);
  if (to_pj_.empty()) {
    Log().Print(1, "toPJ thread is nothing.");
    return 0;
  }
  for (const Session& s : to_pj_) {
    // Only the first session with this address gets a copy of the template; 0 when none matches.
    if (s->GetPJAddress() != pjIp) continue;
    Log().Print(1, "stock reqconnect to [%d.%d.%d.%d]", IP4(pjIp));
    return s->AddSndOvelCmd(std::make_unique<COvelCommand>(template_));
  }
  return 0;
}

int COVServer::ProcRcvOvelAll() {
  std::lock_guard lock(lock_);
  for (const Session& s : active_) {
    // The stock flag is cleared before the session is told to process what it held back.
    s->SetStatusEx(OVST_STOCK_RCV, false);
    s->PostThreadMessage(WM_OV_SOCKET_MESSAGE, OVM_SOCK_MES_ID_PROC_RCV_OVEL);
  }
  return 1;
}

void COVServer::ConnectRetryCheck() {
  std::lock_guard lock(lock_);
  // Walks to_pj_, not active_, so to-PJ sessions are retried even when the from-PJ set is active.
  for (const Session& s : to_pj_) {
    const std::uint32_t ip = s->GetPJAddress();
    if ((s->GetStatus() & OVST_CLOSED) != 0) {
      // Clears every status bit before the retry is posted.
      s->SetStatusEx(0xFFFFFFFF, false);
      s->PostThreadMessage(WM_OV_SOCKET_MESSAGE, OVM_SOCK_MES_ID_RETRY_CONNECT);
      Log().Print(1, "\tretry to create tcp socket to [%d.%d.%d.%d].", IP4(ip));
    } else {
      Log().Print(1, "\ttcp socket to [%d.%d.%d.%d] ok.", IP4(ip));
    }
  }
}

int COVServer::RestartClients() {
  // Copied out so that the sleeps below do not hold lock_.
  std::vector<Session> active;
  {
    std::lock_guard lock(lock_);
    active = active_;
  }
  for (const Session& s : active) {
    s->SetStatusEx(OVST_RESTART_DONE, false);
    s->SetStatusEx(OVST_RESTART_REQ, true);
  }
  // Polls up to restartCheckSteps times. Example: 40 steps of 5 ms wait at most about 200 ms. With
  // 0 steps the result is -9 at once; with no active sessions it is 0 after the first sleep.
  for (std::uint32_t i = 0; i < timings_.restartCheckSteps; ++i) {
    Sleep(timings_.restartCheckStepMs);
    if (std::all_of(active.begin(), active.end(),
                    [](const Session& s) { return (s->GetStatus() & OVST_RESTART_DONE) != 0; })) {
      return 0;
    }
  }
  return -9;
}

void COVServer::SetKeyEnable(bool enable) {
  std::lock_guard lock(lock_);
  for (const Session& s : active_) s->SetKeyEnable(enable);
}

void COVServer::ClearThreadList() {
  std::vector<Session> all;
  {
    std::lock_guard lock(lock_);
    // Active first, then the rest; each session once, whatever lists it was in.
    for (auto* list : {&active_, &to_pj_, &from_pj_}) {
      for (Session& s : *list) {
        // Active sessions also sit in to_pj_ or from_pj_, so the check keeps KillThread to one
        // call per session.
        if (std::find(all.begin(), all.end(), s) == all.end()) all.push_back(s);
      }
      list->clear();
    }
    registered_ = false;
  }
  for (const Session& s : all) s->KillThread();
}

int COVServer::SetBreakIntoInfo(int count, const std::uint32_t* addresses) {
  std::lock_guard lock(lock_);
  // Example: 10 addresses store 8, and -3 stores 0; a null pointer stores 0, so the copy below is
  // empty.
  break_into_count_ = addresses == nullptr ? 0 : std::clamp(count, 0, 8);
  std::copy(addresses, addresses + break_into_count_, break_into_);
  return break_into_count_;
}

void COVServer::OnAcceptClient(Session session) {
  if (session == nullptr) return;
  // The listener gave the session its peer's address from the accept.
  const std::uint32_t ip = session->GetPJAddress();
  Session to_end;
  {
    std::lock_guard lock(lock_);
    // An address of 0 is refused even if 0 was added as a target.
    if (ip == 0 || std::find(conn_targets_.begin(), conn_targets_.end(), ip) == conn_targets_.end()) {
      // Only the projectors this connection is made with may open a session to the PC.
      textlogs::Listen().Print(1, "# OvelSocket from a projector that is not a target. IP[%d.%d.%d.%d] #", IP4(ip));
      to_end = session;
    } else {
      auto dup = std::find_if(from_pj_.begin(), from_pj_.end(), [ip](const Session& s) { return s->GetPJAddress() == ip; });
      // Once a set is active, the session already held for this projector stays and the new one is
      // ended.
      if (dup != from_pj_.end() && !active_.empty()) {
        textlogs::Listen().Print(1, "# Dup OvelSocket from PJ. IP[%d.%d.%d.%d]. Del after thread.<%X> #", IP4(ip), 0u);
        to_end = session;
      } else {
        // Before registration, the newer session replaces the older one. Because of this, each
        // projector has at most one entry in from_pj_, and find_if needs only the first match.
        if (dup != from_pj_.end()) {
          textlogs::Listen().Print(1, "# Dup OvelSocket PJ. IP[%d.%d.%d.%d]. Del before thread.<%X> #", IP4(ip), 0u);
          to_end = *dup;
          from_pj_.erase(dup);
        }
        session->StampLastReceive();
        from_pj_.push_back(session);
      }
    }
  }
  // Ended outside the hub lock: ending waits for the session's thread.
  if (to_end != nullptr) to_end->KillThread();
}

}  // namespace airhop
