/*
 * Runs one TCP session with a projector on its own thread. It either connects out to a known
 * projector address or takes over a socket accepted elsewhere, then reads OVEL messages, acts on
 * them and sends keep-alives. Other threads share its status bits, projector address, unique info,
 * name, keep-alive settings and queues under lock_, and their socket sends and the thread's socket
 * setup and teardown are serialised by send_lock_. Run polls the message queue and the socket,
 * handles readiness, drains the queue and then runs OnIdle, whose next deadline IdleWaitMs turns
 * into the poll timeout. Owner events leave through Post to the notify window.
 */
#include "session/client/ov_client_thread.h"

#include <errno.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

#include "platform/net/ipv4.h"
#include "session/client/session_log.h"

namespace airhop {

using platform::net::Octet;
using platform::net::TcpSocket;

// Expands one address into four Octet arguments, index 0 to 3, for a "%d.%d.%d.%d" format.
#define IP4(ip) Octet(ip, 0), Octet(ip, 1), Octet(ip, 2), Octet(ip, 3)

namespace {
// Bytes asked for by each Recv; with kReadsPerTurn one readiness reads at most 8 × 4096 = 32768
// bytes.
constexpr std::size_t kReadChunk = 4096;
// Reads per readiness: a projector that keeps sending must not keep the thread from its messages
// (its end above all) and from its idle step; the rest is read at the next turn of the loop.
constexpr int kReadsPerTurn = 8;
}

// A null window leaves a target of two nulls. A nonzero pjIp makes the thread connect out (toPJ_);
// zero makes it wait for a socket handed over by SetAcceptedSocket. The receive stamp starts at
// construction time.
COVClientThread::COVClientThread(const NotifyTarget* window, std::uint32_t ownIp, std::uint16_t port,
                                 std::uint32_t pjIp, std::shared_ptr<platform::KeyInjector> keys,
                                 const SessionTimings& timings)
    : window_(window != nullptr ? *window : NotifyTarget{nullptr, nullptr}),
      own_ip_(ownIp),
      port_(port),
      toPJ_(pjIp != 0),
      timings_(timings),
      keys_(std::move(keys)),
      pj_ip_(pjIp),
      keep_alive_interval_ms_(timings.initialKeepAliveIntervalMs),
      last_receive_ms_(Now()) {}

// The thread is stopped before the fd is touched. accepted_fd_ is still open here only if
// AttachFromPJ never took it, since taking it sets the field to -1.
COVClientThread::~COVClientThread() {
  KillThread();
  if (accepted_fd_ >= 0) ::close(accepted_fd_);
}

std::uint64_t COVClientThread::Now() const { return platform::Clock::System().NowMs(); }

// Returns false if a thread already exists or cannot be created. The thread uses this object, so
// the object must outlive it; the destructor joins it through KillThread.
bool COVClientThread::Start() {
  if (thread_.joinable()) return false;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// kill_lock_ lets only one caller post the end message and join; later callers find the thread no
// longer joinable. Calling this from the session thread itself would make join throw.
void COVClientThread::KillThread() {
  std::lock_guard kill(kill_lock_);
  if (!thread_.joinable()) return;
  PostThreadMessage(WM_OV_TERM_THREAD);
  thread_.join();
}

std::uint32_t COVClientThread::GetStatus() const {
  std::lock_guard lock(lock_);
  return status_;
}

// Changes status bits under lock_ and logs the change, then wakes the queue outside the lock so
// the thread recomputes its poll timeout.
void COVClientThread::SetStatusEx(std::uint32_t bits, bool set) {
  {
    std::lock_guard lock(lock_);
    const std::uint32_t before = status_;
    status_ = set ? (status_ | bits) : (status_ & ~bits);
    // The silence the watch measures starts now: while it was off, the time of the last receive
    // followed the clock.
    if ((before & OVST_KA_WATCH) == 0 && (status_ & OVST_KA_WATCH) != 0) last_receive_ms_ = Now();
    // The object's address, cut to unsigned, serves as the log's session id.
    SessionLog("\t<%X> %s[%X] status [%X]->[%X]", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this)),
               set ? "set" : "reset", bits, before, status_);
  }
  // A restart asked for, a watch switched on or a session closed moves the idle step's deadline.
  queue_.Wake();
}

