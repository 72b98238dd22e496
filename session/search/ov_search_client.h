// The search for projectors on the network the PC has just joined: UDP broadcast and unicast, TCP
// per addressed projector, and a list of what each projector answered (client information and
// capability body), keyed by its unique info, that the projector manager polls and copies out. It
// also learns from other PCs which projectors they are showing on. Lists and flags are guarded by
// one lock; readers get copies.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/event.h"
#include "platform/core/notify_target.h"
#include "platform/net/udp_endpoint.h"
#include "session/message/ovel_command.h"
#include "session/search/ov_client_info.h"
#include "session/search/ov_search_tcp_thread.h"
#include "session/search/search_timings.h"

namespace airhop {

// Notices posted to the search's window (WM_OV_SOCKET_MESSAGE, wParam 0, lParam below).
enum : std::intptr_t { kSearchNoticeReceiveError = 1, kSearchNoticeNoMemory = 2, kSearchNoticeBadAnswer = 3 };

class COVSearchClient {
 public:
  static constexpr std::size_t kMaxKeyword = 32;

  COVSearchClient(const NotifyTarget* window, std::uint32_t ownIp, std::uint16_t port,
                  const SearchTimings& timings = {});
  ~COVSearchClient();
  COVSearchClient(const COVSearchClient&) = delete;
  COVSearchClient& operator=(const COVSearchClient&) = delete;

  int SetKeyword(const char* keyword, std::uint32_t value1, std::uint32_t value2, std::uint32_t tag);
  void SetSrvAddr(std::uint32_t ownIp, std::uint32_t mask, std::uint32_t gateway);
  void SetRSSI(std::int32_t level);

  void StartReceiveUDP();
  void StopReceiveUDP();
  int IsReceiveReady() const { return receive_ready_ ? 1 : 0; }

  int SendSearchCommand(std::uint32_t address);
  int SendUDP(COvelCommand& message, std::uint32_t address, std::size_t minLength);
  int SendTCP(std::uint32_t address);
  int GetWaitingTcpThreadCount() const;
  void DeleteSearchTCPThread();
  void DeleteSearchTCPThreadOf(std::uint32_t address);

  int GetClientCount() const;
  int GetClientInfo(int index, OVCLIENTINFO* out) const;
  int GetClientInfoByUniqueInfo(const std::uint8_t* uniqueInfo, OVCLIENTINFO* out) const;
  int GetClientCountEX(std::uint32_t mask, int* kind1, int* kind2, int* kind4, int* kind8) const;
  void ClearClientList();
  int IsBreakIntoIP(std::uint32_t address) const;

  // The answer handler: a message from `srcIp`; `pcIp` is the local address of the search
  // connection it came over, 0 for a datagram.
  void OnReceive(const COvelCommand* message, std::uint32_t srcIp, std::uint32_t pcIp);

 private:
  void SearchReceiveProc();
  void Notice(std::intptr_t code);
  void OnClientInfo(const COvelCommand& message, std::uint32_t srcIp, std::uint32_t pcIp);
  void OnCapability(const COvelCommand& message);
  void OnBreakIntoInfo(const COvelCommand& message);
  void MarkBreakIntoLocked();
  void RetireTcpThreadsLocked(std::uint32_t address);
  void OnDatagram(const std::uint8_t* data, std::size_t size, std::uint32_t srcIp);

  const NotifyTarget window_;
  const std::uint16_t port_;
  const SearchTimings timings_;

  mutable std::mutex lock_;
  std::uint32_t own_ip_;
  std::uint32_t mask_ = 0;
  std::uint32_t gateway_ = 0;
  std::int32_t rssi_ = -50;
  char keyword_[kMaxKeyword + 1] = {};
  std::uint32_t value1_ = 0, value2_ = 0, tag_ = 0;
  std::vector<OVCLIENTINFO> entries_;
  std::vector<std::uint32_t> break_into_;
  std::vector<std::unique_ptr<COVSearchTcpThread>> tcp_threads_;
  // Threads told to end; joined later, never from their own thread.
  std::vector<std::unique_ptr<COVSearchTcpThread>> retired_;

  std::atomic<bool> receive_ready_{false};
  std::atomic<bool> running_{false};
  platform::Event stop_{platform::Event::Reset::kManual};
  std::thread receive_thread_;
  std::mutex receive_lock_;
};

}  // namespace airhop
