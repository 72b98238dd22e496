/*
 * Gtest cases for the networking layer: the address helpers, the message queue's order and eventfd
 * wake-up, a connected TCP pair, the UDP endpoint's delivery by local address and the end of a
 * subscription, the ICMP reply filter and a live ping; the sockets bind to and reach Host(n)
 * addresses from the test support.
 */
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/net/icmp_echo.h"
#include "platform/net/ipv4.h"
#include "platform/net/message_queue.h"
#include "platform/net/tcp_socket.h"
#include "platform/net/udp_endpoint.h"
#include "tests/support/private_network.h"

namespace airhop::platform::net {
namespace {

using ::airhop::testing::Host;

// Binding to port 0 lets the kernel pick a free port, read back with getsockname; the socket
// closes on return, so the port is only likely to stay free for the test.
std::uint16_t FreeUdpPort() {
  UniqueFd s(::socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in sa = MakeSockAddr(0, 0);
  ::bind(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  socklen_t len = sizeof(sa);
  ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

TEST(Ipv4, FormatsAndParsesWireOrder) {
  // In wire order, octet 0 is 192 and octet 3 is 17 whatever the host's byte order.
  std::uint32_t ip = ParseIp("192.0.2.17");
  EXPECT_EQ(Octet(ip, 0), 192);
  EXPECT_EQ(Octet(ip, 3), 17);
  EXPECT_EQ(FormatIp(ip), "192.0.2.17");
  EXPECT_EQ(ParseIp("not an address"), 0u);
  EXPECT_NE(InterfaceIndexOf(ParseIp("127.0.0.1")), 0u);
}

TEST(MessageQueue, KeepsOrderAndWakesPoll) {
  MessageQueue q;
  pollfd p{q.fd(), POLLIN, 0};
  // A fresh eventfd counter is zero, so a zero-timeout poll finds nothing readable.
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  q.Post(1, 10, -1);
  q.Post(2, 20, -2);
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  ThreadMessage m;
  ASSERT_TRUE(q.TryTake(&m));
  EXPECT_EQ(m.message, 1u);
  EXPECT_EQ(m.lparam, -1);
  ASSERT_TRUE(q.TryTake(&m));
  EXPECT_EQ(m.wparam, 20u);
  // This empty TryTake drains the counter, which is why the next poll returns 0.
  EXPECT_FALSE(q.TryTake(&m));
  EXPECT_EQ(::poll(&p, 1, 0), 0);  // an empty queue sleeps again
}

class TcpPair : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the listener take a free port, which LocalPort then gives to the connect.
    ASSERT_TRUE(listener_.Listen(Host(1), 0, 1));
    ASSERT_TRUE(client_.Create(Host(1)));
    int rc = client_.StartConnect(Host(1), listener_.LocalPort());
    // The connect may finish at once or report EINPROGRESS; both go on to the accept.
    ASSERT_TRUE(rc == 0 || rc == EINPROGRESS);
    pollfd p{listener_.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    std::uint32_t peer = 0;
    server_ = TcpSocket(listener_.Accept(&peer));
    ASSERT_TRUE(server_.valid());
    EXPECT_EQ(peer, Host(1));
    // The client turns writable once the handshake ends; FinishConnect then returns 0 when it
    // succeeded.
    pollfd c{client_.fd(), POLLOUT, 0};
    ASSERT_EQ(::poll(&c, 1, 20000), 1);
    ASSERT_EQ(client_.FinishConnect(), 0);
  }
  TcpListener listener_;
  TcpSocket client_;
  TcpSocket server_;
};

TEST_F(TcpPair, SendAllDeliversEveryByteThroughAFullBuffer) {
  // A 4096-byte send buffer makes SendAll meet a full buffer many times over the 4 MiB below.
  ASSERT_TRUE(client_.SetSendBuffer(4096));
  std::vector<std::uint8_t> data(4 << 20);
  // The pattern changes with position and with each 4096-byte block, so a lost, repeated or
  // reordered chunk shows in the comparison; byte 4096 is (28672 + 1) mod 256 = 1.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
  std::vector<std::uint8_t> got;
  std::thread reader([&] {
    std::uint8_t buf[1000];
    while (got.size() < data.size()) {
      pollfd p{server_.fd(), POLLIN, 0};
      ::poll(&p, 1, 1000);
      ssize_t n = server_.Recv(buf, sizeof(buf));
      if (n > 0) got.insert(got.end(), buf, buf + n);
      if (n == TcpSocket::kClosed || n == TcpSocket::kError) break;
    }
  });
  // The time-out only bounds a failure: on a busy machine, and under a sanitizer, the reader's four
  // thousand reads may take longer than ten seconds. A sender that gives up closes its end, so that
  // the reader ends too and the case fails instead of hanging.
  const bool sent = client_.SendAll(data.data(), data.size(), 60000);
  EXPECT_TRUE(sent);
  if (!sent) client_.ShutdownBoth();
  reader.join();
  EXPECT_TRUE(got == data);
}

TEST_F(TcpPair, SendAllGivesUpWhenThePeerStopsReading) {
  ASSERT_TRUE(client_.SetSendBuffer(4096));
  // 16 MiB through a 4 KiB buffer to a reader that never reads cannot all go out, so SendAll must
  // stop at its 100 ms limit; the 5 s bound checks it does not wait far longer.
  std::vector<std::uint8_t> data(16 << 20);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client_.SendAll(data.data(), data.size(), 100));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(TcpPair, RecvReportsWouldBlockThenClose) {
  std::uint8_t b;
  // Nothing has been sent yet, so Recv reports kWouldBlock instead of blocking.
  EXPECT_EQ(server_.Recv(&b, 1), TcpSocket::kWouldBlock);
  EXPECT_EQ(client_.PeerIp(), Host(1));
  // Closing the client ends its stream; the server turns readable and Recv then reports kClosed.
  client_.Close();
  pollfd p{server_.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1);
  EXPECT_EQ(server_.Recv(&b, 1), TcpSocket::kClosed);
}

struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::uint32_t>> items;  // text, source address
  // False when fewer than count items arrived within 20 s.
  bool WaitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return items.size() >= count; });
  }
  UdpEndpoint::Handler Handler() {
    // Records the text and the source address; the port and the last argument are not used.
    return [this](const std::uint8_t* d, std::size_t n, std::uint32_t src, std::uint16_t, std::uint32_t) {
      std::lock_guard lock(mutex);
      items.emplace_back(std::string(reinterpret_cast<const char*>(d), n), src);
      cv.notify_all();
    };
  }
};