std::uint32_t COVClientThread::GetPJAddress() const {
  std::lock_guard lock(lock_);
  return pj_ip_;
}

UniqueInfo COVClientThread::GetUniqueInfo() const {
  std::lock_guard lock(lock_);
  return unique_info_;
}

// name_ is filled by a memcpy of its full size with no terminator, so strnlen keeps the copy
// inside the array.
std::string COVClientThread::GetName() const {
  std::lock_guard lock(lock_);
  return std::string(name_, strnlen(name_, sizeof(name_)));
}

std::uint8_t COVClientThread::GetKeepAliveMode() const {
  std::lock_guard lock(lock_);
  return keep_alive_mode_;
}

void COVClientThread::SetKeyEnable(bool enable) {
  std::lock_guard lock(lock_);
  key_enable_ = enable;
}

void COVClientThread::SetKeepAliveInterval(std::uint32_t ms) {
  {
    std::lock_guard lock(lock_);
    keep_alive_interval_ms_ = ms;
  }
  queue_.Wake();  // a shorter interval brings the next keep-alive forward
}

// Must run before Start: AttachFromPJ reads accepted_fd_ on the thread once and fails if it is
// still -1. The peer address is taken only for an inbound session and only when nonzero.
void COVClientThread::SetAcceptedSocket(int fd, std::uint32_t peerIp) {
  accepted_fd_ = fd;
  std::lock_guard lock(lock_);
  if (!toPJ_ && peerIp != 0) pj_ip_ = peerIp;
}

std::uint64_t COVClientThread::GetLastReceiveMs() const {
  std::lock_guard lock(lock_);
  // Unwatched, the time follows the clock (the idle step is not woken to stamp it).
  return (status_ & OVST_KA_WATCH) == 0 ? Now() : last_receive_ms_;
}

// Called for each received keep-alive, so the idle step's timeout watch measures silence from
// here.
void COVClientThread::StampLastReceive() {
  std::lock_guard lock(lock_);
  last_receive_ms_ = Now();
}

// Only queues the message. It is sent when an OVM_SOCK_MES_ID_PROC_SND_OVEL message reaches the
// thread and SendQueued runs. Returns 0 for null, otherwise 1.
int COVClientThread::AddSndOvelCmd(std::unique_ptr<COvelCommand> message) {
  if (message == nullptr) {
    SessionLog("%s invalid args.", "COVClientThread::AddSndOvelCmd");
    return 0;
  }
  // The log shows the first record's address and unique info, or zeros when the message has no
  // record.
  const OVELRECORD* r = message->GetRecord(0);
  std::uint32_t ip = r != nullptr ? r->ipAddress : 0;
  const std::uint8_t zero[6] = {};
  const std::uint8_t* u = r != nullptr ? r->uniqueInfo : zero;
  SessionLog("[COVClientThread] stock ovel cmd[%d] [%d.%d.%d.%d] [%02X:%02X:%02X:%02X:%02X:%02X]",
             static_cast<int>(message->GetCommandID()), IP4(ip), u[0], u[1], u[2], u[3], u[4], u[5]);
  std::lock_guard lock(lock_);
  send_queue_.push_back(std::move(message));
  return 1;
}

// send_lock_ keeps callers on other threads from writing while the thread creates, replaces or
// closes socket_. COvelCommand::Send reports success as 1.
bool COVClientThread::SendOnSocket(COvelCommand& message) {
  std::lock_guard guard(send_lock_);
  return message.Send(&socket_) == 1;
}

