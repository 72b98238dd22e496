// The listener of a hub: accepts the connections that projectors open to the PC, starts a from-PJ
// session on each and hands it to the hub on its own thread.
//
// Any host can connect, so each connection costs the listener as little as it can: a connection from
// an address that is not one of the hub's connection targets is closed at once, without a session;
// the peer's address comes from the accept, so the hand-over never waits for it; and the hub takes
// the sessions outside the listener's lock, so GetClientCount answers at once. When the process is
// out of files (or memory) the listener stops watching its socket for a short pause instead of
// spinning on a connection it cannot take, and reports accept failures at most once per pause.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/event.h"
#include "platform/net/message_queue.h"
#include "platform/net/tcp_socket.h"
#include "session/client/ov_client_thread.h"

namespace airhop {

class COVServer;

constexpr std::uint32_t WM_TERM_THREAD = 0xBE8;
constexpr std::uint32_t TM_LT_SOCKET_MESSAGE = 0xBE9;
constexpr std::uint32_t SM_ID_ON_ACCEPT = 10;

class CListenThread {
 public:
  CListenThread(const NotifyTarget* window, COVServer* hub);
  ~CListenThread();
  CListenThread(const CListenThread&) = delete;
  CListenThread& operator=(const CListenThread&) = delete;

  bool Start();
  // Ends the thread: waits a bounded time for it to finish, then for the thread itself.
  void KillThread();
  void AddClient(std::shared_ptr<COVClientThread> session, int error);
  int GetClientCount() const;
  bool IsListening() const { return listening_; }

 private:
  void Run();
  void OnAccept();
  // False when nothing more can be accepted now.
  bool AcceptOne();
  void Pause();
  void HandOver();

  const NotifyTarget window_;
  COVServer* const hub_;
  platform::net::TcpListener socket_;
  platform::net::MessageQueue queue_;
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<COVClientThread>> waiting_;
  std::atomic<bool> listening_{false};
  std::uint64_t last_error_post_ms_ = 0;  // under lock_
  bool error_posted_ = false;             // under lock_
  std::uint64_t paused_until_ms_ = 0;     // the thread's own
  platform::Event dead_{platform::Event::Reset::kManual};  // "SEVENT_LISDEAD"
  std::thread thread_;
};

}  // namespace airhop
