// The listener of a hub: accepts the connections that projectors open to the PC, starts a from-PJ
// session on each and hands it to the hub on its own thread.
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
  void HandOver();

  const NotifyTarget window_;
  COVServer* const hub_;
  platform::net::TcpListener socket_;
  platform::net::MessageQueue queue_;
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<COVClientThread>> waiting_;
  std::atomic<bool> listening_{false};
  platform::Event dead_{platform::Event::Reset::kManual};  // "SEVENT_LISDEAD"
  std::thread thread_;
};

}  // namespace airhop