// Returns 1 only when the TCP session is up and the send succeeded, otherwise 0.
int COVClientThread::SendOvelTCP(COvelCommand& message) {
  if (!IsTcpUp()) {
    SessionLog("[%s] TCP session not succeed.", "COVClientThread::SendOvelTCP");
    return 0;
  }
  const std::uint32_t pj = GetPJAddress();
  SessionLog("Send TCP to [%d.%d.%d.%d]. cmd[%d].", IP4(pj), static_cast<int>(message.GetCommandID()));
  const bool ok = SendOnSocket(message);
  SessionLog(ok ? "send ovel success." : "send ovel faild.");
  return ok ? 1 : 0;
}

int COVClientThread::SendClientControl(std::uint32_t controlType, const std::uint8_t parameter[40]) {
  COvelCommand message(own_ip_, port_);
  message.SetClientControl(controlType, parameter);
  if (SendOvelTCP(message) != 1) {
    SessionLog("SendClientControl Error!!");
    return 0;
  }
  return 1;
}

// Control type 1 carries the audio switch in byte 0 of the 40-byte parameter; the other bytes stay
// zero.
int COVClientThread::SendAudioControl(bool on) {
  std::uint8_t parameter[40] = {};
  parameter[0] = on ? 1 : 0;
  return SendClientControl(1, parameter);
}

// Sends a message with only a command id and does not check IsTcpUp. The idle step uses it for
// restart requests and TCP keep-alives.
bool COVClientThread::SendHeaderOnly(std::uint32_t command) {
  COvelCommand message(own_ip_, port_);
  message.SetCommandID(command);
  return SendOnSocket(message);
}

void COVClientThread::Post(std::uint32_t event, std::intptr_t lparam) {
  platform::PostTo(&window_, WM_OV_NOTIFY, event, lparam);
}

// Sets OVST_CLOSED every time, but posts e_networkerr only on the step from an active, not yet
// closed session. A second failure of the same session stays silent.
void COVClientThread::NetworkFailure(const char* why) {
  SessionLog("%s", why);
  bool report;
  {
    std::lock_guard lock(lock_);
    // Only the step into the closed state reports, so one failure is one event.
    report = (status_ & OVST_CLOSED) == 0 && (status_ & OVST_ACTIVE) != 0;
    status_ |= OVST_CLOSED;
  }
  if (report) {
    SessionLog("Notice to mail window 'e_networkerr'.\n");
    Post(e_networkerr, static_cast<std::intptr_t>(GetPJAddress()));
  }
}

// ---- the thread ----

void COVClientThread::Run() {
  InitInstance();
  bool quit = false;
  while (!quit) {
    // A negative fd is ignored by poll. The socket is watched for writability while a connect is
    // pending, since that signals its end, and for reading only until the session is closed.
    pollfd fds[2] = {{queue_.fd(), POLLIN, 0}, {-1, 0, 0}};
    if (socket_.valid()) {
      if (connecting_) {
        fds[1] = {socket_.fd(), POLLOUT, 0};
      } else if ((GetStatus() & OVST_CLOSED) == 0) {
        fds[1] = {socket_.fd(), POLLIN, 0};
      }
    }
    // Asleep until a message, the socket or the idle step's next deadline: a still session costs
    // a wake-up per keep-alive, not one every few milliseconds.
    ::poll(fds, 2, IdleWaitMs());
    // Counts every turn of the loop, timeouts included.
    wake_ups_.fetch_add(1, std::memory_order_relaxed);
    if (fds[1].fd >= 0 && fds[1].revents != 0) {
      if (connecting_) {
        connecting_ = false;
        // The connect result goes through the queue, so OnConnect runs in the same place as for an
        // immediate connect or an attach. FinishConnect's value is the error, 0 on success.
        PostThreadMessage(WM_OV_SOCKET_MESSAGE, OVM_SOCK_MES_ID_CONNECT_TOPJ, socket_.FinishConnect());
      } else {
        OnReadable();
      }
    }
    platform::net::ThreadMessage m;
    // Each queued message is handled in turn. The end message stops the drain at once and drops
    // what is left.
    while (queue_.TryTake(&m)) {
      if (m.message == WM_OV_TERM_THREAD) {
        quit = true;
        break;
      }
      if (m.message == WM_OV_SOCKET_MESSAGE) OnSocketMessage(m.wparam, m.lparam);
    }
    // Messages posted while the drain ran, such as OVM_SOCK_MES_ID_PROC_RCV_OVEL from
    // HandleReceived, are handled on the next turn before the idle step runs.
    if (!quit && queue_.Empty()) OnIdle();
  }
  {
    std::lock_guard lock(lock_);
    held_back_.clear();
  }
  {
    // Shutdown and close happen under send_lock_, so no other thread is halfway through a send on
    // the socket being closed; dead_ is set only after that.
    std::lock_guard guard(send_lock_);
    socket_.ShutdownBoth();
    socket_.Close();
  }
  SessionLog("[COVClientThread] socket shutdown...OK");
  dead_.Set();
}

