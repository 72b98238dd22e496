#include "tests/support/private_network.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace airhop::testing {
namespace {

int Bound(int type, std::uint32_t ip, std::uint16_t port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = ip;
  sa.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || (type == SOCK_STREAM && ::listen(fd, 1) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(PrivateNetwork, TheFixedPortsAreFreeOnEveryAddressOfTheNamespace) {
  const PrivateNetwork& net = PrivateNetwork::Get();
  if (!net.isolated()) GTEST_SKIP() << net.Describe() << ": wildcard ports are shared with the machine";
  // Only loopback, so nothing from outside reaches the test.
  struct if_nameindex* links = ::if_nameindex();
  ASSERT_NE(links, nullptr);
  EXPECT_STREQ(links[0].if_name, "lo");
  EXPECT_EQ(links[1].if_index, 0u);
  ::if_freenameindex(links);
  // The session port on the wildcard address, as the PC's endpoint binds it, and without address
  // sharing: nobody else holds it. The image port on a projector's address answers.
  const int udp = Bound(SOCK_DGRAM, INADDR_ANY, 3620);
  const int tcp = Bound(SOCK_STREAM, INADDR_ANY, 3620);
  const int projector = Bound(SOCK_STREAM, net.Host(2), 3621);
  EXPECT_GE(udp, 0);
  EXPECT_GE(tcp, 0);
  ASSERT_GE(projector, 0);
  const int pc = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = net.Host(2);
  to.sin_port = htons(3621);
  EXPECT_EQ(::connect(pc, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
  for (int fd : {udp, tcp, projector, pc}) ::close(fd);
}

TEST(PrivateNetwork, HostsAreTheBlocksAndAProgramStartedByTheTestSharesIt) {
  const PrivateNetwork& net = PrivateNetwork::Get();
  EXPECT_EQ(net.Pc(), net.Host(1));
  const std::string two = net.HostText(2);
  EXPECT_EQ(net.Host(2), ::inet_addr(two.c_str()));
  EXPECT_EQ(two.rfind(net.isolated() ? "127.0.0." : "127.", 0), 0u) << two;
  EXPECT_THROW(net.Host(255), std::out_of_range);
  // A child that asks again gets the same block and, in a namespace, the same namespace.
  const std::string expected = net.HostText(7);
  ChildProcess child([&] { return PrivateNetwork::Get().HostText(7) == expected ? 0 : 1; });
  EXPECT_EQ(child.Wait(), 0);
}

TEST(PrivateNetwork, ALeasedBlockIsNoOneElsesWhileAnyHolderLives) {
  PrivateNetwork::Lease first = PrivateNetwork::LeaseBlock();
  ASSERT_GE(first.fd, 0) << "no lease folder or no block free in " << PrivateNetwork::kLeaseFolder;
  const std::string path = std::string(PrivateNetwork::kLeaseFolder) + "/127." + std::to_string(first.x) + "." +
                           std::to_string(first.y);
  // A second lease, in this process or another, takes another block.
  std::set<std::pair<int, int>> blocks = {{first.x, first.y}};
  PrivateNetwork::Lease second = PrivateNetwork::LeaseBlock();
  ASSERT_GE(second.fd, 0);
  EXPECT_TRUE(blocks.insert({second.x, second.y}).second);
  // A program the test started holds the block after the test let go of it.
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  ChildProcess holder([&] {
    char c;
    return ::read(release[0], &c, 1) == 1 ? 0 : 1;
  });
  ::close(first.fd);
  const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0) << "the block is free again once its last holder ended";
  for (int fd : {probe, second.fd, release[0], release[1]}) ::close(fd);
}

TEST(PrivateNetwork, UniqueNamesAreShortPlainAndThisProcesssOwn) {
  const std::string a = PrivateNetwork::UniqueName("ab"), b = PrivateNetwork::UniqueName("ab");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 8u);  // fits the WLAN simulation's prefix and, with room, a link name
  EXPECT_EQ(a.rfind("ab", 0), 0u);
  EXPECT_EQ(a.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
  // Another process's names differ from this one's.
  ChildProcess child([&] { return PrivateNetwork::UniqueName("ab").substr(0, 7) != a.substr(0, 7) ? 0 : 1; });
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace airhop::testing
