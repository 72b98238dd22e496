// Loopback addresses and ports that no other process on the machine can be using at the same time,
// for tests that play projectors and PCs on one machine.
//
// Where the process may make a network namespace (root, as in CI), it moves into one of its own with
// only loopback up: every 127.x.y.z address and every port, the protocol's fixed ports and wildcard
// binds included, is then the test's alone, and the programs it starts (the projector peer, the
// engine driver, Xvfb) inherit the namespace. X11 and the other Unix-socket services are unaffected.
//
// Where it may not, the process leases a block of loopback addresses, 127.X.Y.0/24, through a lock
// file in a machine-wide folder (kLeaseFolder), and says so on standard error. The block's addresses,
// and any port bound on them, are then the test's alone; a program that binds a wildcard address or
// broadcasts on loopback can still reach it.
//
// Each ctest case is a process of its own, so each case gets a namespace (or a block) of its own.
#pragma once

#include <cstdint>
#include <string>

namespace airhop::testing {

class PrivateNetwork {
 public:
  static constexpr const char* kLeaseFolder = "/tmp/airhop-test-network";
  // Tells the programs a test starts which network they are in ("netns:INODE" or "lease:127.X.Y");
  // set to "lease" beforehand, it makes a process lease a block even where it could make a namespace.
  static constexpr const char* kEnvironment = "AIRHOP_TEST_NETWORK";

  // The network of this process, made on first use. Make it before the test starts any thread (the
  // namespace is the calling thread's and that of the threads and processes it starts afterwards):
  // airhop_test(... PRIVATE_NETWORK) makes it before main.
  static const PrivateNetwork& Get();

  // True in a network namespace of the process's own: fixed and wildcard ports are safe too.
  bool isolated() const { return isolated_; }
  // Host `n` (1..254) of the block, in network byte order: 127.0.0.n in a namespace, 127.X.Y.n in a
  // leased block. Host 1 is the PC by convention.
  std::uint32_t Host(int n) const;
  std::string HostText(int n) const;
  std::uint32_t Pc() const { return Host(1); }
  // "own network namespace" or "leased loopback block 127.X.Y.0/24".
  std::string Describe() const;

  // A name no other process uses while this one lives, for objects the machine shares (network
  // namespace names, the WLAN simulation's prefix, links): `prefix`, then this process's id in five
  // base-36 digits and a counter in base 36, so lower-case letters and digits only. Eight
  // characters with a prefix of two, for the first 36 names of a process.
  static std::string UniqueName(const std::string& prefix);

  // Leases a block outside any namespace; the lease lasts while the returned descriptor (inherited
  // by child processes) stays open anywhere. The block's second and third octets, or -1.
  struct Lease {
    int fd = -1;
    int x = 0, y = 0;
  };
  static Lease LeaseBlock();

 private:
  PrivateNetwork() = default;
  bool isolated_ = false;
  int x_ = 0, y_ = 0;  // 127.x.y.0/24
};

// Host n of this process's private network, in network byte order; host 1 is the PC.
inline std::uint32_t Host(int n) { return PrivateNetwork::Get().Host(n); }

}  // namespace airhop::testing