void COVClientThread::InitInstance() {
  if (toPJ_) {
    CreateSocketPCtoPJ();
  } else {
    AttachFromPJ();
  }
}

// Also serves OVM_SOCK_MES_ID_RETRY_CONNECT, so it first drops the old socket and any partial
// message the reader still buffers. StartConnect returns 0 on an immediate connect, EINPROGRESS
// when the result comes later through poll, and any other value as an error that closes the
// session.
void COVClientThread::CreateSocketPCtoPJ() {
  if (!toPJ_) {
    SessionLog("[%s] this method can't use [from PJ] connection.", "COVClientThread::CreateSocketPCtoPJ");
    SetStatusEx(OVST_CLOSED, true);
    return;
  }
  reader_.Reset();
  connecting_ = false;
  int rc;
  {
    std::lock_guard guard(send_lock_);
    socket_.Close();
    if (!socket_.Create(own_ip_)) {
      SessionLog("tcp socket create failed.[%d]", errno);
      SetStatusEx(OVST_CLOSED, true);
      return;
    }
    if (!socket_.SetNoDelay()) SessionLog("TCP_NODELAY failed.[%d]", errno);
    rc = socket_.StartConnect(GetPJAddress(), port_);
  }
  if (rc == 0) {
    // An immediate connect is reported as a connect message with error 0, so it takes the same
    // path as a delayed one.
    PostThreadMessage(WM_OV_SOCKET_MESSAGE, OVM_SOCK_MES_ID_CONNECT_TOPJ, 0);
  } else if (rc == EINPROGRESS) {
    connecting_ = true;
  } else {
    SessionLog("tcp session faild.[%d]", rc);
    SetStatusEx(OVST_CLOSED, true);
  }
}

// OVST_STOCK_RCV is set first, so an inbound session holds e_cmd_connected back until something
// clears that bit. The fd changes owner: accepted_fd_ becomes -1 so the destructor does not close
// it a second time.
void COVClientThread::AttachFromPJ() {
  SetStatusEx(OVST_STOCK_RCV, true);
  if (accepted_fd_ < 0) {
    SessionLog("error accept socket from pj.");
    SetStatusEx(OVST_CLOSED, true);
    return;
  }
  {
    std::lock_guard guard(send_lock_);
    socket_ = TcpSocket(accepted_fd_);
    accepted_fd_ = -1;
    socket_.SetSendBuffer(128);
  }
  PostThreadMessage(WM_OV_SOCKET_MESSAGE, OVM_SOCK_MES_ID_ATTACH_FROMPJ, 0);
}

