/*
 * Runs the projector search. SendSearchCommand sends an easy or IP search over UDP, while a
 * receive thread holds a subscription on the shared UDP endpoint and passes each datagram through
 * ReadSearchDatagram to OnReceive. SendTCP instead hands a search message to a COVSearchTcpThread
 * kept in tcp_threads_, one per projector address. Threads that are replaced or deleted move to
 * retired_ under lock_ and are joined outside it by JoinRetired. lock_ also guards the keyword,
 * addresses, RSSI and the found-projector list the getters copy from, and Notice posts codes to
 * the window, throttling codes 1 to 3.
 */
#include "session/search/ov_search_client.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "common/log/text_log.h"
#include "platform/net/ipv4.h"
#include "session/client/session_defs.h"

namespace airhop {

using platform::net::Octet;
// Expands to four arguments, one per octet, for a %d.%d.%d.%d format.
#define IP4(ip) Octet(ip, 0), Octet(ip, 1), Octet(ip, 2), Octet(ip, 3)

namespace {
CTextLog& Log() { return textlogs::Search(); }
// Counts receive threads over the life of the process, only to number their log lines.
std::atomic<int> g_receive_threads{0};
}  // namespace

COVSearchClient::COVSearchClient(const NotifyTarget* window, std::uint32_t ownIp, std::uint16_t port,
                                 const SearchTimings& timings)
    : window_(window != nullptr ? *window : NotifyTarget{nullptr, nullptr}),
      port_(port),
      timings_(timings),
      own_ip_(ownIp) {}

// UDP is stopped first; every TCP thread, listed or retired, is told to end before any is joined,
// and the joins run with lock_ released.
COVSearchClient::~COVSearchClient() {
  ClearClientList();
  StopReceiveUDP();
  std::vector<std::unique_ptr<COVSearchTcpThread>> threads;
  {
    std::lock_guard lock(lock_);
    for (auto& t : tcp_threads_) threads.push_back(std::move(t));
    for (auto& t : retired_) threads.push_back(std::move(t));
    tcp_threads_.clear();
    retired_.clear();
  }
  for (auto& t : threads) t->PostTerm();
  threads.clear();  // joins each
}

int COVSearchClient::SetKeyword(const char* keyword, std::uint32_t value1, std::uint32_t value2, std::uint32_t tag) {
  // Reads at most kMaxKeyword + 1 bytes, enough to tell a keyword that is too long; it is refused
  // with 0 and the old one stays. A null keyword clears it.
  const std::size_t length = keyword != nullptr ? strnlen(keyword, kMaxKeyword + 1) : 0;
  if (length > kMaxKeyword) return 0;
  std::lock_guard lock(lock_);
  std::memset(keyword_, 0, sizeof(keyword_));
  if (keyword != nullptr) std::memcpy(keyword_, keyword, length);
  value1_ = value1;
  value2_ = value2;
  tag_ = tag;
  return 1;
}

void COVSearchClient::SetSrvAddr(std::uint32_t ownIp, std::uint32_t mask, std::uint32_t gateway) {
  std::lock_guard lock(lock_);
  own_ip_ = ownIp;
  mask_ = mask;
  gateway_ = gateway;
}

void COVSearchClient::SetRSSI(std::int32_t level) {
  std::lock_guard lock(lock_);
  rssi_ = level;
}

void COVSearchClient::Notice(std::intptr_t code) {
  // Codes 1 to 3 are throttled per kind; other codes are always posted. With a 1000 ms interval, a
  // kind posted at 5000 is dropped at 5600 and posted again at 6000.
  if (code >= 1 && code <= 3) {
    // Any host can send unusable answers as fast as it likes; the window hears of each kind at most
    // once per interval.
    const std::size_t kind = static_cast<std::size_t>(code - 1);
    const std::uint64_t now = platform::Clock::System().NowMs();
    std::lock_guard lock(notice_lock_);
    if (noticed_[kind] && now - notice_ms_[kind] < timings_.noticeIntervalMs) return;
    noticed_[kind] = true;
    notice_ms_[kind] = now;
  }
  platform::PostTo(&window_, WM_OV_SOCKET_MESSAGE, 0, code);
}

// ---- UDP ----

void COVSearchClient::StartReceiveUDP() {
  std::lock_guard guard(receive_lock_);
  if (running_) return;
  if (receive_thread_.joinable()) receive_thread_.join();  // a thread that ended on its own
  // Cleared before the thread starts, or a stop left over from the last run would end the new
  // thread at once.
  stop_.ResetEvent();
  running_ = true;
  try {
    receive_thread_ = std::thread([this] { SearchReceiveProc(); });
  } catch (const std::system_error&) {
    Log().Print(1, "## udp rcv thread could not start [%d]. ##", errno);
    running_ = false;
  }
}

void COVSearchClient::StopReceiveUDP() {
  std::lock_guard guard(receive_lock_);
  stop_.Set();
  // The thread only waits on the stop event (and on the endpoint's handler, which is short).
  if (receive_thread_.joinable()) receive_thread_.join();
}

void COVSearchClient::SearchReceiveProc() {
  const int number = ++g_receive_threads;
  Log().Print(1, "+ Enter SearchReceiveProc (%d) +", number);
  std::shared_ptr<platform::net::UdpEndpoint> endpoint;
  for (std::uint32_t attempt = 0;; ++attempt) {
    endpoint = platform::net::UdpEndpoint::Acquire(port_);
    if (endpoint != nullptr) break;
    const bool stopped = stop_.IsSet();
    // Attempts run from 0 to udpOpenRetries, udpOpenRetryMs apart; a stop ends the retries at the
    // next failure.
    if (attempt >= timings_.udpOpenRetries || stopped) {
      Log().Print(1, "## udp rcv sock->Create failed [%d]. %s.[%d] ##", errno, stopped ? "Delete thread" : "TIMEOUT",
                  static_cast<int>(attempt));
      running_ = false;
      return;
    }
    Log().Print(1, "udp rcv sock->Create failed [%d]. Retry to create.[%d]", errno, static_cast<int>(attempt));
    // Either result continues the loop; a stop set during the wait is seen by the check above
    // after the next failed Acquire.
    if (stop_.Wait(timings_.udpOpenRetryMs)) continue;
  }
  std::uint32_t own;
  {
    std::lock_guard lock(lock_);
    own = own_ip_;
  }
  {
    // The subscription lasts only for this block: datagrams reach OnDatagram from the moment it
    // exists until it is destroyed, after stop_ is set.
    auto subscription = endpoint->Subscribe(
        own, [this](const std::uint8_t* data, std::size_t size, std::uint32_t src, std::uint16_t, std::uint32_t) {
          OnDatagram(data, size, src);
        });
    receive_ready_ = true;
    stop_.Wait();
    receive_ready_ = false;
  }
  Log().Print(1, "- Leave SearchReceiveProc (%d) -", number);
  running_ = false;
}

void COVSearchClient::OnDatagram(const std::uint8_t* data, std::size_t size, std::uint32_t srcIp) {
  Log().Print(1, "\t[RcvUDP] [%d]bytes pj_ip[%d.%d.%d.%d]", static_cast<int>(size), IP4(srcIp));
  COvelCommand message;
  if (!ReadSearchDatagram(data, size, &message)) {
    Notice(kSearchNoticeBadAnswer);
    return;
  }
  OnReceive(&message, srcIp, 0);
}

// The body is everything after the header, whatever dataSize says, and Recv gets its real length.
bool ReadSearchDatagram(const std::uint8_t* data, std::size_t size, COvelCommand* message) {
  if (size < kOvelHeaderSize) return false;
  OVELHEADER header;
  std::memcpy(&header, data, sizeof(header));
  if (COvelCommand::CheckHeader(header) < 0) return false;
  message->Recv(header, data + kOvelHeaderSize, size - kOvelHeaderSize);
  return true;
}

int COVSearchClient::SendSearchCommand(std::uint32_t address) {
  std::uint32_t own;
  {
    std::lock_guard lock(lock_);
    own = own_ip_;
  }
  COvelCommand message(own, port_);
  // Address 0 sends an easy search; any other address gets an IP search.
  message.SetCommandID(address == 0 ? e_cmd_easysearch : e_cmd_ipsearch);
  return SendUDP(message, address, 0);
}

int COVSearchClient::SendUDP(COvelCommand& message, std::uint32_t address, std::size_t minLength) {
  auto endpoint = platform::net::UdpEndpoint::Acquire(port_);
  if (endpoint == nullptr) {
    Log().Print(1, "COVSearchClient::SendUDP sock.Create error GetLastError[%d].\n", errno);
    return 0;
  }
  if (message.SendTo(endpoint.get(), address, minLength) != 1) {
    Log().Print(1, "COVSearchClient::SendUDP ovel->send error GetLastError[%d].\n", errno);
    return 0;
  }
  return 1;
}

// ---- TCP ----

int COVSearchClient::SendTCP(std::uint32_t address) {
  JoinRetired();
  std::uint32_t own;
  {
    std::lock_guard lock(lock_);
    own = own_ip_;
  }
  Log().Print(1, "[SendTCP] my_ip[%d.%d.%d.%d] pj_ip[%d.%d.%d.%d] cmd[%s]", IP4(own), IP4(address),
              address != 0 ? "ip search" : "easy search");
  std::unique_ptr<COVSearchTcpThread> thread;
  try {
    // Building the thread and its message may throw; the catch turns that into 0 with nothing
    // listed.
    thread = std::make_unique<COVSearchTcpThread>(this, own, address, port_, timings_);
    auto message = std::make_unique<COvelCommand>(own, port_);
    message->SetCommandID(address != 0 ? e_cmd_ipsearch : e_cmd_easysearch);
    thread->Queue(std::move(message));
  } catch (const std::exception&) {
    // Out of files or memory: this search cannot be made now.
    Log().Print(1, "[SendTCP] no resources for a search connection [%d].", errno);
    return 0;
  }
  // On failure the thread object is destroyed on return.
  if (!thread->Start()) {
    Log().Print(1, "[SendTCP] search thread could not start [%d].", errno);
    return 0;
  }
  // The connect request is posted before the thread is listed, so every listed thread is one that
  // started.
  thread->PostThreadMessage(SMES_ID_CONNECT);
  try {
    std::lock_guard lock(lock_);
    // One search connection per projector: the newer search takes the place of the older one.
    RetireTcpThreadsLocked(address);
    tcp_threads_.push_back(std::move(thread));
  } catch (const std::bad_alloc&) {
    return 0;  // the thread, not listed, is ended and joined here
  }
  JoinRetired();
  return 1;
}

int COVSearchClient::GetWaitingTcpThreadCount() const {
  std::lock_guard lock(lock_);
  return static_cast<int>(std::count_if(tcp_threads_.begin(), tcp_threads_.end(),
                                        [](const auto& t) { return !t->IsConnected(); }));
}

// The caller holds lock_. Matching threads are told to end at once but are only moved to retired_;
// JoinRetired joins them later, outside the lock. With all set, every thread is retired whatever
// its address.
void COVSearchClient::RetireTcpThreadsLocked(std::uint32_t address, bool all) {
  for (auto it = tcp_threads_.begin(); it != tcp_threads_.end();) {
    if (all || (*it)->GetPJAddress() == address) {
      (*it)->PostTerm();
      retired_.push_back(std::move(*it));
      it = tcp_threads_.erase(it);
    } else {
      ++it;
    }
  }
}

void COVSearchClient::JoinRetired() {
  std::vector<std::unique_ptr<COVSearchTcpThread>> ended;
  {
    std::lock_guard lock(lock_);
    // Swapping the list out lets the joins run without lock_.
    ended.swap(retired_);
  }
  // Each was told to end and every step of its thread is bounded; the join waits at most for one.
  ended.clear();
}

void COVSearchClient::DeleteSearchTCPThread() {
  {
    std::lock_guard lock(lock_);
    RetireTcpThreadsLocked(0, true);
  }
  JoinRetired();
}

void COVSearchClient::DeleteSearchTCPThreadOf(std::uint32_t address) {
  // Easy searches are listed under address 0, so they are not removed here; only
  // DeleteSearchTCPThread ends them.
  if (address == 0) return;
  {
    std::lock_guard lock(lock_);
    RetireTcpThreadsLocked(address);
  }
  JoinRetired();
}

// ---- the list ----

int COVSearchClient::GetClientCount() const {
  std::lock_guard lock(lock_);
  return static_cast<int>(entries_.size());
}

int COVSearchClient::GetClientInfo(int index, OVCLIENTINFO* out) const {
  std::lock_guard lock(lock_);
  if (out == nullptr || index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return 0;
  *out = entries_[static_cast<std::size_t>(index)];
  return 1;
}

int COVSearchClient::GetClientInfoByUniqueInfo(const std::uint8_t* uniqueInfo, OVCLIENTINFO* out) const {
  std::lock_guard lock(lock_);
  if (out == nullptr || uniqueInfo == nullptr) return 0;
  const OVCLIENTINFO* e = FindLocked(uniqueInfo);
  if (e == nullptr) return 0;
  *out = *e;
  return 1;
}

// Each entry falls into the first kind that matches: client information with display type up to 4
// goes to kind1 even when a capability also came, so only an entry with both sources and a type
// such as 8 counts as kind8. Bit i of mask adds counts[i] to the result, so 0x5 sums kind1 and
// kind4.
int COVSearchClient::GetClientCountEX(std::uint32_t mask, int* kind1, int* kind2, int* kind4, int* kind8) const {
  int counts[4] = {};
  {
    std::lock_guard lock(lock_);
    for (const OVCLIENTINFO& e : entries_) {
      const bool info = (e.source & kSourceClientInfo) != 0;
      const bool cap = (e.source & kSourceCapability) != 0;
      if (info && e.displayType <= 4) {
        ++counts[0];
      } else if (info && !cap) {
        ++counts[1];
      } else if (!info && cap) {
        ++counts[2];
      } else if (info && cap) {
        ++counts[3];
      } else {
        // An entry with neither source bit is logged and not counted.
        Log().Print(1, "[GetClientCountEX] unknown error.");
      }
    }
  }
  int* outs[4] = {kind1, kind2, kind4, kind8};
  int sum = 0;
  for (int i = 0; i < 4; ++i) {
    if (outs[i] != nullptr) *outs[i] = counts[i];
    if ((mask & (1u << i)) != 0) sum += counts[i];
  }
  return sum;
}

// The list and the two containers kept beside it are cleared together under one lock.
void COVSearchClient::ClearClientList() {
  std::lock_guard lock(lock_);
  entries_.clear();
  entry_index_.clear();
  entries_by_source_.clear();
}

int COVSearchClient::IsBreakIntoIP(std::uint32_t address) const {
  std::lock_guard lock(lock_);
  return break_into_.count(address) != 0 ? 1 : 0;
}

}  // namespace airhop
