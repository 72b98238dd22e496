/*
 * Sweeps the subnet for addresses whose echo times out. Init stores the addresses in host order
 * and starts a thread running OVPingProc, which calls SearchIPAddr once per pause, at most
 * maxProbes times. Each call tries the next host number and records a time-out in found_ under
 * lock_, which GetIPAddress reads from other threads. Echoes go through IcmpEcho when the default
 * constructor made one, otherwise through the injected Pinger.
 */
#include "session/ping/ov_ping.h"

#include <arpa/inet.h>

#include <chrono>

#include "common/log/text_log.h"
#include "platform/net/icmp_echo.h"

namespace airhop {

namespace {
CTextLog& Log() { return textlogs::Ping(); }
}  // namespace

COVPing::COVPing() : COVPing(nullptr, Timings{}) {
  echo_ = std::make_unique<platform::net::IcmpEcho>();
}

COVPing::COVPing(Pinger pinger, const Timings& timings) : pinger_(std::move(pinger)), timings_(timings) {
  Log().Print(1, "Enter constructor of COVPing class.\n");
}

COVPing::~COVPing() {
  stop_ = true;
  // The sweep notices the flag between probes; a probe is bounded by its time-out.
  if (thread_.joinable()) thread_.join();
  Log().Print(1, "Exit destructor of COVPing class.\n");
}

int COVPing::Init(std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway) {
  // thread_ stays joinable after the sweep ends, until the destructor joins it, so any second Init
  // returns 0 without probing.
  if (thread_.joinable()) return 0;
  ip_ = ntohl(ip);
  mask_ = ntohl(mask);
  gateway_ = ntohl(gateway);
  {
    std::lock_guard lock(lock_);
    found_.clear();
  }
  if (echo_ != nullptr) {
    if (!echo_->Open()) {
      Log().Print(1, "!!! Failed to load DLL.\n");
      return 0;
    }
  } else if (!pinger_) {
    Log().Print(1, "!!! Failed to get function pointer of DLL.\n");
    return 0;
  }
  running_ = true;
  try {
    thread_ = std::thread([this] { OVPingProc(); });
  } catch (const std::system_error&) {
    running_ = false;
    return 0;
  }
  return 1;
}

std::uint32_t COVPing::GetIPAddress(int index) const {
  std::lock_guard lock(lock_);
  if (index < 0 || static_cast<std::size_t>(index) >= found_.size()) return 0;
  return htonl(found_[static_cast<std::size_t>(index)]);
}

int COVPing::Ping(std::uint32_t ip, int timeoutMs) {
  if (echo_ != nullptr) {
    switch (echo_->Ping(ip, timeoutMs, 255, 32)) {
      case platform::net::IcmpEcho::Result::kReply: return 1;
      case platform::net::IcmpEcho::Result::kTimedOut: return 0;
      default: return -1;
    }
  }
  return pinger_ ? pinger_(ip, timeoutMs) : -1;
}

int COVPing::SearchIPAddr() {
  const std::uint32_t host_mask = ~mask_;
  // host_mask is the number of host numbers less one, so the broadcast number is never reached:
  // with a /24 mask positions 1 to 254 are tried and 255 ends the sweep.
  if (m_nCurPos >= host_mask) {
    Log().Print(1, "Complete all ip seatch.\n");
    return 0;
  }
  const std::uint32_t candidate = (ip_ & mask_) | (m_nCurPos & host_mask);
  // A skipped address still uses one of OVPingProc's maxProbes iterations.
  if (candidate == ip_ || candidate == gateway_) {
    ++m_nCurPos;
    Log().Print(1, "skip address server IP or server gateway IP.\n");
    return 1;
  }
  {
    std::lock_guard lock(lock_);
    // Only a time-out (0) counts as free; an answer or an error is passed over. lock_ is held
    // through the probe, so GetIPAddress can wait up to probeTimeoutMs.
    if (Ping(htonl(candidate), timings_.probeTimeoutMs) == 0) {
      found_.push_back(candidate);
      if (found_.size() >= timings_.maxFound) {
        Log().Print(1, "Complete to find IPAddress.\n");
        return 0;
      }
    }
  }
  ++m_nCurPos;
  Log().Print(1, "Exit SearchIPAddr function of COVPing class. m_nCurPos = %d\n", static_cast<int>(m_nCurPos));
  return 1;
}

void COVPing::OVPingProc() {
  Log().Print(1, "Enter OVPingProc.\n");
  int more = 1;
  for (int probes = 0; more == 1 && !stop_ && probes < timings_.maxProbes; ++probes) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timings_.pauseMs));
    more = SearchIPAddr();
  }
  running_ = false;
  Log().Print(1, "Exit OVPingProc.\n");
}

}  // namespace airhop