// Any id other than these five is only logged.
void COVClientThread::OnSocketMessage(std::uintptr_t id, std::intptr_t error) {
  switch (id) {
    case OVM_SOCK_MES_ID_CONNECT_TOPJ:
    case OVM_SOCK_MES_ID_ATTACH_FROMPJ:
      SessionLog(id == OVM_SOCK_MES_ID_CONNECT_TOPJ ? "[COVClientThread][toPJ] on connect."
                                                   : "[COVClientThread][fromPJ] on connect.");
      OnConnect(error);
      break;
    case OVM_SOCK_MES_ID_PROC_RCV_OVEL:
      ProcHeldBack();
      break;
    case OVM_SOCK_MES_ID_PROC_SND_OVEL:
      SendQueued();
      break;
    case OVM_SOCK_MES_ID_RETRY_CONNECT:
      CreateSocketPCtoPJ();
      break;
    default:
      SessionLog("## Invalid message. ##");
      break;
  }
}

// A nonzero error closes the session. Success may update the projector address, then sets
// OVST_TCP_UP last.
void COVClientThread::OnConnect(std::intptr_t error) {
  if (error != 0) {
    SessionLog("tcp session faild.[%d]", static_cast<int>(error));
    SetStatusEx(OVST_CLOSED, true);
    return;
  }
  SessionLog("tcp session success.");
  const std::uint32_t peer = socket_.PeerIp();
  {
    std::lock_guard lock(lock_);
    // A connection the peer has already reset has no peer address left; the one known stays.
    if (peer != 0 && peer != pj_ip_) {
      SessionLog("# update pj_ip[%d.%d.%d.%d] -> [%s] ", IP4(pj_ip_), platform::net::FormatIp(peer).c_str());
      pj_ip_ = peer;
    }
  }
  // Only now: whoever sees the connection up reads the projector's address with it.
  SetStatusEx(OVST_TCP_UP, true);
}

// Reads at most kReadsPerTurn chunks, and stops early when the socket has no more data or the
// session closes. Every complete message in the buffer is handled before an error or close is
// reported.
void COVClientThread::OnReadable() {
  std::uint8_t chunk[kReadChunk];
  for (int turn = 0; turn < kReadsPerTurn; ++turn) {
    if ((GetStatus() & OVST_CLOSED) != 0) return;
    const ssize_t n = socket_.Recv(chunk, sizeof(chunk));
    if (n == TcpSocket::kWouldBlock) return;
    // The text tells header from body by whether fewer than kOvelHeaderSize bytes are buffered.
    if (n == TcpSocket::kError) {
      NetworkFailure(reader_.buffered() < kOvelHeaderSize ? "!!!TCP Socket Error on Receive header.\n"
                                                          : "!!!TCP Socket Error on Receive data.\n");
      return;
    }
    if (n > 0) reader_.Append(chunk, static_cast<std::size_t>(n));
    // Every whole message is handled, also the last ones before the projector closed.
    OVELHEADER header;
    std::vector<std::uint8_t> body;
    for (;;) {
      if ((GetStatus() & OVST_CLOSED) != 0) return;
      auto result = reader_.Next(&header, &body);
      if (result == OvelStreamReader::Result::kNeedMore) break;
      // Any result besides kNeedMore and kMessage ends the session as a framing error.
      if (result != OvelStreamReader::Result::kMessage) {
        NetworkFailure("!!!Magic code missmatch.\n");
        return;
      }
      HandleReceived(header, body);
    }
    if (n == TcpSocket::kClosed) {
      SessionLog("* on close (%d) *", 0);
      NetworkFailure("!!!Unknown Error on Receive data.\n");
      return;
    }
  }
}

