// The hub of the sessions of one local address: creates the to-PJ sessions, takes the from-PJ
// sessions from its listener, chooses which set becomes the active one, fans commands out to the
// active sessions, holds the connect-request template and answers on UDP (the projectors'
// keep-alives, other PCs' searches). Lists, flags and counts are guarded by the hub lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/notify_target.h"
#include "platform/input/key_injector.h"
#include "platform/net/udp_endpoint.h"
#include "session/client/ov_client_thread.h"
#include "session/client/session_defs.h"
#include "session/message/ovel_command.h"

namespace airhop {

class CListenThread;

class COVServer {
 public:
  using Session = std::shared_ptr<COVClientThread>;

  COVServer(const NotifyTarget* window, std::uint32_t ownIp, std::uint16_t port,
            std::shared_ptr<platform::KeyInjector> keys, const SessionTimings& timings = {});
  ~COVServer();
  COVServer(const COVServer&) = delete;
  COVServer& operator=(const COVServer&) = delete;

  // 1 when the listener was started; 0 when one exists or it could not start. The caller polls
  // IsListening.
  int CreateListenerThread();
  bool IsListening() const;
  // Projector-initiated sessions waiting to be handed to the hub.
  int GetListenerClientCount() const;

  // 0 on success; -1 without a window, -2 when the session could not start, -3 when the list
  // could not grow.
  int AddToPJThread(std::uint32_t pjIp);
  void AddTargetCount();
  void AddConnTarget(std::uint32_t ip);
  bool IsConnTarget(std::uint32_t ip) const;

  // 1 once a full set of sessions is up and registered as the active list, else 0.
  int CheckTCPSessions();
  int GetThreadCount() const;
  Session GetThread(int index) const;
  void SetStatusAll(std::uint32_t bits, bool set);
  // Sends the queued connect request of every active to-PJ session, on the caller's thread, so that
  // a request that cannot go out is known at once: 0 when all went out, -1 when one did not (after
  // the session's retries; the rest are still sent).
  int SendReqConnect();
  int StockReqConnect(std::uint32_t pjIp);
  int ProcRcvOvelAll();
  void ConnectRetryCheck();
  // 0 when every active session finished its restart in time, -9 otherwise.
  int RestartClients();
  void SetKeyEnable(bool enable);
  void ClearThreadList();

  // The template the connect sequence fills and StockReqConnect copies. Only the connect
  // sequence's thread touches it.
  COvelCommand& ReqConnectTemplate() { return template_; }
  void SetAnswerSearch(bool answer) { answer_search_ = answer; }
  int SetBreakIntoInfo(int count, const std::uint32_t* addresses);

  // The UDP side: keep-alives and other PCs' searches. 1 when it runs, 0 when its socket could not
  // be opened (reported at once, not after a wait).
  int StartServerThread();
  void StopReceiveUDP();
  bool IsServerRunning() const;
  int SendUDP(COvelCommand& message, std::uint32_t ip);

  // A projector-initiated session whose thread has started.
  void OnAcceptClient(Session session);

  // For the listener: what new sessions get.
  const NotifyTarget* window() const { return &window_; }
  std::uint32_t ownIp() const { return own_ip_; }
  std::uint16_t port() const { return port_; }
  std::shared_ptr<platform::KeyInjector> keys() const { return keys_; }
  const SessionTimings& timings() const { return timings_; }
  std::size_t FromPJCount() const;
  std::size_t ToPJCount() const;
  Session FromPJAt(std::size_t index) const;

 private:
  void OnReceiveUDP(const std::uint8_t* data, std::size_t size, std::uint32_t srcIp);

  const NotifyTarget window_;
  const std::uint32_t own_ip_;
  const std::uint16_t port_;
  const std::shared_ptr<platform::KeyInjector> keys_;
  const SessionTimings timings_;

  mutable std::mutex lock_;
  std::vector<Session> to_pj_;
  std::vector<Session> from_pj_;
  std::vector<Session> active_;
  std::vector<std::uint32_t> conn_targets_;
  std::uint32_t break_into_[8] = {};
  int break_into_count_ = 0;
  int target_count_ = 0;
  bool registered_ = false;
  std::atomic<bool> answer_search_{false};

  COvelCommand template_;
  std::unique_ptr<CListenThread> listener_;

  mutable std::mutex udp_lock_;
  std::shared_ptr<platform::net::UdpEndpoint> endpoint_;
  std::unique_ptr<platform::net::UdpEndpoint::Subscription> subscription_;
};

}  // namespace airhop
