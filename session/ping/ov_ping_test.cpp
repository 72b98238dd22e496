/*
 * Drives COVPing through a FakeNet Pinger with the pause set to zero and checks which host numbers
 * are probed, in what order, and which are reported free. FakeNet records the last octet of each
 * probe, and Sweep calls Init and then polls IsRunning until the thread ends or 30 seconds pass.
 * The last test uses real ICMP and skips when no echo socket can be opened.
 */
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/net/ipv4.h"
#include "session/ping/ov_ping.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using platform::net::ParseIp;

// A subnet where the given host numbers answer and every other one times out.
struct FakeNet {
  std::set<int> answering;
  std::set<int> broken;  // these give an error instead of a time-out
  std::mutex mutex;
  std::vector<int> probed;
  COVPing::Pinger Pinger() {
    return [this](std::uint32_t ip, int timeout) {
      // Every probe must use the default 200 ms time-out, which Fast leaves unchanged.
      EXPECT_EQ(timeout, 200);
      int host = platform::net::Octet(ip, 3);
      std::lock_guard lock(mutex);
      probed.push_back(host);
      if (broken.count(host) != 0) return -1;
      return answering.count(host) != 0 ? 1 : 0;
    };
  }
};

COVPing::Timings Fast() {
  COVPing::Timings t;
  t.pauseMs = 0;
  return t;
}

// Asks for one index beyond the five that can be found and keeps only non-zero answers.
std::vector<int> Found(const COVPing& ping) {
  std::vector<int> hosts;
  for (int i = 0; i < 6; ++i) {
    if (std::uint32_t ip = ping.GetIPAddress(i)) hosts.push_back(platform::net::Octet(ip, 3));
  }
  return hosts;
}

void Sweep(COVPing& ping, const char* ip, const char* mask, const char* gw) {
  ASSERT_EQ(ping.Init(ParseIp(ip), ParseIp(mask), ParseIp(gw)), 1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ping.IsRunning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(ping.IsRunning());
}

TEST(OVPing, SkipsOwnAddressAndGatewayAndProbesEightAtMost) {
  testing::TempSysRoot root;
  FakeNet net;
  net.answering = {3, 4, 5, 6, 7, 8, 9, 10};
  COVPing ping(net.Pinger(), Fast());
  Sweep(ping, "192.0.2.1", "255.255.255.0", "192.0.2.2");
  // Own .1 and gateway .2 use two of the eight iterations, leaving .3 to .8; each of them answers,
  // so nothing is free.
  EXPECT_EQ(net.probed, (std::vector<int>{3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(Found(ping).empty());
  EXPECT_EQ(ping.GetIPAddress(0), 0u);
  EXPECT_EQ(ping.GetIPAddress(-1), 0u);
}

TEST(OVPing, StopsAtTheFifthFreeAddress) {
  testing::TempSysRoot root;
  FakeNet net;
  net.answering = {2};
  net.broken = {4};
  COVPing ping(net.Pinger(), Fast());
  Sweep(ping, "192.0.2.1", "255.255.255.0", "192.0.2.254");
  // Trace: .2 answers, .3 is free, .4 errs and is not counted, and .5 to .8 are free; .8 is the
  // fifth, so the sweep stops there.
  EXPECT_EQ(net.probed, (std::vector<int>{2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Found(ping), (std::vector<int>{3, 5, 6, 7, 8}));
  EXPECT_EQ(ping.GetIPAddress(4), ParseIp("192.0.2.8"));
  EXPECT_EQ(ping.GetIPAddress(5), 0u);
}

TEST(OVPing, NeverProbesTheBroadcastHostNumber) {
  testing::TempSysRoot root;
  FakeNet net;
  COVPing ping(net.Pinger(), Fast());
  Sweep(ping, "192.0.2.5", "255.255.255.252", "0.0.0.0");  // hosts .4 to .7, own .5
  // Network .4 with host mask 3: position 1 is own .5, position 2 gives .6, and position 3 equals
  // the host mask and ends the sweep.
  EXPECT_EQ(net.probed, (std::vector<int>{6}));
  EXPECT_EQ(Found(ping), (std::vector<int>{6}));
}

TEST(OVPing, WithoutAnEchoNothingIsProbed) {
  testing::TempSysRoot root;
  COVPing ping(nullptr, Fast());
  // With neither a Pinger nor an echo object, Init fails before starting a thread.
  EXPECT_EQ(ping.Init(ParseIp("192.0.2.1"), ParseIp("255.255.255.0"), 0), 0);
  EXPECT_FALSE(ping.IsRunning());
  EXPECT_EQ(ping.GetIPAddress(0), 0u);
}

TEST(OVPing, LoopbackAddressesAllAnswer) {
  testing::TempSysRoot root;
  COVPing ping;
  if (ping.Init(ParseIp("127.0.0.1"), ParseIp("255.255.255.0"), ParseIp("127.0.0.2")) == 0) {
    GTEST_SKIP() << "no ICMP socket: neither ping_group_range nor CAP_NET_RAW allow one";
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ping.IsRunning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(ping.IsRunning());
  EXPECT_EQ(ping.GetIPAddress(0), 0u);  // every 127.0.0.x answers
}

}  // namespace
}  // namespace airhop