// Every command but e_cmd_connected is acted on at once on this thread. e_cmd_connected waits in
// held_back_ for ProcHeldBack.
void COVClientThread::HandleReceived(const OVELHEADER& header, const std::vector<std::uint8_t>& body) {
  auto message = std::make_unique<COvelCommand>();
  message->Recv(header, body.data(), body.size());
  if (message->GetCommandID() == e_cmd_connected) {
    SessionLog("[%s] stock command id:(%d)", "COVClientThread::OnReceive", e_cmd_connected);
    // Handling one e_cmd_connected overwrites what an earlier one set, and one without its block
    // and record sets nothing, so the latest whole one stands for all of them: a projector that
    // repeats the message while the session is held back cannot make the queue grow.
    if (!message->HasBlock() || message->GetRecordCount() == 0) return;
    bool was_held;
    {
      std::lock_guard lock(lock_);
      was_held = !held_back_.empty();
      held_back_.clear();
      held_back_.push_back(std::move(message));
    }
    // A processing message is posted only when held_back_ was empty, so there is one pending post
    // for the single held message, however often it was replaced.
    if (!was_held) PostThreadMessage(WM_OV_SOCKET_MESSAGE, OVM_SOCK_MES_ID_PROC_RCV_OVEL);
    return;
  }
  SessionLog("[%s] quick invoke command id:(%d)", "COVClientThread::OnReceive",
             static_cast<int>(message->GetCommandID()));
  ProcRcvOvelCommand(std::move(message));
}

// Processes held messages until none remain or the session is in OVST_STOCK_RCV mode. In that mode
// they stay queued.
void COVClientThread::ProcHeldBack() {
  for (;;) {
    {
      std::lock_guard lock(lock_);
      if ((status_ & OVST_STOCK_RCV) != 0) {
        SessionLog("stock rcv cmd mode. ovel command is not proceeded.");
        return;
      }
      if (held_back_.empty()) return;
    }
    ProcRcvOvelCommand();
  }
}

// A null argument means: take the oldest held message, or do nothing if none is held.
void COVClientThread::ProcRcvOvelCommand(std::unique_ptr<COvelCommand> message) {
  if (message == nullptr) {
    std::lock_guard lock(lock_);
    if (held_back_.empty()) return;
    message = std::move(held_back_.front());
    held_back_.pop_front();
  }
  const OVELCOMMAND& block = message->GetCommandBlock();
  const bool whole = message->HasBlock() && message->GetRecordCount() > 0;
  // Status is read once before the switch, so a command that closes the session still posts its
  // event when the session was active on arrival.
  const std::uint32_t status = GetStatus();
  const bool active = (status & OVST_ACTIVE) != 0;
  switch (message->GetCommandID()) {
    case e_cmd_connected:
      if (!whole) break;
      {
        std::lock_guard lock(lock_);
        std::memcpy(unique_info_.data(), message->GetRecord(0)->uniqueInfo, unique_info_.size());
        // Block bytes 4 onwards give the projector name and byte 37 the keep-alive mode. Setting
        // OVST_CONNECTED then lets the idle step start keep-alives.
        std::memcpy(name_, block.bytes + 4, sizeof(name_));
        keep_alive_mode_ = block.bytes[37];
      }
      SetStatusEx(OVST_CONNECTED, true);
      break;
    case e_cmd_finishrestart:
      SetStatusEx(OVST_RESTART_DONE | OVST_CLOSED, true);
      break;
    case e_cmd_disconclient:
      SetStatusEx(OVST_CLOSED, true);
      if (active) {
        // Block words at offsets 4 and 8 give category and cause. Category 3 is posted as
        // e_disconclientOldVer; a missing block counts as category 0.
        const std::uint32_t category = message->HasBlock() ? BlockU32(block, 4) : 0;
        SessionLog("    category %d cause %d", static_cast<int>(category),
                   static_cast<int>(message->HasBlock() ? BlockU32(block, 8) : 0));
        Post(message->HasBlock() && category == 3 ? e_disconclientOldVer : e_disconclient,
             static_cast<std::intptr_t>(GetPJAddress()));
      }
      break;
    case e_cmd_interrupt:
      SetStatusEx(OVST_CLOSED, true);
      if (active) Post(e_interrupt, static_cast<std::intptr_t>(GetPJAddress()));
      break;
    case e_cmd_keepalive:
      StampLastReceive();
      SessionLog("\tRcv <<KeepAlive>> (TCP)");
      break;
    case e_cmd_clienterror:
      if (!whole) break;
      {
        std::lock_guard lock(lock_);
        std::memcpy(unique_info_.data(), message->GetRecord(0)->uniqueInfo, unique_info_.size());
      }
      SetStatusEx(OVST_CLIENT_ERROR | OVST_CLOSED, true);
      break;
    case e_cmd_resendfullscrid:
      Post(e_resendfullscrid, static_cast<std::intptr_t>(BlockU32(block, 4)));
      break;
    case e_cmd_sendkey: {
      // The projector's remote control steers the PC only while this projector's session is in use.
      bool enabled;
      {
        std::lock_guard lock(lock_);
        enabled = key_enable_;
      }
      if (!enabled || !active || keys_ == nullptr) break;
      const std::uint32_t code = BlockU32(block, 4);
      // Code 280 injects Page Up and 281 Page Down; other codes do nothing.
      if (code == 280) keys_->PressAndRelease(platform::InjectedKey::kPageUp);
      if (code == 281) keys_->PressAndRelease(platform::InjectedKey::kPageDown);
      break;
    }
    case e_cmd_servercontrol:
      if (!active) break;
      // Bit 0 of the word at offset 4 picks stop (set) or play (clear). The event carries the
      // packed unique info instead of an address.
      Post((BlockU32(block, 4) & 1) != 0 ? e_servercontrolstop : e_servercontrolplay, PackUniqueInfo(GetUniqueInfo()));
      break;
    default:
      break;
  }
}