TEST(UdpEndpoint, HandsDatagramsToTheSubscribersOfTheirLocalAddress) {
  std::uint16_t port = FreeUdpPort();
  auto endpoint = UdpEndpoint::Acquire(port);
  ASSERT_NE(endpoint, nullptr);
  EXPECT_EQ(UdpEndpoint::Acquire(port), endpoint);  // one endpoint per port and process
  Received at2, at3, any;
  // The subscription to 0 gets both datagrams, as any.WaitFor(2) checks, while each address-bound
  // one gets only its own.
  auto s2 = endpoint->Subscribe(Host(2), at2.Handler());
  auto s3 = endpoint->Subscribe(Host(3), at3.Handler());
  auto sa = endpoint->Subscribe(0, any.Handler());

  // Sent from Host(4) to Host(2) on the endpoint's own port, so the same endpoint receives it.
  ASSERT_TRUE(endpoint->SendTo(Host(4), Host(2), port, "to2", 3));
  ASSERT_TRUE(endpoint->SendTo(Host(5), Host(3), port, "to3", 3));
  ASSERT_TRUE(any.WaitFor(2));
  ASSERT_TRUE(at2.WaitFor(1));
  ASSERT_TRUE(at3.WaitFor(1));
  // Both locks are held while reading, so a late handler call cannot change the items.
  std::lock_guard l2(at2.mutex), l3(at3.mutex);
  ASSERT_EQ(at2.items.size(), 1u);
  EXPECT_EQ(at2.items[0].first, "to2");
  EXPECT_EQ(at2.items[0].second, Host(4));  // the chosen source address went out
  ASSERT_EQ(at3.items.size(), 1u);
  EXPECT_EQ(at3.items[0].first, "to3");
  EXPECT_EQ(at3.items[0].second, Host(5));
}

TEST(UdpEndpoint, AnEndedSubscriptionGetsNothingMore) {
  std::uint16_t port = FreeUdpPort();
  auto endpoint = UdpEndpoint::Acquire(port);
  ASSERT_NE(endpoint, nullptr);
  Received first, keeper;
  auto keep = endpoint->Subscribe(0, keeper.Handler());
  auto sub = endpoint->Subscribe(0, first.Handler());
  ASSERT_TRUE(endpoint->SendTo(0, Host(1), port, "a", 1));
  ASSERT_TRUE(first.WaitFor(1));
  // Resetting the handle ends the subscription; keeper, still subscribed, shows when the second
  // datagram has been handled, after which first must still hold one item.
  sub.reset();
  ASSERT_TRUE(endpoint->SendTo(0, Host(1), port, "b", 1));
  ASSERT_TRUE(keeper.WaitFor(2));
  std::lock_guard lock(first.mutex);
  EXPECT_EQ(first.items.size(), 1u);
}

