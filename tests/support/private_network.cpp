/*
 * Puts the process in a private network on the first call to Get(): it takes the network named in
 * AIRHOP_TEST_NETWORK when that names this namespace or a lease; otherwise it unshares a network
 * namespace and brings loopback up; failing that, or when asked with "lease", it locks a free
 * 127.X.Y.0/24 block. The result is kept in a function static, and the environment variable is
 * rewritten so that started programs take the same path. Host(), HostText() and Describe() derive
 * everything from x_ and y_, which stay 0 in a namespace. UniqueName() gives process-unique names.
 */
#include "tests/support/private_network.h"

#include "tests/support/machine_lock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace airhop::testing {

namespace {

// Leased blocks are 127.64.0.0 to 127.127.255.0: clear of 127.0.0.0/16, where the machine's own
// services (127.0.0.1, 127.0.0.53, 127.0.1.1) and programs run by hand live.
constexpr int kFirstX = 64, kLastX = 127;
// 64 values of X times 256 of Y: 16384 blocks.
constexpr int kBlocks = (kLastX - kFirstX + 1) * 256;

// The inode of the namespace link identifies the namespace; 0 when stat fails.
ino_t NamespaceInode() {
  struct stat st{};
  return ::stat("/proc/self/ns/net", &st) == 0 ? st.st_ino : 0;
}

// Reads the flags and sets IFF_UP only when it is missing, since loopback starts down in a new
// namespace.
bool LoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  if (ok && (ifr.ifr_flags & IFF_UP) == 0) {
    ifr.ifr_flags |= IFF_UP;
    ok = ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace

PrivateNetwork::Lease PrivateNetwork::LeaseBlock() {
  Lease lease;
  // Starting from a hash of the process id spreads concurrent tests over different first blocks,
  // so they rarely contend for one lock.
  const unsigned start = static_cast<unsigned>(::getpid()) * 2654435761u % kBlocks;
  for (int i = 0; i < kBlocks; ++i) {
    const int block = static_cast<int>((start + static_cast<unsigned>(i)) % kBlocks);
    const int x = kFirstX + block / 256, y = block % 256;
    // Not close-on-exec: the programs the test starts hold the lease with it, so the block stays
    // taken while any of them lives on.
    const int fd = TryMachineLock(kLeaseFolder, "127." + std::to_string(x) + "." + std::to_string(y), false);
    if (fd >= 0) {
      lease.fd = fd;
      lease.x = x;
      lease.y = y;
      return lease;
    }
  }
  // Every block was held: fd stays -1.
  return lease;
}

const PrivateNetwork& PrivateNetwork::Get() {
  // The lambda runs once per process; if it throws, the static is left uninitialised and the next
  // call tries again.
  static const PrivateNetwork network = [] {
    PrivateNetwork n;
    const char* inherited = ::getenv(kEnvironment);
    const std::string given = inherited != nullptr ? inherited : "";
    // A program started by a test shares the test's network.
    if (given.rfind("netns:", 0) == 0 && std::to_string(NamespaceInode()) == given.substr(6)) {
      n.isolated_ = true;
      return n;
    }
    int x = 0, y = 0;
    // No lock is taken here: the process that leased the block passed its descriptor down, and
    // that holds the lease.
    if (given.rfind("lease:", 0) == 0 && std::sscanf(given.c_str(), "lease:127.%d.%d", &x, &y) == 2) {
      n.x_ = x;
      n.y_ = y;
      return n;
    }
    std::string why = "asked to lease by " + std::string(kEnvironment);
    // With "lease" the namespace is never tried, and the message says so.
    if (given != "lease") {
      if (::unshare(CLONE_NEWNET) != 0) {
        why = std::string("no network namespace: ") + std::strerror(errno);
      } else if (!LoopbackUp()) {
        // Nothing could reach us in a namespace without loopback; nothing else is ours outside it.
        throw std::runtime_error("private network: cannot bring loopback up in the new namespace");
      } else {
        n.isolated_ = true;
        ::setenv(kEnvironment, ("netns:" + std::to_string(NamespaceInode())).c_str(), 1);
        return n;
      }
    }
    // Reached when the namespace could not be made or a lease was asked for.
    const Lease lease = LeaseBlock();
    if (lease.fd < 0) throw std::runtime_error("private network: no loopback block free in " + std::string(kLeaseFolder));
    n.x_ = lease.x;
    n.y_ = lease.y;
    ::setenv(kEnvironment, ("lease:127." + std::to_string(n.x_) + "." + std::to_string(n.y_)).c_str(), 1);
    std::fprintf(stderr,
                 "private network: %s; this test uses %s. Programs that bind wildcard addresses or broadcast "
                 "on loopback can still reach it.\n",
                 why.c_str(), n.Describe().c_str());
    return n;
  }();
  return network;
}

std::uint32_t PrivateNetwork::Host(int n) const {
  if (n < 1 || n > 254) throw std::out_of_range("private network: host " + std::to_string(n));
  return htonl((127u << 24) | (static_cast<std::uint32_t>(x_) << 16) | (static_cast<std::uint32_t>(y_) << 8) |
               static_cast<std::uint32_t>(n));
}

std::string PrivateNetwork::HostText(int n) const {
  // Converted back to host order so the shifts below read the octets from the first to the last.
  const std::uint32_t ip = ntohl(Host(n));
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." + std::to_string((ip >> 8) & 0xFF) +
         "." + std::to_string(ip & 0xFF);
}

std::string PrivateNetwork::Describe() const {
  if (isolated_) return "own network namespace";
  return "leased loopback block 127." + std::to_string(x_) + "." + std::to_string(y_) + ".0/24";
}

std::string PrivateNetwork::UniqueName(const std::string& prefix) {
  // Atomic, so that concurrent callers get distinct counter values.
  static std::atomic<unsigned> counter{0};
  const auto base36 = [](unsigned long value, std::size_t width) {
    std::string digits;
    do {
      // Digits are prepended, least significant first: 37 gives "11".
      digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36]);
      value /= 36;
    } while (value != 0);
    // Only a short value is padded; a counter past 35 takes two digits and makes the name longer.
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
  };
  // Five digits hold any process id (36^5 > 2^22, the kernel's largest); with the id's width fixed,
  // no two (id, counter) pairs give one name.
  return prefix + base36(static_cast<unsigned long>(::getpid()), 5) + base36(counter++, 1);
}

}  // namespace airhop::testing
