// The search for projectors on the network the PC has just joined: UDP broadcast and unicast, TCP
// per addressed projector, and a list of what each projector answered (client information and
// capability body), keyed by its unique info, that the projector manager polls and copies out. It
// also learns from other PCs which projectors they are showing on. Lists and flags are guarded by
// one lock; readers get copies.
//
// Any host on the network can send answers, so what they can make the search hold is bounded: the
// entry list and the break-into list have a size limit in all and per sending address (the first
// ones are kept), both are indexed so that an answer costs the same however long they are, and
// notices to the window come at most once per interval of each kind. One search connection thread
// runs per projector address (a new search of the address ends the older one), and threads that were
// told to end are joined at the next search, at DeleteSearchTCPThread and at destruction.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/core/event.h"
#include "platform/core/notify_target.h"
#include "platform/net/udp_endpoint.h"
#include "session/message/ovel_command.h"
#include "session/search/ov_client_info.h"
#include "session/search/ov_search_tcp_thread.h"
#include "session/search/search_timings.h"

namespace airhop {

// Reads one datagram of the search's port into `message`: false when it is shorter than a header
// or its header is not one of this protocol's.
bool ReadSearchDatagram(const std::uint8_t* data, std::size_t size, COvelCommand* message);

// Notices posted to the search's window (WM_OV_SOCKET_MESSAGE, wParam 0, lParam below).
enum : std::intptr_t { kSearchNoticeReceiveError = 1, kSearchNoticeNoMemory = 2, kSearchNoticeBadAnswer = 3 };

class COVSearchClient {
 public:
  static constexpr std::size_t kMaxKeyword = 32;
  // Bounds of the lists that any sender on the network can fill: entries in all and per answering
  // address, break-into addresses in all and per announcing address.
  static constexpr std::size_t kMaxEntries = 1024;
  static constexpr std::size_t kMaxEntriesPerSource = 16;
  static constexpr std::size_t kMaxBreakInto = 1024;
  static constexpr std::size_t kMaxBreakIntoPerSource = 64;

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
  void OnCapability(const COvelCommand& message, std::uint32_t srcIp);
  void OnBreakIntoInfo(const COvelCommand& message, std::uint32_t srcIp);
  // The entry of a unique info, or null.
  OVCLIENTINFO* FindLocked(const std::uint8_t* uniqueInfo);
  const OVCLIENTINFO* FindLocked(const std::uint8_t* uniqueInfo) const;
  // Appends an entry made from an answer of `srcIp`; false when the list or that sender's share of
  // it is full.
  bool AppendLocked(const OVCLIENTINFO& entry, std::uint32_t srcIp);
  void MarkBreakIntoLocked(OVCLIENTINFO& entry) const;
  // Ends the threads of one address (every thread when all), keeping them for a later join.
  void RetireTcpThreadsLocked(std::uint32_t address, bool all = false);
  // Joins the threads that were told to end. Never called with the lock held nor from one of them.
  void JoinRetired();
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
  std::unordered_map<std::uint64_t, std::size_t> entry_index_;  // unique info -> position
  std::unordered_map<std::uint32_t, std::size_t> entries_by_source_;
  std::unordered_set<std::uint32_t> break_into_;
  std::unordered_map<std::uint32_t, std::size_t> break_into_by_source_;
  std::vector<std::unique_ptr<COVSearchTcpThread>> tcp_threads_;
  // Threads told to end; joined later, never from their own thread.
  std::vector<std::unique_ptr<COVSearchTcpThread>> retired_;

  // When each kind of notice was last posted (under notice_lock_).
  std::mutex notice_lock_;
  std::uint64_t notice_ms_[3] = {};
  bool noticed_[3] = {};

  std::atomic<bool> receive_ready_{false};
  std::atomic<bool> running_{false};
  platform::Event stop_{platform::Event::Reset::kManual};
  std::thread receive_thread_;
  std::mutex receive_lock_;
};

}  // namespace airhop