// Which packets read from the echo socket answer the request (identifier 0x4242, sequence 3, sent
// to 192.0.2.7). A raw socket's packets begin with an IPv4 header whose length byte says where the
// ICMP header starts; one that is no IPv4 header at all (the fuzzer's find: version and length 0, so
// that the "ICMP header" was the IP header's own first bytes) answers nothing.
TEST(IcmpEcho, OnlyTheReplyToTheRequestCounts) {
  const std::uint32_t target = ParseIp("192.0.2.7");
  // An 8-byte ICMP header plus 32 zero bytes, identifier and sequence big-endian in bytes 4 to 7;
  // the checksum stays zero, as IsEchoReply does not check it.
  const auto echo = [](std::uint8_t type, std::uint16_t id, std::uint16_t sequence) {
    std::vector<std::uint8_t> p(8 + 32, 0);
    p[0] = type;
    p[4] = static_cast<std::uint8_t>(id >> 8);
    p[5] = static_cast<std::uint8_t>(id);
    p[6] = static_cast<std::uint8_t>(sequence >> 8);
    p[7] = static_cast<std::uint8_t>(sequence);
    return p;
  };
  const auto ip_header = [](std::uint8_t first, std::vector<std::uint8_t> rest) {
    // Header length is the low nibble times 4, padded to 20 bytes when smaller: 0x45 gives 20,
    // 0x46 gives 24, and 0x44 gives 20 although it claims 16.
    std::vector<std::uint8_t> p(static_cast<std::size_t>(first & 0x0F) * 4 < 20 ? 20 : (first & 0x0F) * 4, 0);
    p[0] = first;
    p[9] = IPPROTO_ICMP;
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
  };
  // What the fuzzer found: zeros, but for the identifier and sequence where an IP header keeps its
  // identification and fragment fields.
  std::vector<std::uint8_t> no_ip_header(40, 0);
  no_ip_header[4] = 0x42, no_ip_header[5] = 0x42, no_ip_header[7] = 3;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> packet;
    bool raw;
    std::uint32_t from;
    bool reply;
  };
  // The unprivileged reply carries 0x9999 and still counts, since only a raw socket's identifier
  // is compared; 0x4F claims a 60-byte header with no room after it for the ICMP header.
  const Case cases[] = {
      {"unprivileged reply", echo(0, 0x9999, 3), false, target, true},
      {"raw reply", ip_header(0x45, echo(0, 0x4242, 3)), true, target, true},
      {"raw reply after options", ip_header(0x46, echo(0, 0x4242, 3)), true, target, true},
      {"raw reply of another request", ip_header(0x45, echo(0, 0x4243, 3)), true, target, false},
      {"another sequence", echo(0, 0x4242, 4), false, target, false},
      {"from another host", echo(0, 0x4242, 3), false, ParseIp("192.0.2.8"), false},
      {"an echo request", echo(8, 0x4242, 3), false, target, false},
      {"cut short", std::vector<std::uint8_t>(7, 0), false, target, false},
      {"header length past the packet", ip_header(0x4F, {}), true, target, false},
      {"not an IPv4 header", no_ip_header, true, target, false},
      {"header length below 20", ip_header(0x44, echo(0, 0x4242, 3)), true, target, false},
  };
  for (const Case& c : cases) {
    // The case name is printed with a failure, to tell which packet went wrong.
    EXPECT_EQ(IsEchoReply(c.packet.data(), c.packet.size(), c.raw, c.from, target, 0x4242, 3), c.reply) << c.what;
  }
}

TEST(IcmpEcho, LoopbackAnswers) {
  IcmpEcho echo;
  // Open tries the unprivileged socket first and a raw one after, so which path runs depends on
  // the machine's settings.
  if (!echo.Open()) GTEST_SKIP() << "no ICMP socket: neither ping_group_range nor CAP_NET_RAW allow one";
  EXPECT_EQ(echo.Ping(Host(1), 1000), IcmpEcho::Result::kReply);
  EXPECT_EQ(echo.Ping(Host(9), 1000), IcmpEcho::Result::kReply);
}

}  // namespace
}  // namespace airhop::platform::net
