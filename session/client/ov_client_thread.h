// One TCP session with one projector on port 3620, run by a thread of its own.
//
// A session is "to PJ" (it connects to the projector) or "from PJ" (it adopts a connection the
// projector made to the hub's listener). The thread owns the socket: it receives and handles the
// projector's messages, sends queued messages, sends keep-alives at the agreed interval and watches
// that the projector's keep-alives keep coming. It reports to its window with posted WM_OV_NOTIFY
// messages whose payloads are values. Status bits, the keep-alive interval, the key-press flag and
// the send queue may be used from any thread; all go through the session lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/event.h"
#include "platform/core/notify_target.h"
#include "platform/input/key_injector.h"
#include "platform/net/message_queue.h"
#include "platform/net/tcp_socket.h"
#include "platform/net/udp_endpoint.h"
#include "session/client/session_defs.h"
#include "session/message/ovel_command.h"
#include "session/message/ovel_stream_reader.h"

namespace airhop {

class COVClientThread {
 public:
  // A projector address of 0 makes a from-PJ session. `keys` presses the projector's Page Up and
  // Page Down (may be null: nothing is pressed).
  COVClientThread(const NotifyTarget* window, std::uint32_t ownIp, std::uint16_t port, std::uint32_t pjIp,
                  std::shared_ptr<platform::KeyInjector> keys, const SessionTimings& timings = {});
  ~COVClientThread();
  COVClientThread(const COVClientThread&) = delete;
  COVClientThread& operator=(const COVClientThread&) = delete;

  // Starts the thread (the object is built "suspended"). False when it could not start.
  bool Start();
  // Ends the thread and waits for it. Every step of the thread is bounded (sends time out), so the
  // wait is too.
  void KillThread();
  bool IsRunning() const { return thread_.joinable() && !dead_.IsSet(); }

  std::uint32_t GetStatus() const;
  void SetStatusEx(std::uint32_t bits, bool set);
  bool IsTcpUp() const { return (GetStatus() & OVST_TCP_UP) != 0; }
  std::uint32_t GetPJAddress() const;
  UniqueInfo GetUniqueInfo() const;
  std::string GetName() const;
  std::uint8_t GetKeepAliveMode() const;
  bool IsToPJ() const { return toPJ_; }
  void SetKeyEnable(bool enable);
  void SetKeepAliveInterval(std::uint32_t ms);
  // The listener hands over the accepted connection, and the peer's address that the accept gave,
  // before Start. Without an address the session learns it from the connection when it attaches.
  void SetAcceptedSocket(int fd, std::uint32_t peerIp = 0);
  // Marks a message as just received (a keep-alive that reached the hub by datagram).
  void StampLastReceive();
  // When the last keep-alive or message counted as received (the system clock's milliseconds).
  std::uint64_t GetLastReceiveMs() const;
  // How often the thread's wait ended (a message, the socket, a deadline): what a still session
  // costs the machine.
  std::uint64_t GetWakeUps() const { return wake_ups_.load(std::memory_order_relaxed); }

  // Queues a message to be sent at the next OVM_SOCK_MES_ID_PROC_SND_OVEL. 1, or 0 without one.
  int AddSndOvelCmd(std::unique_ptr<COvelCommand> message);
  // Sends the queued messages in order, on the caller's thread (OVM_SOCK_MES_ID_PROC_SND_OVEL does
  // the same on the session's): a message that fails goes back to the end of the queue and is tried
  // again after a pause; at the fourth failure the session reports e_networkerr and stops. True when
  // the queue went out, false after that fourth failure.
  bool SendQueued();
  // Sends at once on the session socket when the TCP session is up. 1 or 0.
  int SendOvelTCP(COvelCommand& message);
  int SendClientControl(std::uint32_t controlType, const std::uint8_t parameter[40]);
  int SendAudioControl(bool on);

  void PostThreadMessage(std::uint32_t message, std::uintptr_t wparam = 0, std::intptr_t lparam = 0) {
    queue_.Post(message, wparam, lparam);
  }

  // Handles one received message, or with none the oldest held-back message.
  void ProcRcvOvelCommand(std::unique_ptr<COvelCommand> message = nullptr);

 private:
  void Run();
  void InitInstance();
  void CreateSocketPCtoPJ();
  void AttachFromPJ();
  void OnSocketMessage(std::uintptr_t id, std::intptr_t error);
  void OnConnect(std::intptr_t error);
  void OnReadable();
  void HandleReceived(const OVELHEADER& header, const std::vector<std::uint8_t>& body);
  void ProcHeldBack();
  void OnIdle();
  // How long the thread may wait before the idle step's next work is due (-1: until woken).
  int IdleWaitMs();
  void NetworkFailure(const char* why);
  void Post(std::uint32_t event, std::intptr_t lparam);
  bool SendOnSocket(COvelCommand& message);
  bool SendHeaderOnly(std::uint32_t command);
  std::uint64_t Now() const;

  const NotifyTarget window_;
  const std::uint32_t own_ip_;
  const std::uint16_t port_;
  const bool toPJ_;
  const SessionTimings timings_;
  std::shared_ptr<platform::KeyInjector> keys_;

  // Session lock: status, identity, interval, key flag, times and both queues.
  mutable std::mutex lock_;
  std::uint32_t status_ = 0;
  std::uint32_t pj_ip_;
  UniqueInfo unique_info_{};
  char name_[32] = {};
  std::uint8_t keep_alive_mode_ = kKeepAliveNone;
  std::uint32_t keep_alive_interval_ms_;
  std::uint64_t last_sent_ms_ = 0;
  std::uint64_t last_receive_ms_;
  bool key_enable_ = true;
  // Held-back e_cmd_connected: at most the latest whole one.
  std::deque<std::unique_ptr<COvelCommand>> held_back_;
  std::deque<std::unique_ptr<COvelCommand>> send_queue_;

  // Owned by the thread; replaced only under send_lock_, which also keeps messages from other
  // threads from interleaving on the stream.
  std::mutex send_lock_;
  platform::net::TcpSocket socket_;
  bool connecting_ = false;
  OvelStreamReader reader_;
  int accepted_fd_ = -1;
  bool restart_sent_ = false;
  std::shared_ptr<platform::net::UdpEndpoint> udp_;

  platform::net::MessageQueue queue_;
  std::atomic<std::uint64_t> wake_ups_{0};
  platform::Event dead_{platform::Event::Reset::kManual};
  std::thread thread_;
  std::mutex kill_lock_;
};

}  // namespace airhop