// Sends queued messages in order until the queue is empty, then returns true. A failed message
// goes to the back, so order can change. The fourth failure posts e_networkerr and returns false,
// leaving the messages queued. Between failures the thread sleeps sendRetryWaitMs, so it handles
// nothing else then.
bool COVClientThread::SendQueued() {
  int failures = 0;
  for (;;) {
    std::unique_ptr<COvelCommand> message;
    {
      std::lock_guard lock(lock_);
      if (send_queue_.empty()) {
        SessionLog("ovel send queue is empty.");
        return true;
      }
      message = std::move(send_queue_.front());
      send_queue_.pop_front();
    }
    if (SendOnSocket(*message)) continue;
    ++failures;
    SessionLog("SendOvelTCP Failed. (%d)", failures);
    {
      std::lock_guard lock(lock_);
      send_queue_.push_back(std::move(message));
    }
    if (failures >= 4) {
      SessionLog("## send ovel error. ##");
      Post(e_networkerr, static_cast<std::intptr_t>(GetPJAddress()));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(timings_.sendRetryWaitMs));
  }
}

int COVClientThread::IdleWaitMs() {
  std::uint64_t due = UINT64_MAX;
  {
    std::lock_guard lock(lock_);
    // An unsent restart request makes poll return at once.
    if ((status_ & OVST_RESTART_REQ) != 0 && !restart_sent_) return 0;
    // The idle step sends once more than the interval has passed, so a millisecond after it ends.
    if ((status_ & OVST_CONNECTED) != 0 && (status_ & (OVST_RESTART_REQ | OVST_CLOSED)) == 0) {
      const std::uint32_t interval =
          keep_alive_mode_ != kKeepAliveNone ? keep_alive_interval_ms_ : timings_.noModeKeepAliveIntervalMs;
      // Example: last send at 10000, interval 5000 gives a deadline of 15001; at now 12000 poll
      // waits 3001 ms.
      due = last_sent_ms_ + interval + 1;
    }
    if ((status_ & OVST_KA_WATCH) != 0 && keep_alive_mode_ != kKeepAliveNone)
      due = std::min(due, last_receive_ms_ + timings_.keepAliveTimeoutMs + 1);
  }
  // No keep-alive and no watch gives -1, so poll waits only for the queue or the socket.
  if (due == UINT64_MAX) return -1;
  const std::uint64_t now = Now();
  // Still due after the step ran: its work failed and is tried again after a pause, not at once.
  if (due <= now) return static_cast<int>(timings_.idleRetryMs);
  // Capped so the wait fits poll's int timeout.
  return static_cast<int>(std::min<std::uint64_t>(due - now, INT32_MAX));
}

// Works on a copy of the shared settings taken under lock_, then does three steps in order: the
// one-time restart request, the keep-alive send and the receive-timeout check.
void COVClientThread::OnIdle() {
  std::uint32_t status;
  std::uint8_t mode;
  std::uint32_t interval;
  std::uint64_t last_sent;
  {
    std::lock_guard lock(lock_);
    status = status_;
    mode = keep_alive_mode_;
    interval = mode != kKeepAliveNone ? keep_alive_interval_ms_ : timings_.noModeKeepAliveIntervalMs;
    last_sent = last_sent_ms_;
  }
  if ((status & OVST_RESTART_REQ) != 0 && !restart_sent_) {
    restart_sent_ = true;
    if (!SendHeaderOnly(e_cmd_reqrestart)) NetworkFailure("!! Failed to send e_cmd_reqrestart command.\n");
    // A failed restart request closes the session, so status is read again and no keep-alive
    // follows.
    status = GetStatus();
  }
  const std::uint64_t now = Now();
  if ((status & OVST_CONNECTED) != 0 && (status & (OVST_RESTART_REQ | OVST_CLOSED)) == 0 &&
      now - last_sent > interval) {
    const std::uint32_t pj = GetPJAddress();
    // Uni-directional and no-mode sessions get a TCP header message, and a failed send ends the
    // session. Other modes send over UDP, where a failure is only logged and retried after
    // idleRetryMs because last_sent_ms_ stays old.
    if (mode == kKeepAliveUniDirectional || mode == kKeepAliveNone) {
      SessionLog("#### Send KEEP-ALIVE TCP to %d.%d.%d.%d", IP4(pj));
      if (SendHeaderOnly(e_cmd_keepalive)) {
        std::lock_guard lock(lock_);
        last_sent_ms_ = now;
      } else {
        NetworkFailure("!! Failed to send keepalive command.\n");
      }
    } else {
      SessionLog("#### Send KEEP-ALIVE UDP to %d.%d.%d.%d", IP4(pj));
      // The UDP endpoint is acquired once for port_ and kept for later keep-alives; if acquiring
      // fails, the next due keep-alive tries again.
      if (udp_ == nullptr) udp_ = platform::net::UdpEndpoint::Acquire(port_);
      COvelCommand message(own_ip_, port_);
      message.SetCommandID(e_cmd_keepalive);
      if (udp_ == nullptr) {
        SessionLog("#### Error sock.Create");
      } else if (message.SendTo(udp_.get(), pj) != 1) {
        SessionLog("#### Error ovel.Send");
      } else {
        std::lock_guard lock(lock_);
        last_sent_ms_ = now;
      }
    }
  }
  bool timed_out = false;
  {
    std::lock_guard lock(lock_);
    // An unwatched session keeps its stamp at the clock. The now > last_receive_ms_ test keeps the
    // unsigned subtraction from wrapping when a stamp is newer than now.
    if ((status_ & OVST_KA_WATCH) == 0) {
      last_receive_ms_ = now;
    } else if (keep_alive_mode_ != kKeepAliveNone && now > last_receive_ms_ &&
               now - last_receive_ms_ > timings_.keepAliveTimeoutMs) {
      // Re-stamping on timeout means the next report needs another full keepAliveTimeoutMs of
      // silence. Example: timeout 10000 and last receive at 50000 report at 60001, then not again
      // before 70002.
      last_receive_ms_ = now;
      timed_out = true;
    }
  }
  // A timeout only posts e_networkerr; it does not set OVST_CLOSED.
  if (timed_out) {
    SessionLog("#### KeepAlive Timeout.");
    Post(e_networkerr, static_cast<std::intptr_t>(GetPJAddress()));
  }
}

}  // namespace airhop
